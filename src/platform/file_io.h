// Writing files whole: every byte of a buffer to a descriptor, and replacing a
// file's contents so that a crash leaves either the old file or the new one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

// Writes all of data to fd, continuing after short writes and signals. False
// on failure, with errno set (EIO when the system wrote nothing yet gave no
// error).
bool WriteAll(int fd, std::string_view data);
// The same for first, then second, in one system call where the system takes
// both whole (so a buffer and a large block go out without being joined).
bool WriteAll(int fd, std::string_view first, std::string_view second);

// Writes all of data to fd at offset on (pwrite), as WriteAll does.
bool PWriteAll(int fd, std::string_view data, int64_t offset);
// Reads length bytes at offset into out; false on a failure or a file too short.
bool PReadAll(int fd, std::string& out, int64_t offset, size_t length);

// Replaces the file at path by data: writes path + ".tmp" (created with mode),
// syncs it, renames it over path and syncs the folder. beforeRename, when
// given, runs between the write and the rename. False on failure, with the
// temporary file removed and the file at path untouched.
bool ReplaceFileContents(const std::string& path, std::string_view data, unsigned mode,
                         const std::function<void()>& beforeRename = {});

}  // namespace quillet
