#pragma once
// Webhook signatures as Standard Webhooks 1.0 defines them: a "whsec_" secret whose
// base64 part is the HMAC key, and "v1,<base64 HMAC-SHA256 of id.timestamp.body>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// "whsec_" followed by the base64 of 32 random bytes.
std::string newWebhookSecret();

// The header value "v1,<signature>"; nothing when the secret is not "whsec_<base64>".
std::optional<std::string> webhookSignature(const std::string& secret, const std::string& id,
                                            std::int64_t timestampSeconds, const std::string& body);

std::string base64Encode(std::string_view bytes);
// Nothing when the text is not padded standard base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace server
