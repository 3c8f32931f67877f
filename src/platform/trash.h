// The desktop's trash (the freedesktop.org trash through GIO): what stands in
// for the recycle bin. A file that cannot be trashed stays where it is; the
// caller reports it, and never deletes it instead.
#pragma once

#include <string>

namespace quillet {

// Whether this build can use the trash at all.
bool TrashAvailable();
// Moves the file to the trash. False, with the reason in *error, when it
// could not be trashed.
bool MoveToTrash(const std::string& path, std::string* error);

}  // namespace quillet
