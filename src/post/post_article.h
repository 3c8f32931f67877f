// PostArticle: one article being built for posting: the Newsgroups, From,
// Subject and References texts and the body lines, without line ends. The
// worker sends it as it stands (dot-stuffing is the worker's job). Body lines
// live in one buffer, so an article of 16000 encoded lines costs two
// allocations, not 16000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/task.h"

namespace quillet {

// The footer every post carries (its second and fourth lines are what the
// check looks for).
inline constexpr std::string_view kFooterRule = "-----------------------------------------------------------";
inline constexpr std::string_view kFooterPosted = "Posted using Quillet Newsgroup Downloader: ";
inline constexpr std::string_view kFooterAddress = "    .... https://quillet.example.org/ ";

class PostArticle : public TPostSource {
 public:
  static constexpr size_t kMaxHeaderText = 1023;

  // Header texts are cut to kMaxHeaderText; a CR or LF inside one becomes a
  // space, so that no text can add a header line of its own.
  void SetNewsgroups(std::string_view text) { newsgroups_ = HeaderText(text); }
  void SetFrom(std::string_view text) { from_ = HeaderText(text); }
  void SetSubject(std::string_view text) { subject_ = HeaderText(text); }
  void SetReferences(std::string_view text) { references_ = HeaderText(text); }
  void ClearReferences() { references_.reset(); }

  // Appends one body line. Lines are kept whole whatever their length.
  void AddLine(std::string_view line);
  // Appends every line of text, split at CR LF, LF or CR; a final line end
  // adds no empty line.
  void AddText(std::string_view text);
  // Moves every body line of other to the end of this article; other is left
  // without lines.
  void TakeLinesFrom(PostArticle& other);
  // Adds the five footer lines unless the body already has both the
  // "Posted using" line (any case) and the address line.
  void AddFooter();
  bool HasFooter() const;
  // The footer lines without the check, after an empty line when asked.
  void AppendFooter(bool emptyLineFirst);
  void ClearBody();

  // ---- TPostSource ----
  const std::string* From() const override { return &from_; }
  const std::string* Subject() const override { return &subject_; }
  const std::string* Newsgroups() const override { return &newsgroups_; }
  const std::string* References() const override { return references_ ? &*references_ : nullptr; }
  size_t BodyLineCount() const override { return ends_.size(); }
  std::string_view BodyLine(size_t index) const override;
  // "MIME-Version: 1.0" and the UTF-8 content type when a header text or a
  // body line holds a byte outside ASCII; otherwise nothing.
  std::vector<std::string> ExtraHeaders() const override;
  // The whole body unless SetCountedLines chose a range (cut to the body).
  std::pair<size_t, size_t> CountedLines() const override;
  void SetCountedLines(size_t first, size_t end) { counted_ = {first, end}; }

  // Bytes of body text, line ends not counted.
  size_t BodyBytes() const { return text_.size(); }
  bool IsPlainAscii() const;

 private:
  static std::string HeaderText(std::string_view text);

  std::string newsgroups_, from_, subject_;
  std::optional<std::string> references_;
  std::string text_;            // the body lines one after the other
  std::vector<size_t> ends_;    // end offset of each line in text_
  std::optional<std::pair<size_t, size_t>> counted_;
};

// Replaces token in tmpl by value, first occurrence first, as long as the
// result stays below limit characters; tmpl itself is cut to limit - 1. A
// value equal to the token leaves the text unchanged.
std::string SubstituteToken(std::string_view tmpl, std::string_view token, std::string_view value,
                            size_t limit = 1024);

}  // namespace quillet
