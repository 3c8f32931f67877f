/*
 * Chooses the trash at build time: with GIO, files go to the desktop trash through g_file_trash;
 * without it, both functions report that no trash exists and leave files in place.
 */
#include "platform/trash.h"

#ifdef QUILLET_HAVE_GIO
#include <gio/gio.h>
#endif

namespace quillet {

#ifdef QUILLET_HAVE_GIO

bool TrashAvailable() {
  return true;
}

bool MoveToTrash(const std::string& path, std::string* error) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* failure = nullptr;
  const bool ok = g_file_trash(file, nullptr, &failure) != FALSE;
  // The fixed text covers a failure that came without a GError message.
  if (!ok && error) *error = failure && failure->message ? failure->message : "the trash refused the file";
  if (failure) g_error_free(failure);
  g_object_unref(file);
  return ok;
}

#else

bool TrashAvailable() {
  return false;
}

bool MoveToTrash(const std::string&, std::string* error) {
  if (error) *error = "this build has no trash support (GIO)";
  return false;
}

#endif

}  // namespace quillet
