// The profile (INI) file mode of the settings handle: "[section]" lines and
// "name=value" lines, names compared without regard to case, surrounding
// blanks ignored. Writes go through a temporary file renamed over the old one.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

bool ReadProfileValue(const std::string& file, std::string_view section, std::string_view name,
                      std::string* value);
bool WriteProfileValue(const std::string& file, std::string_view section, std::string_view name,
                       std::string_view value);

}  // namespace quillet
