/*
 * Checks that ReadArticleData, the bulk reader of an article body, gives exactly the same Outcome
 * as a plain read with one GetLine per line. Each article is fed through a LineBuffer whose reader
 * hands out pieces of chosen sizes, so line ends, dots and the terminator land on every read
 * border. Collector receives ReadArticleData's callbacks and rebuilds what the message file would
 * get. The last test checks that CleanLinesLength returns the same length and line count at every
 * scan level as at the scalar level.
 */
#include "engine/article_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quillet {
namespace {

// Hands out the input in the given piece sizes (the last one repeats), then
// reports the end of the stream.
struct PieceReader {
  std::string data;
  std::vector<size_t> sizes;
  size_t pos = 0;
  size_t piece = 0;
  // Returns 0 once all data is handed out. With no sizes, a read takes everything that fits in
  // size. With sizes {5, 100} on 12 bytes, the reads give 5 bytes, then min(100, 7) = 7 bytes,
  // then 0.
  static int Read(void* self, char* buf, int size) {
    auto* r = static_cast<PieceReader*>(self);
    if (r->pos >= r->data.size()) return 0;
    const size_t want = r->sizes.empty() ? r->data.size() : r->sizes[std::min(r->piece, r->sizes.size() - 1)];
    ++r->piece;
    const size_t n = std::min({want, r->data.size() - r->pos, static_cast<size_t>(size)});
    r->data.copy(buf, n, r->pos);
    r->pos += n;
    return static_cast<int>(n);
  }
};

// Defaults to failed, so a reader that never sets the end counts as a failure. The defaulted
// operator== compares every field, so any difference in storage, accounting or progress fails the
// test.
struct Outcome {
  TArticleDataEnd end = TArticleDataEnd::failed;
  std::string stored;  // what the message file gets: lines with CR LF
  int64_t bytes = 0;   // bytes accounted
  int64_t lines = 0;   // lines accounted (the terminating one included)
  int64_t progress = 0;
  std::string next;  // the line after the article, if any
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "end=" << static_cast<int>(o.end) << " bytes=" << o.bytes << " lines=" << o.lines
            << " progress=" << o.progress << " stored=" << o.stored.size() << " bytes, next=\"" << o.next << "\"";
}

// Only after a complete article: reads one more line to prove the reader stopped right after the
// terminator and left the next response line ("222 next") unread.
void ReadNext(LineBuffer& in, Outcome& o) {
  if (o.end == TArticleDataEnd::complete && in.GetLine()) o.next = std::string(in.LineView());
}

// The line path the bulk path must match: one GetLine per line.
Outcome LineByLine(const std::string& input) {
  PieceReader reader{input, {}};
  LineBuffer in(&PieceReader::Read, &reader);
  Outcome o;
  bool inHeader = true;
  for (;;) {
    // The stream ended before a "." line: the article is failed, and the counts so far are kept
    // for the comparison.
    if (!in.GetLine()) {
      o.end = TArticleDataEnd::failed;
      return o;
    }
    o.bytes += in.LineBytes();
    ++o.lines;
    std::string_view line = in.LineView();
    // The terminator counts in bytes and lines, but is neither stored nor counted as progress.
    if (line == ".") break;
    // Undoes dot-stuffing only: ".." becomes ".", "..." becomes "..", and ".x" stays as it is.
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    if (inHeader && line.empty()) inHeader = false;
    // Every stored line ends in CR LF, even one that arrived with a bare LF. The empty line that
    // ends the header is stored as "\r\n", which matches Collector::HeaderEnd.
    o.stored.append(line).append("\r\n");
    ++o.progress;
  }
  o.end = TArticleDataEnd::complete;
  ReadNext(in, o);
  return o;
}

// The callback object ReadArticleData drives. It checks call order: no header line after
// HeaderEnd, and each BodyRun comes after the header and ends in CR LF.
struct Collector {
  LineBuffer& in;
  Outcome o;
  bool headerEnded = false;
  bool ReadLine() { return in.GetLine(); }
  // Never asks the reader to stop early.
  bool EndedEarly(uint32_t) { return false; }
  void Account(int64_t bytes, int64_t lines) {
    o.bytes += bytes;
    o.lines += lines;
  }
  void Progress(int64_t lines) { o.progress += lines; }
  void HeaderLine(std::string_view line) {
    EXPECT_FALSE(headerEnded);
    o.stored.append(line).append("\r\n");
  }
  void HeaderEnd() {
    headerEnded = true;
    o.stored.append("\r\n");
  }
  void BodyLine(std::string_view line) { o.stored.append(line).append("\r\n"); }
  // A block of whole body lines already in stored form, appended as it is.
  void BodyRun(std::string_view bytes) {
    EXPECT_TRUE(headerEnded);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    o.stored.append(bytes);
  }
};

// The same reader and the same Outcome as LineByLine, but driven through ReadArticleData. recvSize
// shrinks the LineBuffer's receive buffer for one of the checks.
Outcome InBulk(const std::string& input, std::vector<size_t> sizes, int recvSize = LineBuffer::kDefaultRecvSize) {
  PieceReader reader{input, std::move(sizes)};
  LineBuffer in(&PieceReader::Read, &reader, recvSize);
  Collector c{in, {}, false};
  c.o.end = ReadArticleData(in, c);
  ReadNext(in, c.o);
  return c.o;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Body lines of every length from 0 to 140, many starting with "." or "..",
// so that line starts, dots and CR LF pairs fall on every offset of a block.
std::string ShiftingBody() {
  std::string body;
  for (int len = 0; len <= 140; ++len) {
    std::string line(static_cast<size_t>(len), static_cast<char>('a' + len % 26));
    // Both rules can apply to one line: length 16 gives 16 % 3 == 1 and 16 % 7 == 2, so that line
    // starts with "...".
    if (len % 3 == 1) line.insert(0, "..");
    if (len % 7 == 2) line.insert(0, ".");
    body += line + "\r\n";
  }
  return body;
}

// True if a '\n' lies within 70 bytes on either side of k. When none is found, find returns npos,
// which is never below k + 70.
bool NearLineEnd(const std::string& s, size_t k) {
  const size_t from = k > 70 ? k - 70 : 0;
  return s.find('\n', from) < k + 70;
}

// The "..Dotted" line checks that undotting also applies to header lines.
const std::string kHeader = "Subject: test\r\nLines: 12\r\n..Dotted: header\r\n\r\n";

struct Case {
  const char* name;
  std::string article;
};

// The last three articles end without a complete "." line, so both paths must report failed with
// the same counts.
std::vector<Case> Articles() {
  const std::string yenc = "=ybegin line=128 size=1000 name=a.bin\r\n" + Repeat(std::string(128, 'y') + "\r\n", 5) +
                           "..starts with a dot\r\n" + std::string(128, 'z') + "\r\n=yend size=1000\r\n";
  return {
      {"plain", kHeader + yenc + ".\r\n222 next\r\n"},
      {"empty body", kHeader + ".\r\n222 next\r\n"},
      {"empty lines in the body", kHeader + "\r\n\r\nx\r\n\r\n.\r\n222 next\r\n"},
      {"dots at every offset", kHeader + Repeat(ShiftingBody(), 2) + ".\r\n222 next\r\n"},
      {"single dot kept, double undone", kHeader + ".x\r\n..\r\n...\r\n.\r\n222 next\r\n"},
      {"bare LF lines", kHeader + "abc\ndef\r\n.x\n..y\n" + std::string(70, 'q') + "\n.\n222 next\r\n"},
      {"stray CRs", kHeader + "ab\rcd\r\nef\r\r\n\rgh\r\n" + std::string(63, 'c') + "\r\r\n.\r\r\n222 next\r\n"},
      {"CR at a block end", kHeader + std::string(200, 'p') + "\r" + std::string(64, 'p') + "\r\n.\r\n222 next\r\n"},
      {"long lines",
       kHeader + std::string(16381, 'k') + "\r\n" + std::string(16382, 'l') + "\r\n" + std::string(20000, 'm') +
           "\r\n" + ".." + std::string(16380, 'n') + "\r\n.\r\n222 next\r\n"},
      {"dropped mid-article", kHeader + yenc.substr(0, 300)},
      {"dropped in the terminator", kHeader + yenc + ".\r"},
      {"dropped before the terminator", kHeader + yenc + "\r\n"},
  };
}

TEST(ArticleDataTest, EverySplitMatchesTheLinePath) {
  for (const Case& c : Articles()) {
    const Outcome want = LineByLine(c.article);
    ASSERT_EQ(InBulk(c.article, {}), want) << c.name;
    // Two pieces, split at every byte (the terminator "\r\n.\r\n" included);
    // in the long lines, only near their ends and at every 61st byte.
    for (size_t k = 1; k < c.article.size(); ++k) {
      // Only the "long lines" article exceeds 25000 bytes. For it, splits are tried near line ends
      // and at every 61st byte only.
      if (c.article.size() > 25000 && k % 61 != 0 && !NearLineEnd(c.article, k)) continue;
      // The first read gives k bytes and the second gives the rest.
      ASSERT_EQ(InBulk(c.article, {k, c.article.size()}), want) << c.name << ", split at " << k;
    }
    // The last size repeats, so every read gives one byte.
    EXPECT_EQ(InBulk(c.article, {1}), want) << c.name << ", one byte per read";
    // A 100-byte receive buffer is far shorter than the long lines, so these must span many
    // refills.
    EXPECT_EQ(InBulk(c.article, {}, 100), want) << c.name << ", small receive buffer";
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
      std::vector<size_t> sizes;
      for (int i = 0; i < 64; ++i) sizes.push_back(std::uniform_int_distribution<size_t>(1, 300)(rng));
      ASSERT_EQ(InBulk(c.article, sizes), want) << c.name << ", random pieces, round " << round;
    }
  }
}

TEST(ArticleDataTest, RandomArticlesMatchTheLinePath) {
  // Bodies from an alphabet rich in line ends and dots.
  std::mt19937 rng(99);
  const char alphabet[] = {'a', 'b', '.', '.', '\r', '\n', '='};
  for (int round = 0; round < 300; ++round) {
    std::string body;
    const auto size = std::uniform_int_distribution<size_t>(0, 3000)(rng);
    for (size_t i = 0; i < size; ++i) {
      // Picks 0 to 6 take a character from the alphabet, where the dot is twice as likely. Picks 7
      // to 37 give 'x' and picks 38 to 40 give "\r\n".
      const int pick = std::uniform_int_distribution<int>(0, 40)(rng);
      if (pick < static_cast<int>(sizeof alphabet)) {
        body += alphabet[pick];
      } else if (pick < 38) {
        body += 'x';
      } else {
        body += "\r\n";
      }
    }
    const std::string article = kHeader + body + "\r\n.\r\n222 next\r\n";
    const Outcome want = LineByLine(article);
    // k lies between 1 and size - 1, so both pieces are non-empty.
    const size_t k = std::uniform_int_distribution<size_t>(1, article.size() - 1)(rng);
    ASSERT_EQ(InBulk(article, {}), want) << "round " << round;
    ASSERT_EQ(InBulk(article, {k, article.size()}), want) << "round " << round << ", split at " << k;
  }
}

TEST(ArticleDataTest, EveryScanLevelFindsTheSameRun) {
  std::mt19937 rng(3);
  const char alphabet[] = {'a', '.', '\r', '\n'};
  for (int round = 0; round < 2000; ++round) {
    std::string data;
    // Mostly clean CR LF lines, with a fault now and then.
    const int lines = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < lines; ++i) {
      data += std::string(std::uniform_int_distribution<size_t>(0, 150)(rng), 'x');
      // About one line in 31 gets an extra 'a', '.', '\r' or '\n' just before its CR LF.
      if (std::uniform_int_distribution<int>(0, 30)(rng) == 0) {
        data += alphabet[std::uniform_int_distribution<int>(0, 3)(rng)];
      }
      data += "\r\n";
    }
    int64_t want = 0;
    // The scalar level is the reference. The automatic level is compared too, so the level chosen
    // at run time must agree with it.
    const size_t wantLength = CleanLinesLength(data.data(), data.size(), want, TLineScanLevel::scalar);
    for (TLineScanLevel level : {TLineScanLevel::automatic, TLineScanLevel::sse2, TLineScanLevel::avx2,
                                 TLineScanLevel::avx512}) {
      if (!LineScanLevelSupported(level)) continue;
      int64_t got = 0;
      ASSERT_EQ(CleanLinesLength(data.data(), data.size(), got, level), wantLength)
          << "round " << round << ", level " << static_cast<int>(level);
      ASSERT_EQ(got, want) << "round " << round << ", level " << static_cast<int>(level);
    }
  }
}

}  // namespace
}  // namespace quillet
