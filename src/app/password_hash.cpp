/*
 * Makes and checks the stored form of a password. HashPassword draws a random salt, runs PBKDF2,
 * and writes the prefix, the iteration count, the salt and the hash joined by '$', with the bytes
 * in lower-case hex. CheckPassword splits a stored value with Parse, reruns PBKDF2 with the stored
 * count and salt, and compares the results.
 */
#include "app/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdint>
#include <vector>

namespace quillet::app {

namespace {

constexpr int kIterations = 120000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

std::string Hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

bool Unhex(std::string_view text, std::vector<unsigned char>* out) {
  // Empty or odd-length text fails, and each pair must be exactly two hex digits in either case.
  if (text.empty() || text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    if (ec != std::errc() || end != text.data() + i + 2) return false;
    out->push_back(static_cast<unsigned char>(v));
  }
  return true;
}

bool Derive(std::string_view password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out, size_t outLen) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(outLen),
                           out) == 1;
}

struct TParsed {
  int iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
};

bool Parse(std::string_view stored, TParsed* p) {
  // After the prefix, the count, salt and hash are split at the next two '$'; any further '$' ends
  // up inside the hash text and makes Unhex fail.
  if (stored.substr(0, kPasswordHashPrefix.size()) != kPasswordHashPrefix) return false;
  std::string_view rest = stored.substr(kPasswordHashPrefix.size());
  const size_t a = rest.find('$');
  if (a == std::string_view::npos) return false;
  const size_t b = rest.find('$', a + 1);
  if (b == std::string_view::npos) return false;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + a, p->iterations);
  // The count must be plain decimal digits filling the whole field, from 1 to 10000000.
  if (ec != std::errc() || end != rest.data() + a || p->iterations < 1 || p->iterations > 10000000)
    return false;
  // The salt may be any nonempty whole number of bytes, but the hash must be exactly 32.
  return Unhex(rest.substr(a + 1, b - a - 1), &p->salt) && Unhex(rest.substr(b + 1), &p->hash) &&
         p->hash.size() == kHashBytes;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  std::vector<unsigned char> salt(kSaltBytes);
  // Failure returns an empty string, which Parse never accepts, since it lacks the prefix.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  unsigned char hash[kHashBytes];
  if (!Derive(password, salt, kIterations, hash, sizeof hash)) return {};
  return std::string(kPasswordHashPrefix) + std::to_string(kIterations) + "$" +
         Hex(salt.data(), salt.size()) + "$" + Hex(hash, sizeof hash);
}

bool IsPasswordHash(std::string_view stored) {
  TParsed p;
  return Parse(stored, &p);
}

bool CheckPassword(std::string_view password, std::string_view stored) {
  TParsed p;
  if (!Parse(stored, &p)) return false;
  unsigned char hash[kHashBytes];
  // The stored count and salt are used, so a value made with a different iteration count still
  // checks.
  if (!Derive(password, p.salt, p.iterations, hash, sizeof hash)) return false;
  return CRYPTO_memcmp(hash, p.hash.data(), kHashBytes) == 0;
}

}  // namespace quillet::app
