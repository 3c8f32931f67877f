// Multi-part binary posts for fixtures: random payloads, yEnc-encoded with the
// reference encoder, cut into parts with the subjects real posters use
//   "name.bin" yEnc (3/7) 123456 bytes
//   [01/10] - "name.rar" yEnc (1/5)
// from a few authors, with Message-IDs unique per run. They are posted into
// INN (or any server) through TNntpClient, or stored straight into the test
// news server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet {

class TNntpClient;
class TTestNewsServer;

struct TFixturePostOptions {
  std::string group{};
  int files = 10;
  int minParts = 1, maxParts = 7;  // parts per file, chosen at random in this range
  std::size_t partSize = 4000;     // decoded bytes per part (the last part may be shorter)
  int lineLength = 128;
  std::uint32_t seed = 1;  // payloads, part counts and sizes follow from it
  std::string runId{};     // in every Message-ID; empty: made unique per process and call
  int firstFile = 0;       // number of the first file (names and Message-IDs), for posts made in batches
};

struct TFixturePart {
  int part = 0;  // 1-based
  std::string messageId;
  std::string subject;
  std::string text;          // the article: head, blank line, body, CR LF lines
  std::uint64_t number = 0;  // filled by PostToServer (test news server only)
};

struct TFixtureFile {
  std::string name;  // file name in the subject and the =ybegin line
  std::string from;
  std::string data;  // the decoded payload
  std::vector<TFixturePart> parts;
};

std::vector<TFixtureFile> BuildFixturePosts(const TFixturePostOptions& options);

// Posts every part with POST; false on the first refusal, with the reply in *error.
bool PostFixtures(TNntpClient& client, const std::vector<TFixtureFile>& files, std::string* error = nullptr);
// Stores every part in the test news server under the next numbers of the group.
void PostToServer(TTestNewsServer& server, const std::string& group, std::vector<TFixtureFile>& files);

// An NZB document (1.1 doctype, namespace) listing every file with the
// groups given and the message-ids of its parts; with fileGroups, file i
// names fileGroups[i] after the groups given.
std::string BuildFixtureNzb(const std::vector<std::string>& groups, const std::vector<TFixtureFile>& files,
                            const std::vector<std::string>& fileGroups = {});

// Decodes the yEnc data lines of an article text (what lies between "=ybegin"
// or "=ypart" and "=yend"); for checking a round trip in tests.
std::string DecodeYencBody(const std::string& articleText);

}  // namespace quillet
