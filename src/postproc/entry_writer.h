// Writes the entries of an archive below one folder and nowhere else. Every
// name is checked before anything is written: no absolute path, no "..", no
// empty name; control characters become '_' and a backslash counts as a
// separator. Folders on the way are opened without following links, files
// are created without following one, links may only point down into the
// folder (relative, without ".."), and device files, pipes and sockets are
// never made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The checked relative path of an entry ("a/b/c"), or false with the reason.
bool SafeEntryPath(std::string_view raw, std::string* out, std::string* why);
// Whether a link target stays inside the folder: relative and without "..".
bool SafeLinkTarget(std::string_view target);

class TEntryWriter {
 public:
  // root must exist.
  explicit TEntryWriter(const std::string& root);
  ~TEntryWriter();
  TEntryWriter(const TEntryWriter&) = delete;
  TEntryWriter& operator=(const TEntryWriter&) = delete;

  bool Ok() const { return rootFd_ >= 0; }
  const std::string& Root() const { return root_; }

  // A folder (and its parents); false with the reason.
  bool MakeDir(const std::string& rel, std::string* why);
  // Creates (or replaces) a regular file and returns its descriptor, or -1
  // with the reason.
  int CreateFile(const std::string& rel, std::string* why);
  bool MakeLink(const std::string& rel, const std::string& target, std::string* why);
  // Removes the files this writer made (after a failure), deepest first.
  void RemoveWritten();
  const std::vector<std::string>& Written() const { return written_; }

 private:
  // Opens the folder holding rel's last part, making the missing ones; -1
  // on failure. *leaf gets the last part.
  int OpenParent(const std::string& rel, std::string* leaf, std::string* why);

  std::string root_;
  int rootFd_ = -1;
  std::vector<std::string> written_;  // files and links, in order
  std::vector<std::string> dirs_;     // folders made
};

}  // namespace quillet
