// The comments of a JPEG file: every COM segment before the scan starts,
// read from the marker stream without decoding the picture. Outside input:
// every length is checked against what is left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet::viewer {

class TJpegComments {
 public:
  // Reads the file at path; false with Error() set when the markers are
  // not sound ("Expected SOI marker first", "Premature EOF in JPEG file",
  // "Erroneous JPEG marker length") or the file cannot be read. The last
  // file read is kept: reading it again does nothing.
  bool Read(const std::string& path);
  // The same over bytes in memory (no cache).
  bool Parse(std::string_view bytes);
  const std::vector<std::string>& Comments() const { return comments_; }
  const std::string& Error() const { return error_; }

  // The first comment as a title shows it: only one shorter than 1024
  // bytes; a leading "comment-id: cv-namevalue" removed, carriage returns
  // dropped, line breaks as ", ". Empty when there is none to show.
  std::string TitleComment() const;

 private:
  bool ParseMarkers(std::string_view bytes);

  std::string path_;
  bool ok_ = false;
  std::vector<std::string> comments_;
  std::string error_;
};

}  // namespace quillet::viewer
