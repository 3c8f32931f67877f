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
  std::vector<fs::path> outputs;
};

const TFolders& Folders() {
  static const TFolders folders = [] {
    TFolders f;
    f.base = fuzz::Scratch() / "tree";
    f.deep = f.base / "1/2/3/4/5/6/7/8";
    f.work = f.deep / "work";
    f.outputs = {f.deep / "bulk", f.deep / "lines", f.deep / "delete"};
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
  for (const auto& out : f.outputs) allowed.insert(out);
  for (auto it = fs::recursive_directory_iterator(f.base); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (allowed.count(p)) continue;
    const bool inOutput = std::find(f.outputs.begin(), f.outputs.end(), p.parent_path()) != f.outputs.end();
    FUZZ_CHECK_MSG(inOutput && it->symlink_status().type() == fs::file_type::regular,
                   "made outside the output folder: %s", p.c_str());
  }
}

test::TDecodeOutcome Decode(const fs::path& out, const std::vector<fs::path>& messages, bool deleteIncomplete,
                            bool bulk) {
  std::vector<std::string> paths;
  for (const auto& m : messages) paths.push_back(m.string());
  test::TDecodeOutcome o =
      test::DecodeParts(out, paths, deleteIncomplete, bulk, bulk ? YencBestIsa() : TYencIsa::kScalar);
  FUZZ_CHECK(o.dirReady && o.opened);
  FUZZ_CHECK_MSG(o.outputPath.empty() || fs::path(o.outputPath).parent_path() == out, "output path %s",
                 o.outputPath.c_str());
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

  const fs::path& bulkOut = f.outputs[0];
  const fs::path& linesOut = f.outputs[1];
  const test::TDecodeOutcome bulk = Decode(bulkOut, messages, false, true);
  test::TDecodeOutcome lines = Decode(linesOut, messages, false, false);
  const test::TDecodeOutcome deleting = Decode(f.outputs[2], messages, true, true);
  CheckTree(messages);

  test::ReplaceInLog(lines.log, linesOut.string(), bulkOut.string());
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

  for (const auto& out : f.outputs) fs::remove_all(out);
  for (const auto& m : messages) fs::remove(m);
  return 0;
}
