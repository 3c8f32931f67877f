/*
 * Keeps an article body as one string plus the end offset of each line, so lines are appended and
 * read back as views. AddText splits editor text on CR LF, LF or CR. The footer helpers add the
 * four footer lines once, IsPlainAscii decides whether UTF-8 MIME headers are added, and
 * CountedLines gives the range of lines counted as sent. SubstituteToken fills template tokens
 * within a length limit.
 */
#include "post/post_article.h"

#include <strings.h>

#include <algorithm>

namespace quillet {

namespace {
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}
bool AllAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
}  // namespace

std::string PostArticle::HeaderText(std::string_view text) {
  // The text is cut to kMaxHeaderText, and line breaks become spaces so the value stays on one
  // header line.
  std::string s(text.substr(0, kMaxHeaderText));
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return s;
}

void PostArticle::AddLine(std::string_view line) {
  text_.append(line);
  // ends_[i] is the offset just past line i and no separator is stored: "ab" then "c" give "abc"
  // with ends 2 and 3.
  ends_.push_back(text_.size());
}

void PostArticle::AddText(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    // "a\r\nb\rc\n" gives a, b and c; a final break adds no empty line, but "a\n\n" gives "a" and
    // "". Empty text adds nothing.
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      AddLine(text.substr(start));
      return;
    }
    AddLine(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

void PostArticle::TakeLinesFrom(PostArticle& other) {
  if (&other == this) return;
  // The other article's offsets are shifted by the current length. When this body is empty, the
  // other string is moved in whole.
  const size_t base = text_.size();
  if (text_.empty()) {
    text_ = std::move(other.text_);
  } else {
    text_.append(other.text_);
  }
  ends_.reserve(ends_.size() + other.ends_.size());
  for (size_t e : other.ends_) ends_.push_back(base + e);
  other.ClearBody();
}

std::string_view PostArticle::BodyLine(size_t index) const {
  // There is no bounds check, so index must be below BodyLineCount.
  const size_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(text_).substr(begin, ends_[index] - begin);
}

bool PostArticle::HasFooter() const {
  bool posted = false, address = false;
  // Both marks may sit on any lines. The posted mark is compared ignoring case, and the address
  // mark exactly.
  for (size_t i = 0; i < ends_.size() && !(posted && address); ++i) {
    const std::string_view line = BodyLine(i);
    posted = posted || StartsWithNoCase(line, kFooterPosted);
    address = address || line.starts_with(kFooterAddress);
  }
  return posted && address;
}

void PostArticle::AddFooter() {
  // An empty body gets the footer without a leading empty line.
  if (!HasFooter()) AppendFooter(!ends_.empty());
}

void PostArticle::AppendFooter(bool emptyLineFirst) {
  if (emptyLineFirst) AddLine("");
  AddLine(kFooterRule);
  AddLine(kFooterPosted);
  AddLine(kFooterAddress);
  AddLine(kFooterRule);
}

void PostArticle::ClearBody() {
  text_.clear();
  ends_.clear();
}

bool PostArticle::IsPlainAscii() const {
  return AllAscii(text_) && AllAscii(newsgroups_) && AllAscii(from_) && AllAscii(subject_) &&
         (!references_ || AllAscii(*references_));
}

std::vector<std::string> PostArticle::ExtraHeaders() const {
  if (IsPlainAscii()) return {};
  return {"MIME-Version: 1.0", "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit"};
}

std::pair<size_t, size_t> PostArticle::CountedLines() const {
  // Without a set range every line counts. Otherwise both ends are clamped: (5,20) on 10 lines
  // gives (5,10), and (12,20) gives (10,10).
  if (!counted_) return {0, BodyLineCount()};
  const size_t end = std::min(counted_->second, BodyLineCount());
  return {std::min(counted_->first, end), end};
}

std::string SubstituteToken(std::string_view tmpl, std::string_view token, std::string_view value, size_t limit) {
  if (limit == 0) return {};
  // The result stays below limit characters, and the template is cut to limit − 1 first.
  std::string s(tmpl.substr(0, limit - 1));
  if (value == token || token.empty()) return s;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(token, from);
    if (at == std::string::npos) break;
    // Replacing stops once the result would reach limit, and the remaining tokens stay as they
    // are: limit 10 on "ab$X$" with value "123456" gives 5 − 3 + 6 = 8, so the token is replaced.
    if (s.size() - token.size() + value.size() >= limit) break;
    s.replace(at, token.size(), value);
    // The value may hold the token itself; search on after it.
    from = at + value.size();
  }
  return s;
}

}  // namespace quillet
