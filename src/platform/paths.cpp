/*
 * Resolves the program, settings and executable paths from environment variables, the password
 * database and /proc, creates directory chains, and reports free disk space through statvfs. Paths
 * are built with JoinPath, and directories are created through MakeDirs.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quillet {

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeDir() {
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return home;
  // When HOME is empty or unset, getpwuid_r fills pw inside buf. No entry or an error falls back
  // to the root directory.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
    return result->pw_dir;
  return "/";
}

bool IsAbsolute(const std::string& p) {
  return !p.empty() && p[0] == '/';
}

}  // namespace

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // Example: ("/a/", "b") and ("/a", "b") both give "/a/b"; an empty dir gives "b".
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::string ProgramDirPath() {
  std::string home = EnvOrEmpty("QUILLET_HOME");
  if (!home.empty()) return home;
  std::string data = EnvOrEmpty("XDG_DATA_HOME");
  // The base directory specification says relative paths are to be ignored.
  if (!IsAbsolute(data)) data = JoinPath(HomeDir(), ".local/share");
  return JoinPath(data, "quillet");
}

std::string EnsureProgramDir() {
  std::string dir = ProgramDirPath();
  return MakeDirs(dir, 0700) ? dir : std::string();
}

std::string ConfigDirPath() {
  std::string config = EnvOrEmpty("XDG_CONFIG_HOME");
  if (!IsAbsolute(config)) config = JoinPath(HomeDir(), ".config");
  return JoinPath(config, "corvane");
}

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Create each missing component from the top down.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (part.empty() || part.back() == '/') continue;
    // An existing component (EEXIST) is accepted here; the final stat decides whether the path is
    // a directory.
    if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramFilePath() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

int64_t DiskFreeBytes(const std::string& path) {
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize);
}

bool NotEnoughSpace(const std::string& path, uint64_t bytes) {
  const int64_t free = DiskFreeBytes(path);
  // A failed statvfs gives -1, so unknown free space never blocks the caller.
  if (free < 0) return false;
  return static_cast<uint64_t>(free) < bytes;
}

}  // namespace quillet
