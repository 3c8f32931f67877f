/*
 * Reads and writes the text form of one settings file. The file has "[part\part]" key lines
 * followed by "name=type:data" value lines, where the type is dword, qword, sz or binary and
 * special bytes are written as "%" plus two hex digits. Keys are held in a map indexed by the
 * lower-cased path. The parser adds every parent of a key it reads, and the formatter writes the
 * keys back in map order. Name matching folds ASCII letters only.
 */
#include "platform/settings_format.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace quillet {

namespace {

// Escapes are written in lower case; Unescape and HexValue accept either case.
constexpr char kHex[] = "0123456789abcdef";

inline char LowerChar(char c) {
  // Only ASCII A–Z are folded, and the locale is never consulted.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendEscaped(std::string& out, std::string_view s, bool name) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Escaping control bytes keeps each entry on one line, and escaping '%' keeps it unambiguous:
    // a newline becomes "%0a". In names, the bytes that mark key lines, separators and comments
    // are escaped too.
    bool escape = c < 0x20 || c == 0x7F || c == '%';
    // In names '\' too: unescaped it would split a key name into two keys.
    if (name) escape = escape || c == '[' || c == ']' || c == '=' || c == '#' || c == ';' || c == '\\';
    if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

bool Unescape(std::string_view s, std::string* out) {
  out->clear();
  out->reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    // Two characters must follow '%', so a trailing "%4" fails.
    if (i + 2 >= s.size()) return false;
    const int hi = HexValue(s[i + 1]);
    const int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool ParseSigned(std::string_view s, int64_t min, uint64_t max, uint64_t* bits) {
  // Accepts an optional '-' and then decimal digits only, giving the two's-complement bits.
  // Writing the negative limit as -(min + 1) + 1 avoids negating INT64_MIN. For a dword the limit
  // is 2147483648, and "-1" gives all-ones bits, which the caller narrows to 0xFFFFFFFF.
  if (s.empty() || s.size() > 24) return false;
  std::string text(s);
  const bool negative = text[0] == '-';
  const char* digits = text.c_str() + (negative ? 1 : 0);
  // Rejects "+5", " 5", a lone "-" and "--5", which strtoull would otherwise accept or skip over.
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long magnitude = std::strtoull(digits, &end, 10);
  // errno catches overflow past 64 bits, and *end catches trailing text such as "12a".
  if (errno != 0 || *end != '\0') return false;
  if (negative) {
    if (magnitude > static_cast<unsigned long long>(-(min + 1)) + 1) return false;
    *bits = static_cast<uint64_t>(0) - static_cast<uint64_t>(magnitude);
  } else {
    if (magnitude > max) return false;
    *bits = magnitude;
  }
  return true;
}

void AddKeyWithParents(TSettingsKeys& keys, const std::vector<std::string>& parts) {
  // parts {A, B, C} adds a, a\b and a\b\c. An existing key keeps the spelling it was first seen
  // with.
  for (size_t n = 1; n <= parts.size(); ++n) {
    std::vector<std::string> sub(parts.begin(), parts.begin() + static_cast<long>(n));
    auto& k = keys[LowerPath(sub)];
    if (k.names.empty()) k.names = std::move(sub);
  }
}

}  // namespace

const TSettingsNamedValue* TSettingsKeyData::Find(std::string_view name) const {
  for (const auto& v : values)
    if (NamesEqual(v.name, name)) return &v;
  return nullptr;
}

bool TSettingsKeyData::Set(std::string_view name, const TSettingsValue& value) {
  for (auto& v : values) {
    if (!NamesEqual(v.name, name)) continue;
    // False when nothing changed. A matching name keeps its existing spelling.
    if (v.value == value) return false;
    v.value = value;
    return true;
  }
  values.push_back(TSettingsNamedValue{std::string(name), value});
  return true;
}

bool TSettingsKeyData::Erase(std::string_view name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (NamesEqual(it->name, name)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty segments are dropped: "a\\\\b\\" gives {a, b}, and "" gives no parts.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string LowerName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = LowerChar(c);
  return out;
}

std::string LowerPath(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += LowerName(parts[i]);
  }
  return out;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

std::string SettingsFileName(std::string_view top) {
  std::string out;
  std::string lower = LowerName(top);
  for (size_t i = 0; i < lower.size(); ++i) {
    const auto c = static_cast<unsigned char>(lower[i]);
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || (c == '.' && i != 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + ".reg";
}

std::vector<const TSettingsKeyData*> DirectSubKeys(const TSettingsKeys& keys, const std::string& lowerPath) {
  std::vector<const TSettingsKeyData*> out;
  const std::string prefix = lowerPath + '\\';
  // In the ordered map, all paths starting with prefix are contiguous from lower_bound, so the
  // scan stops at the first path that does not match. A path with no further '\' is a direct
  // child.
  for (auto it = keys.lower_bound(prefix); it != keys.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.find('\\', prefix.size()) == std::string::npos) out.push_back(&it->second);
  }
  return out;
}

bool ParseSettingsFile(std::string_view text, const std::string& top, TSettingsKeys* out,
                       std::string* error) {
  TSettingsKeys keys;
  TSettingsKeyData* current = nullptr;
  size_t lineNo = 0;
  size_t pos = 0;
  auto fail = [&](const char* why) {
    // Only the first failing line is reported; *out is left untouched on failure.
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    // CRLF line endings are accepted.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Comment lines start with '#' or ';' in the first column only.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.size() < 2 || line.back() != ']') return fail("unterminated key line");
      std::vector<std::string> parts;
      // The path is split before unescaping, so an escaped backslash ("%5c") stays inside one
      // name.
      for (const std::string& raw : SplitKeyPath(line.substr(1, line.size() - 2))) {
        std::string name;
        if (!Unescape(raw, &name)) return fail("bad escape in key path");
        parts.push_back(std::move(name));
      }
      if (parts.empty()) return fail("empty key path");
      // top is compared as given, so it must already be lower case to match.
      if (LowerName(parts[0]) != top) return fail("key belongs to another file");
      AddKeyWithParents(keys, parts);
      // The key exists after AddKeyWithParents, and the pointer stays valid while later lines
      // insert more keys.
      current = &keys[LowerPath(parts)];
      continue;
    }
    if (!current) return fail("value outside a key");
    // The first '=' ends the name, which is why names escape '='; the data may contain more '='.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected name=type:data");
    std::string name;
    if (!Unescape(line.substr(0, eq), &name)) return fail("bad escape in value name");
    std::string_view rest = line.substr(eq + 1);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return fail("value without a type");
    std::string_view type = rest.substr(0, colon);
    std::string_view data = rest.substr(colon + 1);
    TSettingsValue value;
    uint64_t bits = 0;
    if (type == "dword") {
      // A dword accepts -2147483648 through 4294967295; negatives keep their low 32 bits.
      if (!ParseSigned(data, INT32_MIN, UINT32_MAX, &bits)) return fail("bad dword");
      value = TSettingsValue::Dword(static_cast<uint32_t>(bits));
    } else if (type == "qword") {
      if (!ParseSigned(data, INT64_MIN, UINT64_MAX, &bits)) return fail("bad qword");
      value = TSettingsValue::Qword(bits);
    } else if (type == "sz") {
      std::string s;
      if (!Unescape(data, &s)) return fail("bad escape in text");
      value = TSettingsValue::Text(s);
    } else if (type == "binary") {
      // Empty data gives an empty binary value.
      if (data.size() % 2) return fail("odd number of hex digits");
      std::string bytes;
      for (size_t i = 0; i < data.size(); i += 2) {
        const int hi = HexValue(data[i]);
        const int lo = HexValue(data[i + 1]);
        if (hi < 0 || lo < 0) return fail("bad hex digit");
        bytes += static_cast<char>(hi * 16 + lo);
      }
      value = TSettingsValue::Binary(bytes);
    } else {
      return fail("unknown value type");
    }
    // A name repeated in one key keeps the value of its last line.
    current->Set(name, value);
  }
  *out = std::move(keys);
  return true;
}

std::string FormatSettingsFile(const TSettingsKeys& keys) {
  // The header starts with '#', so ParseSettingsFile skips it. Map order puts each parent before
  // its children.
  std::string out = "# Quillet settings. Written whole by the program; edit only while it is not running.\n";
  for (const auto& [lower, key] : keys) {
    out += '[';
    for (size_t i = 0; i < key.names.size(); ++i) {
      if (i) out += '\\';
      AppendEscaped(out, key.names[i], true);
    }
    out += "]\n";
    for (const auto& v : key.values) {
      AppendEscaped(out, v.name, true);
      out += '=';
      const std::string& d = v.value.data;
      switch (v.value.type) {
        case TValueType::kDword:
          // Dwords are written signed: 0xFFFFFFFF becomes "dword:-1", which ParseSigned reads back
          // to the same bits.
          out += "dword:" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v.value.Number())));
          break;
        case TValueType::kQword:
          out += "qword:" + std::to_string(static_cast<int64_t>(v.value.Number()));
          break;
        case TValueType::kSz:
          out += "sz:";
          AppendEscaped(out, d, false);
          break;
        case TValueType::kBinary:
          out += "binary:";
          // Two lower-case hex digits per byte, the pairs that ParseSettingsFile expects.
          for (char ch : d) {
            const auto c = static_cast<unsigned char>(ch);
            out += kHex[c >> 4];
            out += kHex[c & 15];
          }
          break;
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace quillet
