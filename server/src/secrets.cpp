/*
 * Makes random ids and pair codes, and hashes text to hex. Both kinds of random text go through
 * randomFrom, which draws bytes in blocks of 64 until enough characters are accepted.
 */
#include "secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>
#include <random>
#include <vector>

namespace server {
namespace {

// Bytes from the system's strong generator; falls back to random_device, which on Linux
// reads the same kernel source.
void randomBytes(unsigned char* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::random_device rd;
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(rd());
}

std::string randomFrom(const char* alphabet, std::size_t n) {
  // The alphabet must have 1 to 256 characters, or the remainder and limit below do not work.
  const std::size_t size = std::strlen(alphabet);
  // Rejection keeps every character equally likely.
  const unsigned limit = 256 - (256 % size);
  std::string out;
  while (out.size() < n) {
    unsigned char buf[64];
    randomBytes(buf, sizeof buf);
    for (unsigned char b : buf) {
      // With 36 characters the limit is 252. Keeping 252 to 255 would give the first four
      // characters 8 byte values each and the others 7.
      if (b >= limit) continue;
      out.push_back(alphabet[b % size]);
      if (out.size() == n) break;
    }
  }
  return out;
}

}  // namespace

// n counts only the random part; the prefix comes on top.
std::string randomId(const std::string& prefix, std::size_t n) {
  return prefix + randomFrom("abcdefghijklmnopqrstuvwxyz0123456789", n);
}

std::string randomPairCode() { return randomFrom(kPairCodeAlphabet, 6); }

// The 32 bytes of the digest become 64 lowercase characters, high half of each byte first.
std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace server
