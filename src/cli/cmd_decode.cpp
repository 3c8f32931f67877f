// quillet-cli decode [--out DIR] [--delete-incomplete] FILE.msg...
// Runs the file decoder over saved articles in the given order (the parts of
// one file) and prints its log. Exit status 0 when an output file was
// written whole, 1 when nothing usable came out, 2 for a usage error.
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "decode/file_decoder.h"
#include "platform/terminal_text.h"

namespace quillet::cli {
namespace {

// The Subject header of an article file, for naming MIME parts that carry no
// name of their own.
std::string SubjectOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (line.size() >= 8 && strncasecmp(line.c_str(), "Subject:", 8) == 0) {
      size_t i = 8;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      return line.substr(i);
    }
  }
  return {};
}

// The article number in a work-folder name such as alt.binaries.test_4711.msg;
// 0 when there is none.
int64_t ArticleNumberOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t under = name.rfind('_');
  const size_t dot = name.rfind('.');
  if (under == std::string::npos || dot == std::string::npos || dot <= under + 1 || dot - under > 19)
    return 0;
  int64_t n = 0;
  for (size_t i = under + 1; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

int RunDecode(const TCliArgs& args) {
  std::string outDir = ".";
  bool deleteIncomplete = false;
  std::vector<std::string> files;
  const auto& w = args.words;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == "--out" || w[i] == "-out") {
      if (i + 1 >= w.size() || w[i + 1].empty()) {
        std::fprintf(stderr, "%s decode: --out needs a folder\n", args.program.c_str());
        return 2;
      }
      outDir = w[++i];
    } else if (w[i].rfind("--out=", 0) == 0) {
      outDir = w[i].substr(6);
    } else if (w[i] == "--delete-incomplete" || w[i] == "-delete-incomplete") {
      deleteIncomplete = true;
    } else if (w[i] == "--") {
      files.insert(files.end(), w.begin() + static_cast<std::ptrdiff_t>(i) + 1, w.end());
      break;
    } else if (w[i].size() > 1 && w[i][0] == '-') {
      std::fprintf(stderr, "%s decode: unknown option \"%s\"\n", args.program.c_str(), w[i].c_str());
      return 2;
    } else {
      files.push_back(w[i]);
    }
  }
  if (files.empty() || outDir.empty()) {
    std::fprintf(stderr, "Usage: %s decode [--out DIR] [--delete-incomplete] FILE.msg...\n",
                 args.program.c_str());
    return 2;
  }

  TFileDecoder decoder(outDir, SubjectOf(files.front()), ArticleNumberOf(files.front()), deleteIncomplete,
                       // Log lines name files and quote lines of the
                       // articles: shown with control characters escaped.
                       [](std::string_view line) { std::printf("%s\n", EscapeControlChars(line).c_str()); });
  if (decoder.CheckOutputDir() != TFileDecoder::kDirReady) return 1;
  bool allRead = true;
  for (const auto& f : files) allRead = decoder.DecodeMessageFile(f) && allRead;
  decoder.Finish();

  std::string path;
  const bool wrote = decoder.GetOutputPath(path) && !decoder.DeletedIncomplete();
  if (wrote) std::printf("Output: %s\n", EscapeControlChars(path).c_str());
  if (decoder.Damaged()) std::printf("Result: damaged (see the log above)\n");
  if (decoder.OutputFailed())
    std::printf("Result: an output file could not be created (see the log above)\n");
  if (decoder.DeletedIncomplete())
    std::printf("Result: incomplete, deleted\n");
  else if (wrote && decoder.Incomplete())
    std::printf("Result: incomplete, kept\n");
  if (!wrote && !decoder.DeletedIncomplete()) std::printf("Result: nothing decoded\n");
  std::fflush(stdout);
  return wrote && !decoder.Incomplete() && !decoder.Damaged() && !decoder.OutputFailed() && allRead ? 0 : 1;
}

}  // namespace

QUILLET_CLI_COMMAND("decode", "decode [--out DIR] [--delete-incomplete] FILE.msg...",
                    "decode saved articles (yEnc, UU, XX, base64) in part order", &RunDecode);

}  // namespace quillet::cli
