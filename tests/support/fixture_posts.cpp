/*
 * Generates fixture files of seeded random bytes, each yEnc-encoded as one or more parts and
 * wrapped into complete CR LF articles with From, Newsgroups, Subject, Message-ID and Date
 * headers. BuildFixturePosts fills the TFixtureFile and TFixturePart records that the other
 * functions consume. PostFixtures sends each part's text through an NNTP client, PostToServer
 * stores it in the test server and records its article number, and BuildFixtureNzb lists the parts
 * by Message-ID. DecodeYencBody reverses one article's yEnc body so a test can compare it with the
 * file's data.
 */
#include "support/fixture_posts.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>

#include "support/encoders.h"
#include "support/nntp_client.h"
#include "support/test_news_server.h"

namespace quillet {

namespace {

constexpr const char* kAuthors[] = {"Binary Poster <poster@example.com>", "yenc@example.net (Yenc Fan)",
                                    "\"Joe Q. Public\" <joe@example.org>", "anon <anon@example.invalid>"};
constexpr const char* kStems[] = {"holiday", "Some file name", "backup", "ubuntu-24.04-desktop",
                                  "photos.2012"};
constexpr const char* kExtensions[] = {".bin", ".rar", ".jpg", ".iso", ".par2"};

// Seconds, process id and a per-process counter, so two calls in the same second in one process
// still differ.
std::string UniqueRunId() {
  static std::atomic<int> counter{0};
  return std::to_string(std::time(nullptr)) + "." + std::to_string(::getpid()) + "." +
         std::to_string(++counter);
}

std::string Padded(int value, int width) {
  char buf[16];
  // The * width pads with zeros: Padded(7, 3) gives "007".
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

std::string RfcDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

std::vector<TFixtureFile> BuildFixturePosts(const TFixturePostOptions& o) {
  const std::string runId = o.runId.empty() ? UniqueRunId() : o.runId;
  std::mt19937 rng(o.seed);
  // Bounds are repaired, not rejected: minParts below 1 becomes 1, and maxParts below minParts
  // becomes minParts.
  const int minParts = std::max(1, o.minParts), maxParts = std::max(minParts, o.maxParts);
  const std::size_t partSize = std::max<std::size_t>(1, o.partSize);
  // One date is taken per call and shared by every article it builds.
  const std::string date = RfcDate();
  std::vector<TFixtureFile> files;
  for (int f = o.firstFile; f < o.firstFile + o.files; ++f) {
    TFixtureFile file;
    // For each file, the part count, the last part's size and the payload seed are drawn from rng
    // in this order; changing the order or the number of draws changes every later file for the
    // same seed.
    const int total = std::uniform_int_distribution<int>(minParts, maxParts)(rng);
    // The last part is shorter than the others in most files.
    const std::size_t lastPart = std::uniform_int_distribution<std::size_t>(1, partSize)(rng);
    // Sizing the data as total - 1 full parts plus lastPart makes YencMultiPart, cut at the same
    // partSize, yield exactly total parts: total 3, partSize 4000 and lastPart 1500 give 9500
    // bytes in parts of 4000, 4000 and 1500.
    file.data = ref::RandomBytes((total - 1) * partSize + lastPart, static_cast<std::uint32_t>(rng()));
    file.name = std::string(kStems[f % std::size(kStems)]) + "." + Padded(f, 3) +
                kExtensions[f % std::size(kExtensions)];
    file.from = kAuthors[f % std::size(kAuthors)];
    std::vector<ref::TLines> bodies;
    // A single-part file uses the plain =ybegin/=yend form, without part= or =ypart.
    if (total == 1)
      bodies.push_back(ref::YencSinglePart(file.name, file.data, o.lineLength));
    else
      bodies = ref::YencMultiPart(file.name, file.data, partSize, o.lineLength);
    for (int p = 1; p <= total; ++p) {
      TFixturePart part;
      part.part = p;
      // runId, file number and part number together keep each Message-ID distinct; firstFile lets
      // separate batches avoid clashes.
      part.messageId = "<qf." + runId + "." + std::to_string(f) + "." + std::to_string(p) + "@quillet.test>";
      // Two subject styles, as posters write them.
      if (f % 2 == 0)
        part.subject = "\"" + file.name + "\" yEnc (" + std::to_string(p) + "/" + std::to_string(total) +
                       ") " + std::to_string(file.data.size()) + " bytes";
      else
        part.subject = "[" + Padded(f + 1, 2) + "/" + Padded(o.firstFile + o.files, 2) + "] - \"" + file.name +
                       "\" yEnc (" + std::to_string(p) + "/" + std::to_string(total) + ")";
      // bodies[p - 1] is the yEnc block for the 1-based part p.
      part.text = ref::Article({"From: " + file.from, "Newsgroups: " + o.group, "Subject: " + part.subject,
                                "Message-ID: " + part.messageId, "Date: " + date},
                               bodies[static_cast<std::size_t>(p - 1)]);
      file.parts.push_back(std::move(part));
    }
    files.push_back(std::move(file));
  }
  return files;
}

bool PostFixtures(TNntpClient& client, const std::vector<TFixtureFile>& files, std::string* error) {
  for (const auto& file : files)
    for (const auto& part : file.parts) {
      // Parts are posted in order; the first failure stops the loop and leaves earlier accepted
      // parts on the server.
      TNntpReply r = client.Post(part.text);
      // 240 is the NNTP reply for an accepted post; any other code, including a negative one,
      // counts as a refusal.
      if (r.code != 240) {
        if (error)
          *error = part.messageId + ": " + (r.code < 0 ? "no reply (" + client.LastError() + ")" : r.line);
        return false;
      }
    }
  return true;
}

void PostToServer(TTestNewsServer& server, const std::string& group, std::vector<TFixtureFile>& files) {
  for (auto& file : files)
    for (auto& part : file.parts) part.number = server.AddArticle(group, part.text);
}

std::string DecodeYencBody(const std::string& text) {
  std::string out;
  bool inData = false;
  // The body starts after the first empty CR LF line; without one the whole text is scanned, and
  // header lines are passed over because no =ybegin has been seen yet.
  std::size_t pos = text.find("\r\n\r\n");
  pos = pos == std::string::npos ? 0 : pos + 4;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // Lines are split at LF and a trailing CR is dropped, so LF-only text decodes too.
    std::size_t stop = end > pos && text[end - 1] == '\r' ? end - 1 : end;
    std::string_view line(text.data() + pos, stop - pos);
    pos = end + 1;
    if (line.starts_with("=ybegin")) {
      // After a multi-part =ybegin the data starts only after =ypart; after a single-part one it
      // starts on the next line.
      inData = line.find(" part=") == std::string_view::npos;  // multi-part: data after =ypart
      continue;
    }
    if (line.starts_with("=ypart")) {
      inData = true;
      continue;
    }
    // Decoding ends at the first =yend, so only one block per text is read.
    if (line.starts_with("=yend")) break;
    if (!inData) continue;
    for (std::size_t i = 0; i < line.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      // An escape pair is undone by subtracting 64 from the second character before the 42 shift;
      // a "=" that ends a line is decoded as an ordinary character.
      if (c == '=' && i + 1 < line.size()) c = static_cast<unsigned char>(line[++i] - 64);
      out += static_cast<char>(static_cast<unsigned char>(c - 42));
    }
  }
  return out;
}

namespace {
std::string XmlEscape(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      default:
        r += c;
    }
  }
  return r;
}
}  // namespace

std::string BuildFixtureNzb(const std::vector<std::string>& groups, const std::vector<TFixtureFile>& files,
                            const std::vector<std::string>& fileGroups) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" \"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const TFixtureFile& f = files[i];
    if (f.parts.empty()) continue;
    // Every file gets the same fixed date attribute; the subject is that of its first part.
    out += " <file poster=\"" + XmlEscape(f.from) + "\" date=\"1355314812\" subject=\"" +
           XmlEscape(f.parts.front().subject) + "\">\n  <groups>";
    for (const auto& g : groups) out += "<group>" + XmlEscape(g) + "</group>";
    // fileGroups[i] adds one group to file i only; files past the end of fileGroups get only the
    // shared groups.
    if (i < fileGroups.size()) out += "<group>" + XmlEscape(fileGroups[i]) + "</group>";
    out += "</groups>\n  <segments>\n";
    for (const auto& p : f.parts) {
      // The segment text is the Message-ID without its angle brackets; bytes is the size of the
      // whole article, headers included.
      const std::string id = p.messageId.substr(1, p.messageId.size() - 2);
      out += "   <segment bytes=\"" + std::to_string(p.text.size()) + "\" number=\"" + std::to_string(p.part) +
             "\">" + XmlEscape(id) + "</segment>\n";
    }
    out += "  </segments>\n </file>\n";
  }
  out += "</nzb>\n";
  return out;
}

}  // namespace quillet
