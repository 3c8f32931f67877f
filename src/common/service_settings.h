// What the media-manager service keeps in the settings store besides the
// plain settings: the API key (made once from the system's random source,
// kept in the store's 0600 file) and the categories (name and folder; "*",
// the default, is always there and goes to the complete folder itself).
// Also the rule that turns outside names (a job's or a category's) into one
// folder name that cannot lead anywhere else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class TSettingsStore;

struct TCategory {
  std::string name;  // as the user wrote it; "*" is the default
  std::string dir;   // folder below the complete folder; "" : the name
};

// One path component made from outside text: no "/" or NUL, no control
// characters, not "." or "..", no leading or trailing blanks or dots, at
// most 200 bytes (cut on a UTF-8 boundary). fallback when nothing is left.
std::string SafeFolderName(std::string_view text, std::string_view fallback);

class TServiceSettings {
 public:
  static constexpr const char* kDefaultCategory = "*";
  // Longest category name and folder kept.
  static constexpr size_t kMaxCategoryText = 200;

  TServiceSettings(TSettingsStore& store, std::string regKey);

  // The API key: 32 lower-case hex digits. Made and stored on the first
  // call when the store has none (create), else "" when none is stored.
  // False in *ok when it could not be made or stored.
  std::string ApiKey(bool create, bool* ok = nullptr);

  // "*" first, then the stored categories in the order they were added.
  std::vector<TCategory> Categories();
  // The category of that name (case ignored), or null in *found.
  bool FindCategory(std::string_view name, TCategory* out);
  // Adds or replaces a category; false with the reason when refused.
  bool AddCategory(const TCategory& category, std::string* error);
  // Removes one; "*" cannot be removed.
  bool RemoveCategory(std::string_view name, std::string* error);
  // The folder of a category below the complete folder: "" for "*", else
  // the category's dir (or name) made a safe folder name.
  static std::string CategoryFolder(const TCategory& category);

 private:
  std::string ServiceKey() const;
  std::string CategoryKey() const;
  TSettingsStore& store_;
  std::string regKey_;
};

}  // namespace quillet
