/*
 * Builds reference encodings of binary data as lists of text lines without line ends. yEnc data
 * lines are wrapped by single- or multi-part header and trailer lines that carry CRC-32 values. UU
 * and XX blocks come from one shared six-bit packer, and MIME bodies carry base64 parts.
 * YencSinglePart and YencMultiPart both route data through YencDataLines and Crc32, UuEncode and
 * XxEncode differ only in the alphabet handed to SixBitBlock, and MimeBody encodes each part
 * through Base64Lines. Article is the last step: it joins header and body lines into one text with
 * a blank line between them.
 */
#include "support/encoders.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace quillet::ref {

uint32_t Crc32(std::string_view data) {
  // Reflected CRC-32: the register starts as all ones and is inverted on return, so empty data
  // gives 0.
  uint32_t reg = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    reg ^= c;
    // Eight right shifts per byte, low bit first; the constant is XORed in whenever the bit
    // shifted out was set.
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return ~reg;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  // Each draw supplies only its low byte, so equal seeds give equal bytes, and a shorter output is
  // a prefix of a longer one made with the same seed.
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(gen() & 0xFF);
  return out;
}

static std::string Hex8(uint32_t v) {
  char buf[16];
  // Always eight lowercase hex digits, zero-padded, the form the crc32 and pcrc32 fields use.
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

TLines YencDataLines(std::string_view data, int lineLength) {
  TLines lines;
  std::string line;
  // A non-positive lineLength falls back to 128 for wrapping only; the callers still write the
  // value they were given into the =ybegin line.
  const size_t limit = lineLength > 0 ? static_cast<size_t>(lineLength) : 128;
  for (size_t i = 0; i < data.size(); ++i) {
    // yEnc shifts each byte by 42 modulo 256; for example, byte 214 becomes 0, which then has to
    // be escaped.
    const auto c = static_cast<unsigned char>((static_cast<unsigned char>(data[i]) + 42) & 0xFF);
    const bool atStart = line.empty();
    // The character ends the line when the line is full after it or the data ends.
    const bool atEnd = line.size() + 1 >= limit || i + 1 == data.size();
    // Escapes are decided on the shifted value; an escaped character is written as "=" followed by
    // the value plus 64, so 0 becomes "=@".
    bool escape = c == 0 || c == '\n' || c == '\r' || c == '=';
    // TAB and space are escaped only when they would be the first or last character on the line.
    if ((c == '\t' || c == ' ') && (atStart || atEnd)) escape = true;
    // Escaping a leading dot keeps every data line from starting with ".".
    if (c == '.' && atStart) escape = true;
    if (escape) {
      line += '=';
      line += static_cast<char>((c + 64) & 0xFF);
    } else {
      line += static_cast<char>(c);
    }
    // The line is flushed once it reaches the limit; an escape pair written at the last position
    // makes it one longer, e.g. 127 characters plus a two-character escape gives 129.
    if (line.size() >= limit) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  // The remainder becomes a shorter last line; empty data gives no data lines at all.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

TLines YencSinglePart(std::string_view name, std::string_view data, int lineLength) {
  TLines lines;
  lines.push_back("=ybegin line=" + std::to_string(lineLength) + " size=" + std::to_string(data.size()) +
                  " name=" + std::string(name));
  Append(lines, YencDataLines(data, lineLength));
  lines.push_back("=yend size=" + std::to_string(data.size()) + " crc32=" + Hex8(Crc32(data)));
  return lines;
}

std::vector<TLines> YencMultiPart(std::string_view name, std::string_view data, size_t partSize,
                                  int lineLength) {
  std::vector<TLines> parts;
  // A zero partSize puts all the data in one part; empty data still gets one part, so there is
  // always at least one block.
  if (partSize == 0) partSize = data.size() ? data.size() : 1;
  // Ceiling division: 10000 bytes in parts of 4000 give 3 parts, covering bytes 1-4000, 4001-8000
  // and 8001-10000.
  const size_t total = data.empty() ? 1 : (data.size() + partSize - 1) / partSize;
  // The whole-file CRC is computed once and repeated in every part's =yend line, next to that
  // part's own pcrc32.
  const std::string fileCrc = Hex8(Crc32(data));
  for (size_t p = 0; p < total; ++p) {
    const size_t begin = p * partSize;
    // substr clamps the last chunk to what remains; for empty data begin is 0, so the single chunk
    // is empty.
    const std::string_view chunk = data.substr(begin, partSize);
    TLines lines;
    lines.push_back("=ybegin part=" + std::to_string(p + 1) + " total=" + std::to_string(total) +
                    " line=" + std::to_string(lineLength) + " size=" + std::to_string(data.size()) +
                    " name=" + std::string(name));
    lines.push_back("=ypart begin=" + std::to_string(begin + 1) +
                    " end=" + std::to_string(begin + chunk.size()));
    Append(lines, YencDataLines(chunk, lineLength));
    lines.push_back("=yend size=" + std::to_string(chunk.size()) + " part=" + std::to_string(p + 1) +
                    " pcrc32=" + Hex8(Crc32(chunk)) + " crc32=" + fileCrc);
    parts.push_back(std::move(lines));
  }
  return parts;
}

// Shared by UU and XX: 45 bytes a line, groups of three bytes as four
// characters of the alphabet, the length as the first character.
static TLines SixBitBlock(std::string_view name, std::string_view data, std::string_view mode,
                          const char* alphabet) {
  TLines lines;
  lines.push_back("begin " + std::string(mode) + " " + std::string(name));
  for (size_t off = 0; off < data.size(); off += 45) {
    const size_t n = std::min<size_t>(45, data.size() - off);
    // The first character encodes this line's byte count, 45 for a full line, so a reader knows
    // how many bytes of the last group are real.
    std::string line(1, alphabet[n]);
    for (size_t g = 0; g < n; g += 3) {
      // A short final group is padded with zero bytes but still written as four characters; for
      // example, 2 bytes give the length character alphabet[2] and one full group.
      unsigned char b[3] = {0, 0, 0};
      for (size_t k = 0; k < 3 && g + k < n; ++k) b[k] = static_cast<unsigned char>(data[off + g + k]);
      line += alphabet[b[0] >> 2];
      line += alphabet[((b[0] & 0x03) << 4) | (b[1] >> 4)];
      line += alphabet[((b[1] & 0x0F) << 2) | (b[2] >> 6)];
      line += alphabet[b[2] & 0x3F];
    }
    lines.push_back(std::move(line));
  }
  // A line holding only alphabet[0], a zero count, closes the data before "end"; empty data gives
  // only this line between begin and end.
  lines.push_back(std::string(1, alphabet[0]));
  lines.push_back("end");
  return lines;
}

TLines UuEncode(std::string_view name, std::string_view data, std::string_view mode) {
  static const char kUu[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
  return SixBitBlock(name, data, mode, kUu);
}

TLines XxEncode(std::string_view name, std::string_view data, std::string_view mode) {
  static const char kXx[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  return SixBitBlock(name, data, mode, kXx);
}

TLines Base64Lines(std::string_view data, size_t lineChars) {
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // lineChars becomes a multiple of 4, at least 4: 76 stays 76, 10 becomes 8, and 0 to 3 become 4,
  // so no four-character group is split across lines.
  lineChars = lineChars < 4 ? 4 : lineChars - lineChars % 4;
  std::string all;
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t n = std::min<size_t>(3, data.size() - i);
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (n > 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    if (n > 2) v |= static_cast<unsigned char>(data[i + 2]);
    all += kB64[(v >> 18) & 63];
    all += kB64[(v >> 12) & 63];
    // Missing bytes become "=": one final byte gives two characters and "==", two bytes give three
    // characters and "=".
    all += n > 1 ? kB64[(v >> 6) & 63] : '=';
    all += n > 2 ? kB64[v & 63] : '=';
  }
  TLines lines;
  // The whole encoding is built first and then cut, so every line but the last has exactly
  // lineChars characters; empty data gives no lines.
  for (size_t off = 0; off < all.size(); off += lineChars) lines.push_back(all.substr(off, lineChars));
  return lines;
}

TLines MimeHeaders(std::string_view boundary) {
  return {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"" + std::string(boundary) + "\""};
}

TLines MimeBody(std::string_view boundary, const std::vector<TMimePart>& parts, std::string_view text) {
  const std::string sep = "--" + std::string(boundary);
  TLines lines{"This is a multi-part message in MIME format.", ""};
  if (!text.empty()) {
    lines.push_back(sep);
    lines.push_back("Content-Type: text/plain; charset=us-ascii");
    lines.push_back("Content-Transfer-Encoding: 7bit");
    lines.push_back("");
    lines.push_back(std::string(text));
    lines.push_back("");
  }
  for (const auto& part : parts) {
    lines.push_back(sep);
    // With a name, Content-Type ends with ";" and name= follows on a TAB-folded continuation line.
    if (!part.name.empty()) {
      lines.push_back("Content-Type: " + part.contentType + ";");
      lines.push_back("\tname=\"" + part.name + "\"");
    } else {
      lines.push_back("Content-Type: " + part.contentType);
    }
    lines.push_back("Content-Transfer-Encoding: base64");
    if (!part.name.empty())
      lines.push_back("Content-Disposition: attachment; filename=\"" + part.name + "\"");
    else
      lines.push_back("Content-Disposition: attachment");
    lines.push_back("");
    Append(lines, Base64Lines(part.data));
    lines.push_back("");
  }
  // The closing delimiter is the boundary followed by "--"; it is written even with no parts and
  // no text.
  lines.push_back(sep + "--");
  return lines;
}

std::string Article(const TLines& headers, const TLines& body, bool crlf) {
  const char* eol = crlf ? "\r\n" : "\n";
  std::string out;
  for (const auto& h : headers) out.append(h).append(eol);
  // The separating empty line is always written, even with no headers; lines are joined as given,
  // without dot-stuffing.
  out.append(eol);
  for (const auto& b : body) out.append(b).append(eol);
  return out;
}

void Append(TLines& to, const TLines& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

}  // namespace quillet::ref
