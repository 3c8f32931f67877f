// The binary snapshot of a header file, beyond its checksums: the input is
// the record and text counts (8 bytes each) and a body, which gets a trailer
// matching a small text file (sizes, time and both checksums made right), so
// every input reaches the parser and, when the parser accepts it, the store
// fills itself from it. Nothing may read outside the input, and a store
// filled from a snapshot holds what the parser accepted.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/store_round_trip.h"
#include "store/header_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  if (size < 16) return 0;
  uint64_t records = 0, texts = 0;
  std::memcpy(&records, data, 8);
  std::memcpy(&texts, data + 8, 8);
  records %= 4096;
  texts %= 8192;
  const std::string_view body(reinterpret_cast<const char*>(data) + 16, size - 16);
  const bool parses = ParseHeaderSnapshot(body, records, texts, nullptr);

  const auto path = fuzz::Scratch() / "snap.hdr";
  const std::string text = "1\r\n";
  fuzz::WriteFile(path, text);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fuzz::Fail("no text file");
  THeaderSnapshotTrailer t;
  std::memcpy(t.magic, kSnapshotMagic, sizeof t.magic);
  t.version = kSnapshotVersion;
  t.byteOrder = kSnapshotByteOrder;
  t.textSize = text.size();
  t.textMtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  TSnapshotChecksum textSum;
  textSum.Update(text.data(), text.size());
  t.textChecksum = textSum.Value();
  t.records = records;
  t.lineRecords = records;
  t.texts = texts;
  t.bodyBytes = body.size();
  TSnapshotChecksum bodySum;
  bodySum.Update(body.data(), body.size());
  t.bodyChecksum = bodySum.Value();
  std::string snap(body);
  snap.append(reinterpret_cast<const char*>(&t), sizeof t);
  fuzz::WriteFile(path.string() + ".snap", snap);

  fuzz::TStoreEnv env;
  auto store = env.NewStore(path);
  const THeaderLoadResult loaded = store->Load();
  FUZZ_CHECK(loaded.status == THeaderLoadStatus::Loaded);
  FUZZ_CHECK(loaded.fromSnapshot == parses);
  if (parses) {
    FUZZ_CHECK(store->RecordCount() == static_cast<int64_t>(records));
    auto lock = store->LockRecords();
    for (const THeaderRec* rec : store->FlatArray(lock)) {
      FUZZ_CHECK(!rec->IsNzb());
      FUZZ_CHECK(rec->partCount >= 0);
      for (int32_t i = 0; i < rec->PairCount(); ++i) FUZZ_CHECK(rec->Pairs()[i].Article() >= 1);
      FUZZ_CHECK(env.strings.TextView(rec->subject).size() <= TPSTable::kMaxText);
    }
  } else {
    FUZZ_CHECK(store->RecordCount() == 0);
  }
  return 0;
}
