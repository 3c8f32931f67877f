// The group header file loader on any file: Load reads what it can, and the
// store then saves and reads back as the same records (see
// store_round_trip.h); a file it found damaged is kept as it is.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/store_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  const auto path = fuzz::Scratch() / "group.hdr";
  fuzz::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::TStoreEnv env;
  auto store = env.NewStore(path);
  const THeaderLoadResult loaded = store->Load();
  switch (loaded.status) {
    case THeaderLoadStatus::Loaded:
    case THeaderLoadStatus::NoFormat:
      FUZZ_CHECK(!store->SaveHeld());
      break;
    case THeaderLoadStatus::Damaged:
      FUZZ_CHECK(store->SaveHeld());
      FUZZ_CHECK(loaded.damagedLine >= 1);
      break;
    default:
      fuzz::Fail("status %d for a readable file", static_cast<int>(loaded.status));
  }
  fuzz::CheckSaveRoundTrip(env, *store);
  return 0;
}
