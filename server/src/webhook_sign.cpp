/*
 * Creates webhook secrets and signs deliveries with them, using OpenSSL for random bytes, base64
 * and HMAC. newWebhookSecret puts a prefix before the encoded key and webhookSignature strips it
 * and decodes the rest, so a change to the format must be made on both sides.
 */
#include "webhook_sign.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <vector>

namespace server {
namespace {

constexpr std::string_view kSecretPrefix = "whsec_";
constexpr std::size_t kSecretBytes = 32;

}  // namespace

std::string base64Encode(std::string_view bytes) {
  // Each group of 3 bytes, the last one rounded up, takes 4 characters: 32 bytes give 4 * 11 = 44.
  // The null that EVP_EncodeBlock adds falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t len = static_cast<std::size_t>(n);
  // A 32-byte key is 44 characters ending in one "=": the decoder reports 33 bytes, and taking off
  // 1 restores 32.
  if (text.ends_with("=="))
    len -= 2;
  else if (text.ends_with("="))
    len -= 1;
  out.resize(len);
  return out;
}

std::string newWebhookSecret() {
  unsigned char key[kSecretBytes];
  // A failing random source gives an empty string, which webhookSignature would reject for its
  // missing prefix.
  if (RAND_bytes(key, sizeof key) != 1) return {};
  return std::string(kSecretPrefix) + base64Encode(std::string_view(reinterpret_cast<char*>(key), sizeof key));
}

std::optional<std::string> webhookSignature(const std::string& secret, const std::string& id,
                                            std::int64_t timestampSeconds, const std::string& body) {
  if (!secret.starts_with(kSecretPrefix)) return std::nullopt;
  auto key = base64Decode(std::string_view(secret).substr(kSecretPrefix.size()));
  if (!key || key->empty()) return std::nullopt;
  // Id "msg_1", time 1700000000 and body "{}" are signed as "msg_1.1700000000.{}", so the receiver
  // must be sent exactly these three values.
  const std::string content = id + "." + std::to_string(timestampSeconds) + "." + body;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  if (!HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()),
            reinterpret_cast<const unsigned char*>(content.data()), content.size(), mac, &macLen))
    return std::nullopt;
  return "v1," + base64Encode(std::string_view(reinterpret_cast<char*>(mac), macLen));
}

}  // namespace server
