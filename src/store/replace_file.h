// Writing a file whole in pieces, so that it is never seen half-written
// (ReplaceFileContents in platform/file_io.h does the same for a buffer held
// whole): the bytes go to "<path>.tmp", which is flushed to disk and renamed
// over the file; then the folder is flushed, so the rename survives a crash. Until Commit
// the old file stays as it was, and a writer dropped without Commit (or whose
// Commit failed) removes its temporary file.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

class TReplaceFile {
 public:
  explicit TReplaceFile(std::string path);
  ~TReplaceFile();
  TReplaceFile(const TReplaceFile&) = delete;
  TReplaceFile& operator=(const TReplaceFile&) = delete;

  // Creates (or empties) the temporary file, mode 0644.
  bool Open();
  // Appends all of data; false on a write error.
  bool Write(std::string_view data);
  // Flushes, closes and renames the temporary file over the file.
  bool Commit();
  // errno of the step that failed.
  int Error() const { return error_; }

 private:
  bool Fail();

  std::string path_;
  std::string tmp_;
  int fd_ = -1;
  bool created_ = false;
  int error_ = 0;
};

}  // namespace quillet
