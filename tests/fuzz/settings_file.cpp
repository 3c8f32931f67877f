// The settings file parser: a text that parses is written by the program's
// own writer, and what it wrote parses again to the same keys, names and
// values (the same text when written once more). A name or text that does
// not survive the round trip would move or change a setting at every start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/settings_format.h"

namespace {

using quillet::TSettingsKeys;

void CheckSame(const TSettingsKeys& a, const TSettingsKeys& b, const std::string& written) {
  FUZZ_CHECK_MSG(a.size() == b.size(), "%zu keys, %zu after the round trip:\n%s", a.size(), b.size(),
                 written.c_str());
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    FUZZ_CHECK_MSG(x->first == y->first, "key \"%s\" came back as \"%s\":\n%s", x->first.c_str(),
                   y->first.c_str(), written.c_str());
    FUZZ_CHECK_MSG(x->second.names == y->second.names, "the names of key \"%s\" changed:\n%s",
                   x->first.c_str(), written.c_str());
    const auto& va = x->second.values;
    const auto& vb = y->second.values;
    FUZZ_CHECK_MSG(va.size() == vb.size(), "key \"%s\": %zu values, then %zu:\n%s", x->first.c_str(),
                   va.size(), vb.size(), written.c_str());
    for (size_t i = 0; i < va.size(); ++i) {
      FUZZ_CHECK_MSG(va[i].name == vb[i].name && va[i].value == vb[i].value,
                     "key \"%s\": value \"%s\" changed in the round trip:\n%s", x->first.c_str(),
                     va[i].name.c_str(), written.c_str());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TSettingsKeys first;
  if (!quillet::ParseSettingsFile(text, "qlt", &first, nullptr)) return 0;
  const std::string written = quillet::FormatSettingsFile(first);
  TSettingsKeys second;
  std::string error;
  FUZZ_CHECK_MSG(quillet::ParseSettingsFile(written, "qlt", &second, &error),
                 "the written file does not parse (%s):\n%s", error.c_str(), written.c_str());
  CheckSame(first, second, written);
  FUZZ_CHECK_MSG(quillet::FormatSettingsFile(second) == written, "writing again changed the file:\n%s",
                 written.c_str());
  return 0;
}
