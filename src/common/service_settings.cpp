/*
 * Keeps the service's API key and its categories under two subkeys of the settings key given at
 * construction, and turns outside text into a single folder name. The key is read first and made
 * only when asked: 16 bytes from getrandom become 32 hex digits, which are stored and then read
 * back. Category lookups rebuild the full list from the store on each call, with "*" always placed
 * first. AddCategory checks a category against the same folder-name rule that CategoryFolder later
 * applies, so a stored folder never changes when it is made safe.
 */
#include "common/service_settings.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "platform/settings_format.h"
#include "platform/settings_store.h"

namespace quillet {

namespace {

// Limit in bytes, not characters. Past it, the name is cut back to a UTF-8 boundary.
constexpr size_t kMaxFolderName = 200;

// Dots count as blanks so that trimming turns "." and ".." into nothing, which then yields the
// fallback.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '.'; }

}  // namespace

// Example: "  ../a/b. " first becomes "  .._a_b. ", and the leading and trailing blanks and dots
// are then trimmed, leaving "_a_b".
std::string SafeFolderName(std::string_view text, std::string_view fallback) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Path separators and control bytes (below 0x20, and DEL) become '_' rather than being
    // dropped, so "a/b" does not merge into "ab".
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) {
      out += '_';
    } else {
      out += c;
    }
  }
  size_t begin = 0;
  while (begin < out.size() && Blank(out[begin])) ++begin;
  out.erase(0, begin);
  while (!out.empty() && Blank(out.back())) out.pop_back();
  if (out.size() > kMaxFolderName) {
    // out[cut] is the first byte dropped. If a 3-byte character sits at bytes 199 to 201, out[200]
    // is a continuation byte, so cut moves back to 199 and the whole character goes.
    size_t cut = kMaxFolderName;
    // Not inside a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    while (!out.empty() && Blank(out.back())) out.pop_back();
  }
  // This covers empty input, input made only of blanks or dots, and "." and "..".
  if (out.empty()) return std::string(fallback);
  return out;
}

TServiceSettings::TServiceSettings(TSettingsStore& store, std::string regKey)
    : store_(store), regKey_(std::move(regKey)) {}

// Both subkeys sit below the given key, joined by a backslash.
std::string TServiceSettings::ServiceKey() const { return regKey_ + "\\service"; }
std::string TServiceSettings::CategoryKey() const { return regKey_ + "\\categories"; }

std::string TServiceSettings::ApiKey(bool create, bool* ok) {
  // *ok starts true. It turns false only when a new key could not be made or stored.
  if (ok) *ok = true;
  TSettingsValue v;
  // A stored value counts only if it is text of exactly 32 bytes. Anything else is treated as
  // missing and, with create, replaced.
  if (store_.GetValue(ServiceKey(), "apikey", &v) && v.type == TValueType::kSz && v.data.size() == 32) return v.data;
  if (!create) return {};
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for or be interrupted by a signal. The loop keeps
  // filling from where it stopped and retries on EINTR.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (ok) *ok = false;
      return {};
    }
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  // Each byte becomes two lower-case hex digits, high nibble first, giving 32 characters from 16
  // bytes.
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  if (store_.Apply(ServiceKey(), {TSettingsChange{"apikey", false, TSettingsValue::Text(key)}}, true) !=
      kSettingsOk) {
    if (ok) *ok = false;
    return {};
  }
  // Another process may have made one at the same moment: the stored one wins.
  if (store_.GetValue(ServiceKey(), "apikey", &v) && v.data.size() == 32) return v.data;
  return key;
}

std::vector<TCategory> TServiceSettings::Categories() {
  // "*" is put in by code with an empty folder. A stored value named "*" is skipped so the default
  // never appears twice.
  std::vector<TCategory> out{TCategory{kDefaultCategory, ""}};
  for (const std::string& name : store_.ValueNames(CategoryKey())) {
    if (name == kDefaultCategory) continue;
    TSettingsValue v;
    // Values that are not text are left out.
    if (!store_.GetValue(CategoryKey(), name, &v) || v.type != TValueType::kSz) continue;
    out.push_back(TCategory{name, v.data});
  }
  return out;
}

bool TServiceSettings::FindCategory(std::string_view name, TCategory* out) {
  // The list is read from the store again on each call. The first category whose name NamesEqual
  // accepts is the one returned.
  for (const TCategory& c : Categories()) {
    if (NamesEqual(c.name, name)) {
      if (out) *out = c;
      return true;
    }
  }
  return false;
}

bool TServiceSettings::AddCategory(const TCategory& category, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (category.name.empty()) return fail("a category needs a name");
  // The checks run in a fixed order, and each refusal reports only the first rule broken.
  if (category.name == kDefaultCategory) return fail("\"*\" is the default category and always there");
  // Lengths are counted in bytes, so a name of multi-byte characters reaches the limit sooner.
  if (category.name.size() > kMaxCategoryText || category.dir.size() > kMaxCategoryText)
    return fail("the name and the folder take at most " + std::to_string(kMaxCategoryText) + " characters");
  for (char c : category.name + category.dir) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return fail("the name and the folder cannot hold control characters");
  }
  // The folder must survive SafeFolderName unchanged. That refuses "a/b", "..", " x" and "x."
  // alike. An empty folder is allowed, and the name is then used.
  if (!category.dir.empty() && SafeFolderName(category.dir, "") != category.dir)
    return fail("the folder must be one folder name below the complete folder (no \"/\", not \".\" or \"..\")");
  if (store_.Apply(CategoryKey(), {TSettingsChange{category.name, false, TSettingsValue::Text(category.dir)}},
                   true) != kSettingsOk)
    return fail("the settings store could not be written");
  return true;
}

bool TServiceSettings::RemoveCategory(std::string_view name, std::string* error) {
  if (name == kDefaultCategory) {
    if (error) *error = "\"*\" is the default category and cannot be removed";
    return false;
  }
  const TSettingsStatus s = store_.DeleteValue(CategoryKey(), name);
  // A missing name is reported separately from a failed write, so callers can tell the two apart.
  if (s == kSettingsOk) return true;
  if (error)
    *error = s == kSettingsNotFound ? "no category named \"" + std::string(name) + "\""
                                    : std::string("the settings store could not be written");
  return false;
}

std::string TServiceSettings::CategoryFolder(const TCategory& category) {
  // An empty result stands for the complete folder itself.
  if (category.name == kDefaultCategory) return {};
  // Example: a category named ".." with no folder gives "category", because trimming leaves
  // nothing.
  return SafeFolderName(category.dir.empty() ? category.name : category.dir, "category");
}

}  // namespace quillet
