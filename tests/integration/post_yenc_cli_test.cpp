// quillet-cli postfile --encoding yenc against INN 2: files whose last part
// ends on an escaped byte, on a line end and on a part end, an empty file and
// a name with spaces are posted in yEnc parts; each part read back carries
// the sizes and CRCs of its bytes, and the files come back byte for byte
// through the project's decoder and through headers, pick and download.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "integration/post_cli_fixture.h"
#include "support/encoders.h"
#include "support/inn_env.h"
#include "support/nntp_client.h"
#include "support/temp_dir.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

using test::TResult;
using test::Unique;

class PostYencCliTest : public test::PostCliTest {};

std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// The value of "name=" in a yEnc header line ("" when absent).
std::string Field(const std::string& line, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("(^| )" + name + "=([^ ]*)"))) return "";
  return m[2];
}

// Random bytes with every byte that would need an escape replaced: the data
// fill whole lines of 128 characters.
std::string UnescapedBytes(size_t n, uint32_t seed) {
  std::string s = ref::RandomBytes(n, seed);
  for (char& c : s) {
    const auto e = static_cast<unsigned char>(static_cast<unsigned char>(c) + 42);
    if (e == 0 || e == '\n' || e == '\r' || e == '=' || e == '\t' || e == ' ' || e == '.') c = 'a';
  }
  return s;
}

TEST_F(PostYencCliTest, FilesPostedInYencPartsComeBackByteForByte) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  Configure("127.0.0.1:" + std::to_string(inn.readerPort), "quillet.test.post");
  constexpr size_t kPart = 30 * 45;  // --lpp 30
  // Names in lower case: the decoder writes names in lower case.
  const std::map<std::string, std::string> files = {
      {"escaped-end.bin", ref::RandomBytes(2 * kPart + 300, 51) + static_cast<char>(214)},
      {"line-end.bin", UnescapedBytes(kPart + 10 * 128, 52)},
      {"part-end.bin", ref::RandomBytes(3 * kPart, 53)},
      {"empty.bin", ""},
      {"holiday pictures 2026.zip", ref::RandomBytes(5000, 54)},
  };
  const std::string subject = Unique("yenc post ");
  const std::string token = subject.substr(10);
  std::vector<std::string> args = {
      "postfile", "--group", "quillet.test.post", "--from", "Tester <t@quillet.test>", "--subject", subject,
      "--lpp",    "30",      "--encoding",        "yenc"};
  for (const auto& [name, data] : files) args.push_back(File(name, data));
  const TResult r = Run(args);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("5 of 5 posts succeeded"), std::string::npos) << r.output;

  // Every part as INN has it: subject, yEnc lines, sizes and CRCs.
  TNntpClient client;
  ASSERT_TRUE(client.Connect(inn.host, inn.readerPort)) << client.LastError();
  TNntpGroupInfo info;
  ASSERT_TRUE(client.Group("quillet.test.post", &info).Ok());
  const TNntpReply x = client.Command("XPAT Subject " + std::to_string(info.low) + "-" +
                                      std::to_string(info.high) + " *" + token + "*");
  ASSERT_EQ(x.code, 221) << x.line;
  std::vector<std::string> lines;
  ASSERT_TRUE(client.ReadDataLines(lines));
  std::map<std::string, std::map<int, std::string>> parts;  // name -> part -> article number
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l, m, std::regex("^(\\d+) .* - \"(.*)\" yEnc \\((\\d+)/(\\d+)\\)$"))) << l;
    parts[m[2]][std::stoi(m[3])] = m[1];
  }
  ASSERT_EQ(parts.size(), files.size());
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    const size_t total = data.empty() ? 1 : (data.size() + kPart - 1) / kPart;
    ASSERT_EQ(parts[name].size(), total);
    std::vector<std::string> articles;
    for (size_t p = 1; p <= total; ++p) {
      std::string text;
      ASSERT_TRUE(client.Article(parts[name][static_cast<int>(p)], &text).Ok());
      const std::string slice = data.substr((p - 1) * kPart, kPart);
      std::smatch b, y, e;
      ASSERT_TRUE(std::regex_search(text, b, std::regex("\r\n(=ybegin [^\r]*)\r\n"))) << text;
      ASSERT_TRUE(std::regex_search(text, y, std::regex("\r\n(=ypart [^\r]*)\r\n"))) << text;
      ASSERT_TRUE(std::regex_search(text, e, std::regex("\r\n(=yend [^\r]*)\r\n"))) << text;
      const std::string begin = b[1], ypart = y[1], end = e[1];
      EXPECT_EQ(begin, "=ybegin part=" + std::to_string(p) + " total=" + std::to_string(total) +
                           " line=128 size=" + std::to_string(data.size()) + " name=" + name);
      EXPECT_EQ(Field(ypart, "begin"), std::to_string((p - 1) * kPart + 1));
      EXPECT_EQ(Field(ypart, "end"), std::to_string((p - 1) * kPart + slice.size()));
      EXPECT_EQ(Field(end, "size"), std::to_string(slice.size()));
      EXPECT_EQ(Field(end, "part"), std::to_string(p));
      EXPECT_EQ(Field(end, "pcrc32"), Hex8(ref::Crc32(slice)));
      EXPECT_EQ(Field(end, "crc32"), p == total ? Hex8(ref::Crc32(data)) : "");
      // No data line starts with a dot that the server had to take back.
      EXPECT_EQ(text.find("\r\n.."), std::string::npos);
      articles.push_back(text);
    }
    if (!data.empty()) {
      EXPECT_EQ(Decode(articles, "d" + std::to_string(articles.size()) + name.substr(0, 3)), data);
    }
  }

  // The road back through quillet-cli.
  TResult h = Run({"headers"});
  ASSERT_EQ(h.code, 0) << h.output;
  TResult pick = Run({"pick", "quillet.test.post", "--all", "--search", token, "--yes"});
  ASSERT_EQ(pick.code, 0) << pick.output;
  TResult d = Run({"download", "--no-headers"});
  ASSERT_EQ(d.code, 0) << d.output;
  std::map<std::string, std::string> got;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "home")) {
    if (entry.is_regular_file() && files.count(entry.path().filename().string()))
      got[entry.path().filename().string()] = test::ReadFile(entry.path());
  }
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.count(name)) << d.output;
    EXPECT_TRUE(got[name] == data) << "downloaded " << got[name].size() << " bytes of " << data.size();
  }
}

TEST_F(PostYencCliTest, UnknownEncodingIsAUsageError) {
  const std::string f = File("f.bin", "data");
  for (const std::string command : {"post", "postfile"}) {
    std::vector<std::string> args = {command,     "--group", "g.h",        "--from", "a@b",
                                     "--subject", "s",       "--encoding", "mime"};
    args.push_back(command == "post" ? "--attach" : f);
    if (command == "post") args.push_back(f);
    const TResult r = Run(args);
    EXPECT_EQ(r.code, 2) << command << ": " << r.output;
    EXPECT_NE(r.output.find("--encoding wants yenc or uu"), std::string::npos) << r.output;
  }
}

// The stored choice applies when a post names none; --encoding overrides it.
TEST_F(PostYencCliTest, StoredChoiceEncodesAttachmentsInYenc) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  Configure("127.0.0.1:" + std::to_string(inn.readerPort), "quillet.test.post");
  ASSERT_EQ(Run({"config", "set", "postEncoding", "yenc"}).code, 0);
  const TResult shown = Run({"config"});
  EXPECT_TRUE(std::regex_search(shown.output, std::regex("\n  postEncoding +yenc\n"))) << shown.output;
  const std::string data = ref::RandomBytes(40000, 55) + static_cast<char>(214);
  const std::string attachment = File("notes and pictures.tar", data);
  struct TCase {
    std::vector<std::string> extra;
    bool yenc;
  };
  for (const auto& [extra, yenc] : std::vector<TCase>{{{}, true}, {{"--encoding", "uu"}, false}}) {
    const std::string subject = Unique("yenc attach ");
    std::vector<std::string> args = {
        "post",      "--group", "quillet.test.post", "--from",  "Tester <t@quillet.test>",
        "--subject", subject,   "--attach",          attachment};
    args.insert(args.end(), extra.begin(), extra.end());
    const TResult r = Run(args);
    ASSERT_EQ(r.code, 0) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("^240 .*(<[^>]+>)"))) << r.output;
    TNntpClient client;
    ASSERT_TRUE(client.Connect(inn.host, inn.readerPort)) << client.LastError();
    std::string article;
    ASSERT_TRUE(client.Article(m[1].str(), &article).Ok()) << m[1];
    const std::string head = yenc ? "=ybegin line=128 size=40001 name=notes and pictures.tar\r\n"
                                  : "begin 666 notes and pictures.tar\r\n";
    EXPECT_NE(article.find(head), std::string::npos) << article.substr(0, 2000);
    if (yenc) {
      EXPECT_NE(article.find("\r\n=yend size=40001 crc32=" + Hex8(ref::Crc32(data)) + "\r\n"),
                std::string::npos);
    }
    EXPECT_EQ(Decode({article}, yenc ? "attach-y" : "attach-u"), data);
  }
}

}  // namespace
}  // namespace quillet
