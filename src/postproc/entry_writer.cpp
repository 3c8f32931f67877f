/*
 * Turns archive entry names into checked relative paths and writes folders, files and links
 * beneath one root, always through descriptors opened relative to it. Every write goes through
 * OpenParent, which walks and creates the folders of a path one level at a time, starting from a
 * duplicate of the root descriptor and refusing to pass through a link. Each file, link and newly
 * made folder is recorded. RemoveWritten uses those records to undo a partial extraction: files
 * and links first, in reverse order, then folders from the longest path down.
 */
#include "postproc/entry_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillet {
namespace {

// Splits on both '/' and '\\' and keeps empty parts, so "a//b/" gives "a", "", "b", "".
std::vector<std::string> SplitParts(std::string_view s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '/' || c == '\\') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  parts.push_back(cur);
  return parts;
}

}  // namespace

// Empty and "." parts are dropped, so "./a//b" yields "a/b". A name that reduces to nothing, such
// as "./", fails as an empty name.
bool SafeEntryPath(std::string_view raw, std::string* out, std::string* why) {
  out->clear();
  if (raw.empty()) {
    *why = "empty name";
    return false;
  }
  // A drive prefix such as "C:x" is refused as absolute too.
  if (raw[0] == '/' || raw[0] == '\\' || (raw.size() >= 2 && raw[1] == ':')) {
    *why = "absolute path";
    return false;
  }
  for (std::string part : SplitParts(raw)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      *why = "\"..\" in the path";
      return false;
    }
    for (char& c : part)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    if (!out->empty()) out->push_back('/');
    *out += part;
  }
  if (out->empty()) {
    *why = "empty name";
    return false;
  }
  return true;
}

bool SafeLinkTarget(std::string_view target) {
  if (target.empty() || target[0] == '/' || target[0] == '\\') return false;
  for (const std::string& part : SplitParts(target))
    if (part == "..") return false;
  return true;
}

TEntryWriter::TEntryWriter(const std::string& root)
    : root_(root), rootFd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

TEntryWriter::~TEntryWriter() {
  if (rootFd_ >= 0) ::close(rootFd_);
}

// Each step opens the next level from the previous descriptor and then closes the old one, so at
// most two are open at once. A folder that this call creates is recorded by its root-relative
// path, for RemoveWritten.
int TEntryWriter::OpenParent(const std::string& rel, std::string* leaf, std::string* why) {
  const std::vector<std::string> parts = SplitParts(rel);
  int fd = ::dup(rootFd_);
  std::string sofar;
  for (size_t i = 0; i + 1 < parts.size() && fd >= 0; ++i) {
    sofar += (sofar.empty() ? "" : "/") + parts[i];
    if (::mkdirat(fd, parts[i].c_str(), 0755) == 0) {
      dirs_.push_back(sofar);
    } else if (errno != EEXIST) {
      *why = std::string("cannot make folder: ") + std::strerror(errno);
      ::close(fd);
      return -1;
    }
    // A link in place of a folder is not followed.
    const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) *why = std::string("not a folder: ") + sofar;
    ::close(fd);
    fd = next;
  }
  // The last part is never created here; after a trailing separator it is empty. The caller
  // creates the leaf itself.
  if (fd >= 0) *leaf = parts.back();
  return fd;
}

bool TEntryWriter::MakeDir(const std::string& rel, std::string* why) {
  std::string leaf;
  // Appending "/x" turns every part of rel into a folder on the way, while the dummy leaf "x" is
  // never made.
  const int parent = OpenParent(rel + "/x", &leaf, why);
  if (parent < 0) return false;
  ::close(parent);
  return true;
}

int TEntryWriter::CreateFile(const std::string& rel, std::string* why) {
  std::string leaf;
  const int parent = OpenParent(rel, &leaf, why);
  if (parent < 0) return -1;
  struct stat st {};
  // An existing file or link of the leaf name is removed first, so that O_EXCL below can succeed.
  // With O_EXCL and O_NOFOLLOW, anything that reappears at that name in between makes the open
  // fail instead of being written through.
  if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *why = "a folder of that name exists";
      ::close(parent);
      return -1;
    }
    ::unlinkat(parent, leaf.c_str(), 0);
  }
  const int fd = ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    *why = std::string("cannot create: ") + std::strerror(errno);
  else
    written_.push_back(rel);
  ::close(parent);
  return fd;
}

bool TEntryWriter::MakeLink(const std::string& rel, const std::string& target, std::string* why) {
  if (!SafeLinkTarget(target)) {
    *why = "link pointing outside the folder";
    return false;
  }
  std::string leaf;
  const int parent = OpenParent(rel, &leaf, why);
  if (parent < 0) return false;
  struct stat st {};
  // An existing folder of the leaf name is left in place, so symlinkat then fails and its reason
  // is reported.
  if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    ::unlinkat(parent, leaf.c_str(), 0);
  const bool ok = ::symlinkat(target.c_str(), parent, leaf.c_str()) == 0;
  if (!ok)
    *why = std::string("cannot make link: ") + std::strerror(errno);
  else
    written_.push_back(rel);
  ::close(parent);
  return ok;
}

void TEntryWriter::RemoveWritten() {
  // Files and links go first so that folders are empty when their turn comes. unlinkat removes a
  // link itself, not its target. Sorting by length puts "a/b" before "a", and a folder that still
  // holds other content simply stays.
  for (auto it = written_.rbegin(); it != written_.rend(); ++it) ::unlinkat(rootFd_, it->c_str(), 0);
  written_.clear();
  std::vector<std::string> dirs = dirs_;
  std::sort(dirs.begin(), dirs.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& d : dirs) ::unlinkat(rootFd_, d.c_str(), AT_REMOVEDIR);
  dirs_.clear();
}

}  // namespace quillet
