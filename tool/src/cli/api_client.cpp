#include "cli/api_client.h"

#include "cli/exit_code.h"
#include "cli/output.h"
#include "config/settings.h"

namespace qp {

APIClientResult apiClient(App& app, const std::string& serverFlag) {
  APIClientResult r;
  auto loaded = loadCLIConfig(app.env, serverFlag);
  if (!loaded) {
    r.code = fail(app, loaded.error());
    return r;
  }
  r.server = loaded->Server;
  r.apiKey = loaded->APIKey;
  r.serverSource = loaded->ServerSource;
  r.apiKeySource = loaded->APIKeySource;
  if (r.apiKey.empty()) {
    app.err << "error: no API key. Make one in the dashboard (API keys), then run: quillpost login <API_KEY>\n"
            << "Or set QUILLPOST_API_KEY.\n";
    app.err.flush();
    r.code = kExitNotSetUp;
    return r;
  }
  if (!keyFitsAHeader(r.apiKey)) {
    app.err << "error: the API key from " << loaded->APIKeySource
            << " has a space or line break. Copy the whole key from the dashboard (API keys).\n";
    app.err.flush();
    r.code = kExitNotSetUp;
    return r;
  }
  r.client = newClient(r.server, "Bearer " + r.apiKey);
  return r;
}

}  // namespace qp
