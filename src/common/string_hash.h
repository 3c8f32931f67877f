// The table-driven string hash shared by the string table, the string sets and
// the header store's record hash:
//   h = ((h >> 15) + 2 * h) XOR T[b]   for every byte b, in 32-bit arithmetic,
// where T is a fixed table of 256 sign-extended 16-bit values. The values only
// spread keys over buckets; nothing stored depends on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillet {

// The fixed table T.
extern const uint32_t kStringHashTable[256];

// Hashes the bytes of a zero-terminated text.
uint32_t StringHash(const char* text, uint32_t h = 0);
// Hashes the bytes of a text given with its length.
uint32_t StringHash(std::string_view text, uint32_t h = 0);
// Hashes exactly n bytes (the header store hashes its fixed-size record key).
uint32_t StringHashBytes(const void* data, size_t n, uint32_t h = 0);

}  // namespace quillet
