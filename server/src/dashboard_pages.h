#pragma once
// The bodies of the dashboard's pages, rendered from the store's JSON. Every outside
// text goes through h().

#include <string>

#include "json_util.h"

namespace server::dash {

std::string signInBody(const std::string& csrf, const std::string& problem);
std::string phonesBody(const Json& devices, const std::string& csrf);
// The pairing code and its "Open in Quillpost" link for a server at `serverUrl`.
std::string pairCodeBody(const Json& code, const std::string& serverUrl);
std::string keysBody(const Json& keys, const std::string& csrf, const std::string& newKey);
std::string messagesBody(const Json& messages);
std::string webhooksBody(const Json& endpoints, const std::string& csrf, const std::string& newSecret,
                         const std::string& notice);
std::string webhookLogBody(const std::string& endpointId, const Json& log);

}  // namespace server::dash
