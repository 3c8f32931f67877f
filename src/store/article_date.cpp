/*
 * Parses the date line of an article into seconds since the Unix epoch, or kBadArticleDate.
 * Tokenize splits the text into words, numbers and punctuation, skipping parenthesised comments,
 * and ClassifyWord names each word from a sorted table of months, weekdays, am/pm and zones.
 * TDateGrammar then walks the tokens and sets each date field at most once, and ParseDate fills in
 * a missing year and checks every range. A date without a zone is read as local time through
 * mktime; one with a zone is converted to UTC by direct arithmetic.
 */
#include "store/article_date.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

namespace {

// End is what the grammar reads past the last token; Signed numbers were written with a leading
// '+' or '-'.
enum class TTokKind { End, Word, Unsigned, Signed, Punct };

enum class TWordKind { Month, Weekday, Meridian, Zone };

// Plain fields: the token array is filled as it is read, never cleared.
struct TToken {
  TTokKind kind;
  int64_t value;  // numbers: the value (signed ones with their sign)
  int digits;     // numbers: count of digits
  char punct;     // punctuation: the character
  TWordKind word;
  int wordValue;  // month 1-12, meridian 0 (am) / 1 (pm), zone minutes west
  bool daylight;  // zone is a daylight-saving name
};

struct TZoneName {
  const char* name;
  // Positive west of UTC, negative east: est 300 is five hours behind UTC.
  int minutesWest;
  bool daylight;
};

// Names are lower case because Tokenize lower-cases every word before the look-up.
constexpr std::array<TZoneName, 48> kZones{{
    {"gmt", 0, false},     {"ut", 0, false},     {"utc", 0, false},     {"cut", 0, false},
    {"z", 0, false},       {"wet", 0, false},    {"bst", 0, true},      {"nst", 210, false},
    {"ndt", 210, true},    {"ast", 240, false},  {"adt", 240, true},    {"est", 300, false},
    {"edt", 300, true},    {"cst", 360, false},  {"cdt", 360, true},    {"mst", 420, false},
    {"mdt", 420, true},    {"pst", 480, false},  {"pdt", 480, true},    {"yst", 540, false},
    {"ydt", 540, true},    {"akst", 540, false}, {"akdt", 540, true},   {"hst", 600, false},
    {"hast", 600, false},  {"hadt", 600, true},  {"ces", -60, true},    {"cest", -60, true},
    {"mez", -60, false},   {"mezt", -60, true},  {"cet", -60, false},   {"met", -60, false},
    {"eet", -120, false},  {"msk", -180, false}, {"msd", -180, true},   {"wast", -480, false},
    {"wadt", -480, true},  {"hkt", -480, false}, {"cct", -480, false},  {"jst", -540, false},
    {"kst", -540, false},  {"kdt", -540, false}, {"cast", -570, false}, {"cadt", -570, true},
    {"east", -600, false}, {"eadt", -600, true}, {"nzst", -720, false}, {"nzdt", -720, true},
}};

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct TWordEntry {
  std::string_view word;
  TWordKind kind;
  int value;
  bool daylight;
};

// Every word of the tables, sorted for a binary search: month and weekday
// names in full or by their first three letters, each also with a trailing
// dot; am/pm with and without dots; the zone names.
class TWordTable {
 public:
  TWordTable() {
    static constexpr std::array<std::string_view, 12> kMonths{
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};
    static constexpr std::array<std::string_view, 7> kWeekdays{"sunday",   "monday", "tuesday", "wednesday",
                                                               "thursday", "friday", "saturday"};
    // Each name gives four words, as in "january", "january.", "jan", "jan."; for "may" the full
    // and short forms coincide, so it is added twice with equal values.
    auto addName = [this](std::string_view full, TWordKind kind, int value) {
      for (std::string_view w : {full, full.substr(0, 3)}) {
        Add(std::string(w), kind, value, false);
        Add(std::string(w) + ".", kind, value, false);
      }
    };
    for (std::size_t i = 0; i < kMonths.size(); ++i)
      addName(kMonths[i], TWordKind::Month, static_cast<int>(i) + 1);
    Add("sept", TWordKind::Month, 9, false);
    Add("sept.", TWordKind::Month, 9, false);
    // Weekdays carry value 0 because the grammar only notes that one was seen.
    for (std::string_view day : kWeekdays) addName(day, TWordKind::Weekday, 0);
    for (const char* am : {"am", "a.m."}) Add(am, TWordKind::Meridian, 0, false);
    for (const char* pm : {"pm", "p.m."}) Add(pm, TWordKind::Meridian, 1, false);
    for (const TZoneName& zone : kZones) Add(zone.name, TWordKind::Zone, zone.minutesWest, zone.daylight);
    // Find's lower_bound depends on this order.
    std::sort(entries_.begin(), entries_.end(),
              [](const TWordEntry& a, const TWordEntry& b) { return a.word < b.word; });
  }

  const TWordEntry* Find(std::string_view word) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), word,
                                     [](const TWordEntry& e, std::string_view w) { return e.word < w; });
    return (it != entries_.end() && it->word == word) ? &*it : nullptr;
  }

 private:
  void Add(std::string word, TWordKind kind, int value, bool daylight) {
    // Each word has its own heap string, so the string_view kept in entries_ stays valid when
    // texts_ grows.
    texts_.push_back(std::make_unique<std::string>(std::move(word)));
    entries_.push_back({*texts_.back(), kind, value, daylight});
  }
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<TWordEntry> entries_;
};

void ClassifyWord(std::string_view word, TToken& tok) {
  // Built once, on the first call.
  static const TWordTable table;
  tok.kind = TTokKind::Word;
  if (const TWordEntry* e = table.Find(word)) {
    tok.word = e->kind;
    tok.wordValue = e->value;
    tok.daylight = e->daylight;
    return;
  }
  // An unrecognised word such as "foo" is accepted as a zone at UTC; a second zone word then fails
  // SetZone.
  tok.word = TWordKind::Zone;  // an unknown word counts as a zone at UTC
  tok.wordValue = 0;
  tok.daylight = false;
}

constexpr std::size_t kMaxTokens = 64;
// Offsets are read as hhmm, so 1400 means 14 hours.
constexpr int64_t kMaxZoneOffset = 1400;  // hhmm
constexpr int64_t kLastYear = 9999;
constexpr int64_t kLastWindowedYear = 2038;

// Splits the text into tokens; false on a lexical error.
bool Tokenize(std::string_view text, std::array<TToken, kMaxTokens>& toks, std::size_t& count) {
  count = 0;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size()) break;
    const char c = text[i];
    // A parenthesised comment, which may nest and quote with '\', is skipped whole; an unclosed
    // one or a byte above 127 in it rejects the whole text.
    if (c == '(') {
      int depth = 0;
      do {
        if (i >= text.size() || static_cast<unsigned char>(text[i]) > 127) return false;
        if (text[i] == '\\') {
          ++i;
          if (i >= text.size()) return false;
        } else if (text[i] == '(') {
          ++depth;
        } else if (text[i] == ')') {
          --depth;
        }
        ++i;
      } while (depth > 0);
      continue;
    }
    // A text of more than 64 tokens is rejected, not cut short.
    if (count == kMaxTokens) return false;
    TToken& tok = toks[count++];
    // Reset each token, since the array is never cleared between calls.
    tok = TToken{TTokKind::End, 0, 0, 0, TWordKind::Zone, 0, false};
    if (IsAlpha(c)) {
      char word[20];
      std::size_t len = 0;
      while (i < text.size() && (IsAlpha(text[i]) || text[i] == '.')) {
        // OR 0x20 lower-cases letters and leaves '.' alone; only the first 19 characters are kept,
        // and no table word is that long.
        if (len < 19) word[len++] = static_cast<char>(text[i] | 0x20);
        ++i;
      }
      ClassifyWord(std::string_view(word, len), tok);
    } else if (IsDigit(c) || ((c == '-' || c == '+') && i + 1 < text.size() && IsDigit(text[i + 1]))) {
      const bool isSigned = !IsDigit(c);
      if (isSigned) ++i;
      int64_t value = 0;
      int digits = 0;
      while (i < text.size() && IsDigit(text[i])) {
        // More than 12 digits rejects the text, which keeps value far inside int64_t.
        if (++digits > 12) return false;
        value = value * 10 + (text[i] - '0');
        ++i;
      }
      tok.kind = isSigned ? TTokKind::Signed : TTokKind::Unsigned;
      // The sign is kept: "-0500" gives value -500 with 4 digits.
      tok.value = (c == '-') ? -value : value;
      tok.digits = digits;
    } else {
      tok.kind = TTokKind::Punct;
      tok.punct = c;
      ++i;
    }
  }
  return true;
}

struct TDateFields {
  bool haveDate = false, haveYear = false, haveTime = false, haveZone = false, haveWeekday = false;
  int64_t year = 0, month = 0, day = 0;
  int64_t hour = 0, minute = 0, second = 0;
  int meridian = -1;  // -1 none, 0 am, 1 pm
  int64_t zoneWest = 0;
  bool daylight = false;
};

// Item dispatches on the token at pos_, and each rule advances pos_ past what it consumed. A token
// no rule accepts fails the whole parse.
class TDateGrammar {
 public:
  TDateGrammar(const std::array<TToken, kMaxTokens>& toks, std::size_t count) : toks_(toks), count_(count) {}

  bool Parse(TDateFields& f) {
    while (pos_ < count_) {
      if (!Item(f)) return false;
    }
    return true;
  }

 private:
  const TToken& At(std::size_t i) const {
    static constexpr TToken kEnd{TTokKind::End, 0, 0, 0, TWordKind::Zone, 0, false};
    // Past the last token every look-ahead sees End, so the rules need no bounds checks.
    return i < count_ ? toks_[i] : kEnd;
  }
  bool IsPunct(std::size_t i, char c) const { return At(i).kind == TTokKind::Punct && At(i).punct == c; }
  bool IsWord(std::size_t i, TWordKind k) const { return At(i).kind == TTokKind::Word && At(i).word == k; }
  bool IsNumber(std::size_t i) const {
    return At(i).kind == TTokKind::Unsigned || At(i).kind == TTokKind::Signed;
  }

  // Each field may be set once; a second date, year or zone makes the text invalid.
  bool SetDate(TDateFields& f, int64_t month, int64_t day) {
    if (f.haveDate) return false;
    f.haveDate = true;
    f.month = month;
    f.day = day;
    return true;
  }
  bool SetYear(TDateFields& f, int64_t year) {
    if (f.haveYear) return false;
    f.haveYear = true;
    f.year = year;
    return true;
  }
  bool SetZone(TDateFields& f, int64_t west, bool daylight) {
    if (f.haveZone) return false;
    f.haveZone = true;
    f.zoneWest = west;
    f.daylight = daylight;
    return true;
  }
  // A numeric zone "-0500": hhmm, minus west of UTC, plus east.
  bool NumericZone(TDateFields& f, const TToken& tok) {
    const int64_t magnitude = tok.value < 0 ? -tok.value : tok.value;
    // Real zones lie between -12:00 and +14:00; a larger offset is no zone.
    if (magnitude > kMaxZoneOffset || magnitude % 100 >= 60) return false;
    // Example: -0530 has magnitude 530, giving 5*60+30 = 330 minutes, which is stored as +330
    // west.
    const int64_t minutes = magnitude / 100 * 60 + magnitude % 100;
    return SetZone(f, tok.value < 0 ? minutes : -minutes, false);
  }
  // A year follows when the next token is a number that does not start a time.
  bool YearFollows(std::size_t i) const { return IsNumber(i) && !IsPunct(i + 1, ':'); }

  bool Item(TDateFields& f) {
    const TToken& tok = At(pos_);
    switch (tok.kind) {
      case TTokKind::Word:
        return WordItem(f, tok);
      case TTokKind::Unsigned:
        return NumberItem(f, tok);
      case TTokKind::Signed:
        ++pos_;
        // A signed number of fewer than 3 digits, such as "-5", is no zone, and the parse fails.
        return tok.digits >= 3 && NumericZone(f, tok);
      default:
        return false;
    }
  }

  bool WordItem(TDateFields& f, const TToken& tok) {
    ++pos_;
    switch (tok.word) {
      case TWordKind::Weekday:
        if (f.haveWeekday) return false;
        f.haveWeekday = true;
        if (IsPunct(pos_, ',')) ++pos_;
        return true;
      case TWordKind::Month: {
        // Dec 11, 2012 / Dec 11 2012 / Dec 11
        if (At(pos_).kind != TTokKind::Unsigned) return false;
        const int64_t day = At(pos_).value;
        ++pos_;
        if (!SetDate(f, tok.wordValue, day)) return false;
        if (IsPunct(pos_, ',')) {
          ++pos_;
          // After "Dec 11," a year must follow; "Dec 11 18:40" carries no year, since 18 is
          // followed by ':'.
          if (!YearFollows(pos_)) return false;
        }
        if (YearFollows(pos_)) return SetYear(f, At(pos_++).value);
        return true;
      }
      case TWordKind::Meridian:
        return false;  // am/pm only directly after a time
      case TWordKind::Zone:
        if (At(pos_).kind == TTokKind::Signed && At(pos_).digits >= 3) {
          // GMT+0100: only a name at UTC may carry a numeric offset.
          if (tok.wordValue != 0 || tok.daylight) return false;
          // "GMT+0100" gives -60 minutes west; "EST+0100" fails the check above.
          return NumericZone(f, At(pos_++));
        }
        return SetZone(f, tok.wordValue, tok.daylight);
    }
    return false;
  }

  bool NumberItem(TDateFields& f, const TToken& tok) {
    ++pos_;
    if (IsPunct(pos_, ':')) return TimeItem(f, tok.value);
    if (IsWord(pos_, TWordKind::Meridian)) {  // "6 pm"
      if (f.haveTime) return false;
      f.haveTime = true;
      f.hour = tok.value;
      f.meridian = At(pos_++).wordValue;
      return true;
    }
    if (IsPunct(pos_, '/')) {
      // month/day[/year] or year/month/day
      ++pos_;
      if (At(pos_).kind != TTokKind::Unsigned) return false;
      const int64_t second = At(pos_++).value;
      // Two parts are month/day, so "12/11" is December 11.
      if (!IsPunct(pos_, '/')) return SetDate(f, tok.value, second);
      ++pos_;
      if (At(pos_).kind != TTokKind::Unsigned) return false;
      const int64_t third = At(pos_++).value;
      // A first part of 3 or more digits is the year: "2012/12/11" gives 2012, 12, 11, while
      // "12/11/12" gives month 12, day 11, year 12.
      if (tok.digits >= 3) return SetDate(f, second, third) && SetYear(f, tok.value);
      return SetDate(f, tok.value, second) && SetYear(f, third);
    }
    if (IsWord(pos_, TWordKind::Month) || (IsPunct(pos_, '-') && IsWord(pos_ + 1, TWordKind::Month))) {
      // 11 Dec 2012 / 11-Dec-2012 / 11 Dec
      if (IsPunct(pos_, '-')) ++pos_;
      const int64_t month = At(pos_++).wordValue;
      if (!SetDate(f, month, tok.value)) return false;
      // The dash of "11-Dec-2012" is skipped only when a number follows it.
      if (IsPunct(pos_, '-') && At(pos_ + 1).kind == TTokKind::Unsigned) ++pos_;
      if (YearFollows(pos_)) return SetYear(f, At(pos_++).value);
      return true;
    }
    // Month and day are the negated signed tokens; "+12" or "-0" give values of 0 or less and
    // fail.
    if (At(pos_).kind == TTokKind::Signed && At(pos_ + 1).kind == TTokKind::Signed && tok.digits == 4) {
      // 2012-12-11
      const int64_t month = -At(pos_).value;
      const int64_t day = -At(pos_ + 1).value;
      if (month <= 0 || day <= 0) return false;
      pos_ += 2;
      return SetDate(f, month, day) && SetYear(f, tok.value);
    }
    // A lone number after a date without a year is its year ("Tue Dec 11 18:40:12 2012").
    if (f.haveDate && !f.haveYear) return SetYear(f, tok.value);
    return false;
  }

  // The minute is required, while seconds and am/pm are optional; ParseDate checks the ranges.
  bool TimeItem(TDateFields& f, int64_t hour) {
    if (f.haveTime) return false;
    f.haveTime = true;
    f.hour = hour;
    ++pos_;  // ':'
    if (At(pos_).kind != TTokKind::Unsigned) return false;
    f.minute = At(pos_++).value;
    if (IsPunct(pos_, ':')) {
      ++pos_;
      if (At(pos_).kind != TTokKind::Unsigned) return false;
      f.second = At(pos_++).value;
    }
    if (IsWord(pos_, TWordKind::Meridian)) f.meridian = At(pos_++).wordValue;
    return true;
  }

  const std::array<TToken, kMaxTokens>& toks_;
  std::size_t count_;
  std::size_t pos_ = 0;
};

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool IsLeap(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int64_t DaysSinceEpoch(int64_t year, int64_t month, int64_t day) {
  static constexpr std::array<int, 12> kBefore{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // Leap days of the years 1970 .. year-1 (year >= 1970).
  auto leapsBefore = [](int64_t y) { return (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400; };
  // For 2012-12-11: 365*42 = 15330, plus 10 leap days gives 15340, plus 334 for the earlier
  // months, plus 1 for the leap year, plus 10 days gives 15685.
  int64_t days = 365 * (year - 1970) + leapsBefore(year) - leapsBefore(1970);
  days += kBefore[static_cast<std::size_t>(month - 1)];
  if (month > 2 && IsLeap(year)) ++days;
  return days + day - 1;
}

int LocalYearNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// currentYear null: the local year now, looked up only for a date without a
// year (a clock and time-zone look-up per overview line would be wasted on
// the dates that carry one, which are nearly all).
int64_t ParseDate(std::string_view text, const int* currentYear) {
  std::array<TToken, kMaxTokens> toks;  // filled by Tokenize
  std::size_t count = 0;
  // A lexical error, or a parse without a month and day, gives kBadArticleDate; a time alone is no
  // date.
  if (!Tokenize(text, toks, count)) return kBadArticleDate;
  TDateFields f;
  if (!TDateGrammar(toks, count).Parse(f) || !f.haveDate) return kBadArticleDate;

  int64_t year = f.year;
  if (!f.haveYear) year = currentYear != nullptr ? *currentYear : LocalYearNow();
  // A signed year such as "Dec 11 -2012" counts by its magnitude.
  if (year < 0) year = -year;
  // Years up to 130 count from 1900: 99 gives 1999 and 112 gives 2012.
  if (year <= 130) year += 1900;
  if (year < 1970) {
    // Two-digit years and the like below 1970 mean 2000-2038; past that the
    // window would turn real 20th-century years into future ones.
    year += 100;
    // 12 becomes 1912 and then 2012, which is kept; 69 becomes 1969 and then 2069, which is
    // rejected.
    if (year < 1970 || year > kLastWindowedYear) return kBadArticleDate;
  }
  if (year > kLastYear) return kBadArticleDate;

  static constexpr std::array<int, 12> kLength{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.month < 1 || f.month > 12) return kBadArticleDate;
  // February gets its 29th day from the year as already windowed.
  const int64_t monthLength = kLength[static_cast<std::size_t>(f.month - 1)] + (f.month == 2 && IsLeap(year));
  if (f.day < 1 || f.day > monthLength) return kBadArticleDate;

  int64_t hour = f.hour;
  if (f.meridian >= 0) {
    if (hour < 1 || hour > 12) return kBadArticleDate;
    // In 12-hour form 12 am gives 0, 12 pm gives 12 and 6 pm gives 18; other hours outside 1-12
    // are rejected.
    hour = hour % 12 + (f.meridian == 1 ? 12 : 0);
  } else if (hour < 0 || hour > 23) {
    return kBadArticleDate;
  }
  // Seconds up to 61 allow for leap seconds.
  if (f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 61) return kBadArticleDate;

  // With a zone, "11 Dec 2012 18:40:12 -0500" gives 15685*86400 + 67212 + 300*60, with 3600 taken
  // off for a daylight name.
  if (!f.haveZone) {
    std::tm local{};
    local.tm_year = static_cast<int>(year - 1900);
    local.tm_mon = static_cast<int>(f.month - 1);
    local.tm_mday = static_cast<int>(f.day);
    local.tm_hour = static_cast<int>(hour);
    local.tm_min = static_cast<int>(f.minute);
    local.tm_sec = static_cast<int>(f.second);
    // -1 lets mktime decide whether daylight saving was in effect at that local time.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    // A local time before the epoch is clamped to 0.
    return t == static_cast<std::time_t>(-1) ? kBadArticleDate : std::max<int64_t>(t, 0);
  }
  // 1 Jan 1970 in a zone east of UTC lies before the epoch; it is taken as
  // the epoch, so that no valid date comes out as kBadArticleDate.
  return std::max<int64_t>(DaysSinceEpoch(year, f.month, f.day) * 86400 + hour * 3600 + f.minute * 60 +
                               f.second + f.zoneWest * 60 - (f.daylight ? 3600 : 0),
                           0);
}

}  // namespace

// A date without a year takes the year of the local clock now.
int64_t ParseArticleDate(std::string_view text) {
  return ParseDate(text, nullptr);
}

// currentYear is used for a date without a year, so the result does not depend on the clock.
int64_t ParseArticleDate(std::string_view text, int currentYear) {
  return ParseDate(text, &currentYear);
}

}  // namespace quillet
