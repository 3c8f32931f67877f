// Where Quillet keeps its files: the program directory (data files: header
// files, queue, history, blacklist, group directory, work and download
// folders), the settings folder, and free disk space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

// The program directory: $QUILLET_HOME when set and not empty, else
// $XDG_DATA_HOME/quillet, else ~/.local/share/quillet (HOME from the
// environment, else the password database). Read from the environment on
// every call; start-up code calls it once and hands the result on.
std::string ProgramDirPath();
// ProgramDirPath(), created with its parents (mode 0700) when missing.
// Returns the path; empty when it could not be created.
std::string EnsureProgramDir();

// The settings folder: $XDG_CONFIG_HOME/corvane when XDG_CONFIG_HOME is set
// to an absolute path, else ~/.config/corvane. Not created here.
std::string ConfigDirPath();

// dir + "/" + name, without doubling the separator; dir empty gives name.
std::string JoinPath(std::string_view dir, std::string_view name);

// Creates path and every missing parent. True when the directory exists
// afterwards. mode applies to the folders created.
bool MakeDirs(const std::string& path, unsigned mode = 0755);

// The path of the running program (/proc/self/exe), or "" when unknown.
std::string ProgramFilePath();

// Bytes available to an unprivileged user on the file system holding path
// (statvfs: f_bavail * f_frsize), or -1 when the system cannot tell.
int64_t DiskFreeBytes(const std::string& path);
// True when DiskFreeBytes(path) is known and below bytes. Free space that
// cannot be determined counts as plenty.
bool NotEnoughSpace(const std::string& path, uint64_t bytes);

}  // namespace quillet
