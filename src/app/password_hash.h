// A password that only has to be checked (the tray's restore password) is
// kept as a salted PBKDF2-HMAC-SHA256 hash, never as its text:
//   "pbkdf2-sha256$<iterations>$<salt, hex>$<hash, hex>"
// The salt is 16 random bytes, new for every stored password.
#pragma once

#include <string>
#include <string_view>

namespace quillet::app {

inline constexpr std::string_view kPasswordHashPrefix = "pbkdf2-sha256$";

// A new hash of the password with a fresh random salt; empty when the random
// source or the hash failed (the caller must not store it then).
std::string HashPassword(std::string_view password);
// Whether the stored value is a hash made by HashPassword (anything else is
// a password an older build kept as text).
bool IsPasswordHash(std::string_view stored);
// Whether the password matches the stored hash (in constant time over the
// hash). A stored value that is not a well-formed hash matches nothing.
bool CheckPassword(std::string_view password, std::string_view stored);

}  // namespace quillet::app
