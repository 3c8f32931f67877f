// The sample posts of the demo and of the end-to-end download tests: the
// kinds of binary post a downloader meets, spread over two groups.
//   group A: a single-part picture in yEnc (a real BMP), an archive in three
//            yEnc parts, an incomplete post (part 2 of 3 never posted), and a
//            second picture in yEnc;
//   group B: a file UUencoded over two articles, an XXencoded file, a MIME
//            message with a base64 picture attachment.
// Message-IDs and subjects carry a run id, so posts of different runs never
// collide on a shared server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixture_posts.h"

namespace quillet {

struct TSamplePost {
  std::string group;
  std::string kind;        // "yenc-picture", "yenc-archive", "uu", "xx", "mime", "incomplete"
  TFixtureFile file;       // parts actually posted (the incomplete post lacks one)
  std::vector<TFixturePart> unposted;  // the parts it lacks, as they would have been posted
  int announcedParts = 0;  // the total its subjects announce
  bool complete = true;
};

// runId empty: unique per process and call. partSize: decoded bytes per part
// of the multi-part posts.
std::vector<TSamplePost> BuildSamplePosts(const std::string& groupA, const std::string& groupB,
                                          const std::string& runId = {}, std::size_t partSize = 24000);

// A small valid BMP picture (24-bit, a colour gradient with a seed-made pattern).
std::string MakeBmp(int width, int height, std::uint32_t seed);

}  // namespace quillet
