// The overview line parser on every line of the input: an accepted line has
// an article number above 0 that stands in the line as written, fields that
// are views into the line, texts shorter than the limit and a byte count of 0
// or more. ParseDecimal is checked against a wide reference on each line. All
// lines then go into a header store, as a header download adds them, which
// must save and read back as the same records (see store_round_trip.h): a
// text from the server can never break the group's header file.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/store_round_trip.h"
#include "store/overview.h"

namespace {

using quillet::fuzz::Within;

// Optional sign, then one or more digits, magnitude at most INT64_MAX.
bool ReferenceDecimal(std::string_view text, int64_t& value) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  if (i == text.size()) return false;
  unsigned __int128 magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
    if (magnitude > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) return false;
  }
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

void CheckDecimal(std::string_view text) {
  int64_t got = 0, want = 0;
  const bool ok = quillet::ParseDecimal(text, got);
  const std::string shown(text);
  FUZZ_CHECK_MSG(ok == ReferenceDecimal(text, want), "ParseDecimal(\"%s\") gives %d", shown.c_str(), ok);
  FUZZ_CHECK_MSG(!ok || got == want, "ParseDecimal(\"%s\") = %lld", shown.c_str(),
                 static_cast<long long>(got));
}

void CheckLine(std::string_view line) {
  CheckDecimal(line);
  quillet::TOverviewLine out;
  if (!quillet::ParseOverviewLine(line, out)) return;
  FUZZ_CHECK(out.article > 0);
  FUZZ_CHECK(line.find(std::to_string(out.article)) != std::string_view::npos);
  FUZZ_CHECK(Within(out.subject, line) && Within(out.from, line) && Within(out.date, line));
  FUZZ_CHECK(out.subject.size() < quillet::kMaxOverviewTextLength);
  FUZZ_CHECK(out.from.size() < quillet::kMaxOverviewTextLength);
  FUZZ_CHECK(out.bytes >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::TStoreEnv env;
  auto store = env.NewStore(fuzz::Scratch() / "group.hdr");
  // As during a header download: a number seen before is skipped.
  store->BuildDuplicateSet();
  for (std::string_view line : fuzz::Lines(text)) {
    CheckLine(line);
    store->AddOverviewLine(line);
  }
  fuzz::CheckSaveRoundTrip(env, *store);
  return 0;
}
