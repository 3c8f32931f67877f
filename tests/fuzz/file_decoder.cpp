// The file decoder over one to three message files (the input split at the
// line "--8<--"), as the download of one queued file hands them over:
//   - no file or folder ever appears outside the output folder, whatever
//     names the articles give (../, absolute paths, NUL, backslashes);
//   - the output path it reports lies in the output folder;
//   - decoding in bulk (the fastest yEnc level) and line by line with the
//     scalar decoder give the same files, log and flags;
//   - with incomplete files deleted, what is left is some of the files made
//     when they are kept, byte for byte.
// The folders live deep below the scratch folder, so that a name climbing
// out of the output folder still lands where the check sees it.
#include "decode/file_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "support/decode_by_lines.h"

namespace {

namespace fs = std::filesystem;
using namespace quillet;

constexpr std::string_view kSeparator = "\n--8<--\n";
constexpr size_t kMaxMessages = 3;

struct TFolders {
  fs::path base;  // the top of the checked tree
  fs::path deep;  // below it, eight folders down
  fs::path work;  // the message files
  fs::path out;   // the output folder of every decoding run
};

const TFolders& Folders() {
  static const TFolders folders = [] {
    TFolders f;
    f.base = fuzz::Scratch() / "tree";
    f.deep = f.base / "1/2/3/4/5/6/7/8";
    f.work = f.deep / "work";
    f.out = f.deep / "out";
    fs::create_directories(f.work);
    return f;
  }();
  return folders;
}

// Every entry below the base must be a folder on the way to the deep one,
// the work folder and its message files, or an output folder and the
// regular files right in it.
void CheckTree(const std::vector<fs::path>& messages) {
  const TFolders& f = Folders();
  std::set<fs::path> allowed(messages.begin(), messages.end());
  allowed.insert(f.work);
  for (fs::path p = f.deep; p != f.base; p = p.parent_path()) allowed.insert(p);
  allowed.insert(f.out);
  for (auto it = fs::recursive_directory_iterator(f.base); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (allowed.count(p)) continue;
    FUZZ_CHECK_MSG(p.parent_path() == f.out && it->symlink_status().type() == fs::file_type::regular,
                   "made outside the output folder: %s", p.c_str());
  }
}

// One decoding run into the output folder, checked and then cleared. Every
// run uses the same folder, so that their logs (which name it) compare as
// they are, whatever names the articles give.
test::TDecodeOutcome Decode(const std::vector<fs::path>& messages, bool deleteIncomplete, bool bulk) {
  const fs::path& out = Folders().out;
  std::vector<std::string> paths;
  for (const auto& m : messages) paths.push_back(m.string());
  test::TDecodeOutcome o =
      test::DecodeParts(out, paths, deleteIncomplete, bulk, bulk ? YencBestIsa() : TYencIsa::kScalar);
  FUZZ_CHECK(o.dirReady && o.opened);
  FUZZ_CHECK_MSG(o.outputPath.empty() || fs::path(o.outputPath).parent_path() == out, "output path %s",
                 o.outputPath.c_str());
  CheckTree(messages);
  fs::remove_all(out);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TFolders& f = Folders();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<fs::path> messages;
  for (std::string_view piece : fuzz::Split(input, kSeparator, kMaxMessages)) {
    messages.push_back(f.work / ("part" + std::to_string(messages.size() + 1) + ".msg"));
    fuzz::WriteFile(messages.back(), piece);
  }

  const test::TDecodeOutcome bulk = Decode(messages, false, true);
  const test::TDecodeOutcome lines = Decode(messages, false, false);
  const test::TDecodeOutcome deleting = Decode(messages, true, true);

  FUZZ_CHECK_MSG(bulk.log == lines.log, "the log differs between bulk and line-by-line decoding");
  FUZZ_CHECK_MSG(bulk.files == lines.files, "the files differ between bulk and line-by-line decoding");
  FUZZ_CHECK(bulk.damaged == lines.damaged && bulk.incomplete == lines.incomplete &&
             bulk.deleted == lines.deleted);

  // Deleting renames nothing it keeps, but a later file may take the name of
  // a deleted one: compare contents.
  std::multiset<std::string> kept, left;
  for (const auto& file : bulk.files) kept.insert(file.second);
  for (const auto& file : deleting.files) left.insert(file.second);
  FUZZ_CHECK_MSG(std::includes(kept.begin(), kept.end(), left.begin(), left.end()),
                 "with incomplete files deleted, a file is left that is not made when they are kept");

  for (const auto& m : messages) fs::remove(m);
  return 0;
}
