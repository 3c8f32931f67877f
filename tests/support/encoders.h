// Reference encoders for test fixtures: yEnc (single and multi-part, with
// correct =ybegin/=ypart/=yend lines and CRCs), UUencode, XXencode and base64
// MIME. They are written from the formats alone and share no code with the
// decoders, so a round trip through both checks one against the other.
//
// Binary data is held in std::string. Lines are returned without line ends;
// Article() joins header and body lines into one article text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::ref {

using TLines = std::vector<std::string>;

// CRC-32 (zip/yEnc) computed bit by bit.
uint32_t Crc32(std::string_view data);

// n pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t n, uint32_t seed);

// yEnc data lines, lineLength characters each (an escape pair at the end may
// make a line one longer). Escaped: NUL, LF, CR and "=" everywhere, TAB and
// space at the start and at the end of a line, "." at the start of a line.
TLines YencDataLines(std::string_view data, int lineLength = 128);

// A single-part yEnc block:
//   =ybegin line=L size=N name=NAME
//   data lines
//   =yend size=N crc32=xxxxxxxx
TLines YencSinglePart(std::string_view name, std::string_view data, int lineLength = 128);

// A multi-part yEnc file cut into parts of partSize bytes (the last may be
// shorter); one block per part:
//   =ybegin part=P total=T line=L size=FILESIZE name=NAME
//   =ypart begin=B end=E            (1-based, inclusive)
//   data lines
//   =yend size=PARTSIZE part=P pcrc32=xxxxxxxx crc32=xxxxxxxx
std::vector<TLines> YencMultiPart(std::string_view name, std::string_view data, size_t partSize,
                                  int lineLength = 128);

// A UUencoded block: "begin MODE NAME", lines of up to 45 bytes, "`", "end".
// Zero values are written as the grave accent, never as a space.
TLines UuEncode(std::string_view name, std::string_view data, std::string_view mode = "644");

// An XXencoded block: same layout, XX alphabet, "+" closes it before "end".
TLines XxEncode(std::string_view name, std::string_view data, std::string_view mode = "644");

// Base64 (RFC 2045 alphabet, "=" padding), lineChars characters per line
// (rounded down to a multiple of 4).
TLines Base64Lines(std::string_view data, size_t lineChars = 76);

struct TMimePart {
  std::string contentType;  // e.g. "image/gif"
  std::string name;         // "" for a part without a name parameter
  std::string data;         // the bytes, sent base64-encoded
};

// Article headers that announce a multipart/mixed body with the boundary.
TLines MimeHeaders(std::string_view boundary);
// A multipart/mixed body: an optional plain text part, then one base64 part
// per entry, each with Content-Type (and name=), Content-Transfer-Encoding
// and Content-Disposition (and filename=), closed by "--BOUNDARY--".
TLines MimeBody(std::string_view boundary, const std::vector<TMimePart>& parts, std::string_view text = "");

// Header lines, an empty line, body lines; every line ends with CR LF (LF
// alone when crlf is false).
std::string Article(const TLines& headers, const TLines& body, bool crlf = true);

// Appends lines to an existing list.
void Append(TLines& to, const TLines& lines);

}  // namespace quillet::ref
