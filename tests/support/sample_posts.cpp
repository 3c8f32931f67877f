/*
 * Builds the sample posts from generated BMP pictures and seeded random bytes, encoded by the
 * reference encoders. TBuilder turns each encoded body into one article with a run-tagged
 * Message-ID and subject. BuildSamplePosts picks or makes a run id, then adds seven posts in a
 * fixed order. fileNo, and so each Message-ID, depends on that order. The incomplete post keeps
 * its skipped part in unposted rather than in file.parts. MakeBmp writes a 54-byte header followed
 * by 24-bit pixel rows padded to four bytes.
 */
#include "support/sample_posts.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include "support/encoders.h"

namespace quillet {

namespace {

// The time, the process id and a counter bumped on every call together make the id differ between
// calls in one process and between processes running at once.
std::string UniqueRunId() {
  static std::atomic<int> counter{0};
  return "s" + std::to_string(std::time(nullptr)) + "." + std::to_string(::getpid()) + "." +
         std::to_string(++counter);
}

// Appends the low `bytes` bytes of v, least significant first; e.g. v=54 with bytes=4 appends 36
// 00 00 00 in hex.
void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Gathers the posts of one run; fileNo counts the posts added so far and goes into every
// Message-ID of the next one.
struct TBuilder {
  std::string runId;
  std::vector<TSamplePost> posts;
  int fileNo = 0;

  // One post per body; subjects "name (p/total)" or, for one part, with no counter.
  void Add(const std::string& group, const std::string& kind, const std::string& name, const std::string& data,
           const std::string& from, const std::vector<ref::TLines>& bodies, const std::vector<ref::TLines>& heads,
           int skipPart = 0) {
    // Any nonzero skipPart marks the post incomplete; the part with that number is still built but
    // goes to unposted instead of file.parts.
    TSamplePost post;
    post.group = group;
    post.kind = kind;
    post.file.name = name;
    post.file.from = from;
    post.file.data = data;
    post.announcedParts = static_cast<int>(bodies.size());
    post.complete = skipPart == 0;
    const int total = static_cast<int>(bodies.size());
    for (int p = 1; p <= total; ++p) {
      TFixturePart part;
      part.part = p;
      part.messageId = "<qs." + runId + "." + std::to_string(fileNo) + "." + std::to_string(p) + "@quillet.test>";
      part.subject = "[" + runId + "] " + name;
      // yEnc and incomplete posts quote the name and add "yEnc" to the subject; the other kinds
      // keep the bare name.
      if (kind.starts_with("yenc") || kind == "incomplete") part.subject = "[" + runId + "] \"" + name + "\" yEnc";
      if (total > 1) part.subject += " (" + std::to_string(p) + "/" + std::to_string(total) + ")";
      ref::TLines head = {"From: " + from, "Newsgroups: " + group, "Subject: " + part.subject,
                          "Message-ID: " + part.messageId, "Date: Wed, 12 Dec 2012 11:00:12 +0000"};
      // When heads is given it must hold one extra header block per body, because it is indexed by
      // part number.
      if (!heads.empty()) ref::Append(head, heads[static_cast<size_t>(p - 1)]);
      part.text = ref::Article(head, bodies[static_cast<size_t>(p - 1)]);
      (p == skipPart ? post.unposted : post.file.parts).push_back(std::move(part));
    }
    posts.push_back(std::move(post));
    ++fileNo;
  }
};

// Cuts the lines of one encoded block into n bodies of about equal length.
std::vector<ref::TLines> Split(const ref::TLines& lines, int n) {
  // per is the line count divided by n, rounded up; e.g. 10 lines into 3 bodies gives per 4, so
  // bodies of 4, 4 and 2 lines. An empty block yields n empty bodies and never divides.
  std::vector<ref::TLines> out(static_cast<size_t>(n));
  const size_t per = (lines.size() + static_cast<size_t>(n) - 1) / static_cast<size_t>(n);
  for (size_t i = 0; i < lines.size(); ++i) out[std::min(i / per, out.size() - 1)].push_back(lines[i]);
  return out;
}

}  // namespace

std::string MakeBmp(int width, int height, uint32_t seed) {
  // Each row takes three bytes per pixel, rounded up to a multiple of four; e.g. width 96 gives
  // 288 bytes, and width 10 gives 30 rounded up to 32.
  const uint32_t rowBytes = static_cast<uint32_t>((width * 3 + 3) & ~3);
  const uint32_t pixelBytes = rowBytes * static_cast<uint32_t>(height);
  std::string out = "BM";
  // The file size is the 54-byte header plus the pixel data, followed by a reserved zero and the
  // offset at which the pixels start.
  PutLe(out, 54 + pixelBytes, 4);
  PutLe(out, 0, 4);
  PutLe(out, 54, 4);
  // The info header: its own size, width, height, one plane, 24 bits per pixel, no compression,
  // image size, horizontal and vertical resolution, and zero palette counts.
  PutLe(out, 40, 4);
  PutLe(out, static_cast<uint32_t>(width), 4);
  PutLe(out, static_cast<uint32_t>(height), 4);
  PutLe(out, 1, 2);
  PutLe(out, 24, 2);
  PutLe(out, 0, 4);
  PutLe(out, pixelBytes, 4);
  PutLe(out, 2835, 4);
  PutLe(out, 2835, 4);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  // One noise byte per pixel; its low five bits perturb blue and green, while red is a diagonal
  // gradient shifted by seed % 64.
  const std::string noise = ref::RandomBytes(static_cast<size_t>(width * height), seed);
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      const auto n = static_cast<unsigned char>(noise[static_cast<size_t>(y * width + x)]) & 0x1F;
      row.push_back(static_cast<char>((x * 255 / std::max(1, width - 1)) ^ n));         // blue
      row.push_back(static_cast<char>((y * 255 / std::max(1, height - 1)) ^ n));        // green
      row.push_back(static_cast<char>(((x + y) * 127 / std::max(1, width + height)) + static_cast<int>(seed % 64)));
    }
    // Pads the row with zero bytes up to rowBytes.
    row.resize(rowBytes, '\0');
    out += row;
  }
  return out;
}

std::vector<TSamplePost> BuildSamplePosts(const std::string& groupA, const std::string& groupB,
                                          const std::string& runId, size_t partSize) {
  TBuilder b;
  // An empty runId gets a fresh one, so repeated calls differ in Message-IDs and subjects.
  b.runId = runId.empty() ? UniqueRunId() : runId;
  const std::string poster = "Sample Poster <samples@quillet.test>";

  const std::string sunset = MakeBmp(96, 64, 7);
  b.Add(groupA, "yenc-picture", "sunset.bmp", sunset, poster, {ref::YencSinglePart("sunset.bmp", sunset)}, {});

  // Two and a third parts' worth of bytes, so the last part is shorter than the others.
  const std::string archive = ref::RandomBytes(partSize * 2 + partSize / 3, 11);
  b.Add(groupA, "yenc-archive", "holiday.7z", archive, poster, ref::YencMultiPart("holiday.7z", archive, partSize),
        {});

  const std::string broken = ref::RandomBytes(partSize * 3, 13);
  // With skipPart 2, the middle of the three parts stays unposted.
  b.Add(groupA, "incomplete", "broken.rar", broken, poster, ref::YencMultiPart("broken.rar", broken, partSize), {},
        2);

  const std::string harbour = MakeBmp(80, 80, 17);
  b.Add(groupA, "yenc-picture", "harbour.bmp", harbour, "Other Poster <other@quillet.test>",
        {ref::YencSinglePart("harbour.bmp", harbour)}, {});

  const std::string notes = ref::RandomBytes(partSize + partSize / 2, 19);
  // The UU encoder yields one list of lines, and Split cuts it into two article bodies.
  b.Add(groupB, "uu", "notes.pdf", notes, poster, Split(ref::UuEncode("notes.pdf", notes), 2), {});

  const std::string tool = ref::RandomBytes(partSize / 2 + 123, 23);
  b.Add(groupB, "xx", "tool.exe", tool, poster, {ref::XxEncode("tool.exe", tool)}, {});

  // The MIME boundary carries the run id, so it differs from run to run.
  const std::string boundary = "=_quillet_" + b.runId;
  const std::string attached = MakeBmp(48, 40, 29);
  b.Add(groupB, "mime", "garden.bmp", attached, poster,
        {ref::MimeBody(boundary, {{"image/bmp", "garden.bmp", attached}}, "A picture from the garden.")},
        {ref::MimeHeaders(boundary)});
  return b.posts;
}

}  // namespace quillet
