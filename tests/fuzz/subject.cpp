// The subject parser on any text: the base subject lies in the subject or in
// the caller's buffer and is shorter than the subject when a counter was cut
// out; an accepted counter has 0 <= part <= total and total > 0, and both
// numbers stand in the subject as written (no wrapped or invented numbers;
// a count too large for 32 bits is read as the largest one).
// Without a counter the base is the whole subject, cut to its longest length.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "store/multipart.h"

using quillet::fuzz::Within;

namespace {

// Whether the number can be read in text: its digits appear, after any
// number of leading zeros. Counts too large for 32 bits are read as the
// largest one.
bool Mentions(std::string_view text, int32_t n) {
  return n == std::numeric_limits<int32_t>::max() || text.find(std::to_string(n)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view subject(reinterpret_cast<const char*>(data), size);
  const std::string_view cut = subject.substr(0, quillet::kMaxSubjectLength);
  quillet::TSubjectBuffer buffer;
  quillet::TSubjectParts parts;
  const bool found = quillet::ParseSubject(subject, buffer, parts);
  const std::string_view inBuffer(buffer.bytes, sizeof buffer.bytes);
  FUZZ_CHECK(Within(parts.base, cut) || Within(parts.base, inBuffer));
  if (!found) {
    FUZZ_CHECK(parts.base == cut);
    FUZZ_CHECK(parts.part == 0 && parts.total == 0);
    return 0;
  }
  FUZZ_CHECK(parts.base.size() < cut.size());
  FUZZ_CHECK(parts.total > 0);
  FUZZ_CHECK(parts.part >= 0 && parts.part <= parts.total);
  FUZZ_CHECK(Mentions(cut, parts.part) && Mentions(cut, parts.total));
  return 0;
}
