/*
 * Checks LineBuffer, which pulls bytes through a read callback and hands them out as lines,
 * against a byte-by-byte model of its rules. ChunkReader plays the callback with a scripted list
 * of chunks. Split wires it to a fresh LineBuffer, ReadAll drains every line, and Reference
 * computes what those lines must be. Table cases, long lines and 200 random inputs with random
 * chunking are compared this way, and a last test covers end of stream, Reset and the receive
 * counters.
 */
#include "engine/line_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quillet {
namespace {

// Hands out the given chunks one per refill, then reports the end.
struct ChunkReader {
  std::vector<std::string> chunks;
  size_t next = 0;
  int calls = 0;
  // Matches the callback the LineBuffer constructor takes: self is the ChunkReader, and the result
  // is the number of bytes copied, or 0 once every chunk is used up. A chunk longer than size is
  // handed out over several calls; a 10-byte chunk with size 3 takes calls of 3, 3, 3 and 1 bytes,
  // and next advances only when the chunk is empty.
  static int Read(void* self, char* buf, int size) {
    auto* r = static_cast<ChunkReader*>(self);
    // Counted before the end check so the call that returns 0 counts too; the end-of-stream test
    // relies on this to prove no further refill happens.
    ++r->calls;
    if (r->next >= r->chunks.size()) return 0;
    std::string& c = r->chunks[r->next];
    const int n = std::min<int>(size, static_cast<int>(c.size()));
    c.copy(buf, static_cast<size_t>(n));
    c.erase(0, static_cast<size_t>(n));
    if (c.empty()) ++r->next;
    return n;
  }
};

struct Got {
  std::string text;
  int bytes;
  bool hadCR;
  bool operator==(const Got&) const = default;
};

std::vector<Got> ReadAll(LineBuffer& lb) {
  std::vector<Got> out;
  while (lb.GetLine()) {
    // Line() must be NUL-terminated at LineLength, so the C string and the counted length agree
    // for every line.
    EXPECT_EQ(static_cast<size_t>(lb.LineLength()), std::strlen(lb.Line()));
    out.push_back({std::string(lb.LineView()), lb.LineBytes(), lb.HadCR()});
  }
  return out;
}

// The line rules byte by byte: at most 16383 bytes per line, CRs dropped, a
// trailing piece without LF is not a line.
std::vector<Got> Reference(const std::string& in) {
  std::vector<Got> out;
  Got cur{"", 0, false};
  for (char c : in) {
    // bytes counts every input byte of the line, LF and CRs included, so "200 hello\r\n" gives 11
    // bytes for 9 text characters.
    ++cur.bytes;
    if (c == '\n') {
      out.push_back(cur);
      cur = {"", 0, false};
      continue;
    }
    if (c == '\r') {
      cur.hadCR = true;
    } else {
      cur.text += c;
    }
    // A line that reaches kLineSize - 1 bytes without an LF is emitted as it stands, and the
    // following bytes start a new line.
    if (cur.bytes == LineBuffer::kLineSize - 1) {
      out.push_back(cur);
      cur = {"", 0, false};
    }
  }
  return out;
}

std::vector<Got> Split(const std::vector<std::string>& chunks, int recvSize = LineBuffer::kDefaultRecvSize) {
  ChunkReader reader{chunks};
  LineBuffer lb(&ChunkReader::Read, &reader, recvSize);
  return ReadAll(lb);
}

TEST(LineBufferTest, SplitsLinesAsDescribed) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<Got> lines;
  };
  const std::array cases = {
      Case{"crlf", {"200 hello\r\n.\r\n"}, {{"200 hello", 11, true}, {".", 3, true}}},
      Case{"lf only", {"a\nbc\n"}, {{"a", 2, false}, {"bc", 3, false}}},
      Case{"empty lines", {"\r\n\n"}, {{"", 2, true}, {"", 1, false}}},
      Case{"cr inside is dropped", {"a\rb\r\n"}, {{"ab", 5, true}}},
      Case{"across refills", {"ab", "c\r", "\nd", "\n"}, {{"abc", 5, true}, {"d", 2, false}}},
      Case{"piece without lf is not a line", {"x\ny"}, {{"x", 2, false}}},
      Case{"dot stuffed", {"..x\r\n"}, {{"..x", 5, true}}},
  };
  for (const auto& [name, chunks, lines] : cases) {
    EXPECT_EQ(Split(chunks), lines) << name;
    // A 3-byte receive buffer forces every case to be assembled across many refills, so the result
    // must not depend on how the bytes arrive.
    EXPECT_EQ(Split(chunks, 3), lines) << name << " (small receive buffer)";
  }
}

TEST(LineBufferTest, LongLineIsCutAt16383BytesAndTheRestIsTheNextLine) {
  const std::string in = std::string(20000, 'x') + "\r\n";
  // 20000 x's then CRLF: the first line is cut at 16383 bytes with no CR seen, and the remaining
  // 3617 x's plus CR and LF make a second line of 3619 bytes with HadCR set.
  for (int recvSize : {LineBuffer::kDefaultRecvSize, 16384, 4096, 7}) {
    const auto got = Split({in}, recvSize);
    ASSERT_EQ(got.size(), 2u) << recvSize;
    EXPECT_EQ(got[0], (Got{std::string(16383, 'x'), 16383, false})) << recvSize;
    EXPECT_EQ(got[1], (Got{std::string(20000 - 16383, 'x'), 20000 - 16383 + 2, true})) << recvSize;
  }
  // CRs count against the 16383 bytes but are not delivered.
  std::string crs;
  while (crs.size() < 20000) crs += "ab\r";
  // The loop appended "ab\r" 6667 times (20001 bytes); the first 16383 bytes hold 5461 whole
  // triples, so 5461 CRs are dropped and 10922 characters are delivered.
  crs += "\n";
  const auto got = Split({crs});
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, 16383);
  EXPECT_EQ(got[0].text.size(), 16383u - 16383u / 3);
  EXPECT_EQ(got, Reference(crs));
}

TEST(LineBufferTest, MatchesTheByteRulesForAnyChunking) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    std::string in;
    const int pieces = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 0; i < pieces; ++i) {
      switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0:
          in += "\r\n";
          break;
        case 1:
          in += '\n';
          break;
        case 2:
          in += '\r';
          break;
        // Runs of 16000 to 17000 bytes sit around the 16383-byte limit, so cuts land inside them,
        // just after them and next to CRs or LFs.
        case 3:
          in += std::string(std::uniform_int_distribution<int>(16000, 17000)(rng), 'L');
          break;
        default:
          in += std::string(std::uniform_int_distribution<int>(0, 200)(rng), 'a' + i % 26);
      }
    }
    std::vector<std::string> chunks;
    for (size_t pos = 0; pos < in.size();) {
      // Chunks of up to 30000 bytes can exceed either receive size, so one chunk spreads over
      // several refills as well as one line over several chunks.
      const size_t n = std::uniform_int_distribution<size_t>(1, 30000)(rng);
      chunks.push_back(in.substr(pos, n));
      pos += n;
    }
    const int recvSize = round % 2 ? LineBuffer::kDefaultRecvSize : 5000;
    ASSERT_EQ(Split(chunks, recvSize), Reference(in)) << "round " << round;
  }
}

TEST(LineBufferTest, EndOfStreamStaysUntilResetAndCountersFollowTheRefills) {
  ChunkReader reader{{"one\r\ntw", "o\r\npart"}};
  LineBuffer lb(&ChunkReader::Read, &reader, 1024);
  ASSERT_TRUE(lb.GetLine());
  EXPECT_STREQ(lb.Line(), "one");
  // The first chunk, "one\r\ntw", is 7 bytes; the second line needs the second 7-byte chunk, so
  // after ClearRecvCount the count is 7 again while the total reaches 14.
  EXPECT_EQ(lb.RecvTotal(), 7);
  EXPECT_EQ(lb.RecvCount(), 7);
  lb.ClearRecvCount();
  ASSERT_TRUE(lb.GetLine());
  EXPECT_STREQ(lb.Line(), "two");
  EXPECT_EQ(lb.RecvCount(), 7);
  EXPECT_EQ(lb.RecvTotal(), 14);
  EXPECT_FALSE(lb.GetLine());  // "part" never ends
  // A failed GetLine leaves Line() empty rather than holding the unfinished "part".
  EXPECT_STREQ(lb.Line(), "");
  EXPECT_TRUE(lb.EndOfStream());
  const int calls = reader.calls;
  EXPECT_FALSE(lb.GetLine());
  EXPECT_EQ(reader.calls, calls) << "no refill after the end of the stream";

  // The reader is rewound with new data, yet only Reset lets GetLine read again; SetTimedOut just
  // before shows that Reset clears that flag too.
  reader.chunks = {"again\n"};
  reader.next = 0;
  lb.SetTimedOut();
  lb.Reset();
  EXPECT_FALSE(lb.EndOfStream());
  EXPECT_FALSE(lb.TimedOut());
  EXPECT_EQ(lb.RecvTotal(), 0);
  ASSERT_TRUE(lb.GetLine());
  EXPECT_STREQ(lb.Line(), "again");
}

}  // namespace
}  // namespace quillet
