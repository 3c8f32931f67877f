// Decoding a queued file's message files in the two ways the file decoder
// must agree on: DecodeMessageFile (yEnc data lines in bulk) and the same
// steps fed one line at a time, for tests that compare them. Header-only and
// free of GoogleTest, so the fuzz targets use it too.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/file_decoder.h"
#include "decode/message_file_reader.h"
#include "support/temp_dir.h"

namespace quillet::test {

// What decoding the message files of one queued file left.
struct TDecodeOutcome {
  std::vector<std::string> log;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes; by name
  std::string outputPath;                                  // the last output file, if any
  bool dirReady = false, opened = true;
  bool damaged = false, incomplete = false, deleted = false;
};

// The files right in dir with their bytes, sorted by name.
inline std::vector<std::pair<std::string, std::string>> FolderFiles(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    files.emplace_back(e.path().filename().string(), ReadFile(e.path()));
  std::sort(files.begin(), files.end());
  return files;
}

// DecodeMessageFile's steps for one message file, every line through the
// decoder's line path (no bulk decoding), logging as it does. false when the
// file cannot be opened.
inline bool DecodeMessageByLines(TFileDecoder& d, const std::string& path, std::vector<std::string>& log) {
  struct stat st {};
  const long long size = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  log.push_back("Decoding file: " + path + " [size " + std::to_string(size) + "]");
  TMessageFileReader reader;
  if (!reader.Open(path)) return false;
  int lines = 0;
  bool body = false;
  while (reader.ReadLine()) {
    ++lines;
    const std::string_view line = reader.Line();
    if (line.size() >= TFileDecoder::kMaxLineChars) {
      log.push_back("Error: Line to long (" + std::to_string(line.size()) + ")");
    } else if (body) {
      d.BodyLine(line);
    } else if (line.empty()) {
      d.Decoder().EndOfHeaders();
      body = true;
    } else {
      d.Decoder().HandleHeaderLine(line);
    }
  }
  log.push_back("processed " + std::to_string(lines) + " lines");
  d.EndOfMessage();
  return true;
}

// Decodes the message files, in order, into out with the yEnc level isa;
// in bulk as the program does, or line by line.
inline TDecodeOutcome DecodeParts(const std::filesystem::path& out, const std::vector<std::string>& paths,
                                  bool deleteIncomplete, bool bulk, TYencIsa isa) {
  TDecodeOutcome o;
  TFileDecoder d(out.string(), "test", 1, deleteIncomplete,
                 [&o](std::string_view l) { o.log.emplace_back(l); });
  d.SetFreeSpaceSource([](const std::string&) { return int64_t{-1}; });
  d.Decoder().SetYencIsa(isa);
  o.dirReady = d.CheckOutputDir() == TFileDecoder::kDirReady;
  for (const auto& p : paths) {
    const bool opened = bulk ? d.DecodeMessageFile(p) : DecodeMessageByLines(d, p, o.log);
    o.opened = o.opened && opened;
  }
  d.Finish();
  d.GetOutputPath(o.outputPath);
  o.files = FolderFiles(out);
  o.damaged = d.Damaged(), o.incomplete = d.Incomplete(), o.deleted = d.DeletedIncomplete();
  return o;
}

// Replaces every occurrence of from in the log lines by to (output paths
// differ only by the folder).
inline void ReplaceInLog(std::vector<std::string>& log, const std::string& from, const std::string& to) {
  for (auto& l : log) {
    for (size_t at = 0; (at = l.find(from, at)) != std::string::npos; at += to.size())
      l.replace(at, from.size(), to);
  }
}

}  // namespace quillet::test
