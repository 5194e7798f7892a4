#include "cli/api_client.h"

#include "config/settings.h"

namespace qp {

Step<ServerAccess> apiClient(const App& app, const std::string& serverFlag) {
  auto loaded = loadCLIConfig(app.env, serverFlag);
  if (!loaded) return stop(failed(loaded.error()));
  if (loaded->APIKey.empty()) {
    return stop(failed(Failure{
        .error = makeError("no API key. Make one in the dashboard (API keys), then run: quillpost login <API_KEY>"),
        .exit = kExitNotSetUp,
        .style = Failure::Style::verbatim,
        .hint = "Or set QUILLPOST_API_KEY.\n"}));
  }
  if (!keyFitsAHeader(loaded->APIKey)) {
    return stop(failed(Failure{.error = makeError("the API key from " + loaded->APIKeySource +
                                                  " has a space or line break. Copy the whole key from the "
                                                  "dashboard (API keys)."),
                               .exit = kExitNotSetUp,
                               .style = Failure::Style::verbatim}));
  }
  return ServerAccess{.client = newClient(loaded->Server, "Bearer " + loaded->APIKey),
                      .server = loaded->Server,
                      .apiKey = loaded->APIKey,
                      .serverSource = loaded->ServerSource,
                      .apiKeySource = loaded->APIKeySource};
}

}  // namespace qp
