// The INN 2 set-up does what the integration tests rely on: the peer port
// wants "mode reader", the account listener checks passwords, the TLS
// listener's certificate verifies with the test CA only, and a post comes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "support/inn_env.h"
#include "support/nntp_client.h"

namespace quillet {
namespace {

// On the peer port GROUP is refused with 401 until MODE READER switches the session, then answers
// 211; the reader port answers GROUP with 211 straight away.
TEST(InnSmoke, PeerPortWantsModeReader) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  TNntpClient c;
  ASSERT_TRUE(c.Connect(inn.host, inn.port)) << c.LastError();
  EXPECT_EQ(c.Greeting().code, 200);
  EXPECT_EQ(c.Group(inn.groups.at(0)).code, 401);
  EXPECT_EQ(c.ModeReader().code, 200);
  EXPECT_EQ(c.Group(inn.groups.at(0)).code, 211);

  TNntpClient reader;
  ASSERT_TRUE(reader.Connect(inn.host, inn.readerPort)) << reader.LastError();
  EXPECT_EQ(reader.Group(inn.groups.at(0)).code, 211);  // no "mode reader" needed
}

TEST(InnSmoke, AccountListenerChecksThePassword) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  TNntpClient c;
  ASSERT_TRUE(c.Connect(inn.authHost, inn.authPort)) << c.LastError();
  EXPECT_EQ(c.Group(inn.groups.at(0)).code, 480);
  // The password with one extra character must be refused with 481 before the right one is
  // accepted with 281.
  EXPECT_EQ(c.Authenticate(inn.user, inn.password + "x").code, 481);
  EXPECT_EQ(c.Authenticate(inn.user, inn.password).code, 281);
  EXPECT_EQ(c.Group(inn.groups.at(0)).code, 211);
}

TEST(InnSmoke, TlsListenerVerifiesWithTheTestCaOnly) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  TNntpClient c;
  // Connecting by the name "localhost" means the handshake checks that name against the
  // certificate, whose subject must also carry it.
  ASSERT_TRUE(c.ConnectTls("localhost", inn.tlsPort, inn.caFile)) << c.LastError();
  EXPECT_EQ(c.Greeting().code, 200);
  EXPECT_TRUE(c.TlsVersionAndCipher().starts_with("TLSv1.")) << c.TlsVersionAndCipher();
  EXPECT_NE(c.TlsPeerSubject().find("CN=localhost"), std::string::npos) << c.TlsPeerSubject();
  EXPECT_EQ(c.Group(inn.groups.at(0)).code, 211);

  TNntpClient byAddress;  // the certificate names 127.0.0.1 too
  EXPECT_TRUE(byAddress.ConnectTls("127.0.0.1", inn.tlsPort, inn.caFile)) << byAddress.LastError();

  TNntpClient untrusted;  // system trust store only
  // An empty CA file leaves only the system trust store, so the handshake must fail, and with a
  // verify error rather than a connection error.
  EXPECT_FALSE(untrusted.ConnectTls("localhost", inn.tlsPort, ""));
  EXPECT_NE(untrusted.LastError().find("certificate verify failed"), std::string::npos)
      << untrusted.LastError();
}

TEST(InnSmoke, PostAndFetchBack) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  const std::string group = "quillet.test.post";
  // Time and process id make the Message-ID new on each run, so the post is not rejected as one
  // seen before.
  const std::string id =
      "<smoke." + std::to_string(std::time(nullptr)) + "." + std::to_string(::getpid()) + "@quillet.test>";
  // A line holding only "." and one starting with two dots check that dot-stuffing survives both
  // the post and the fetch.
  const std::string body = "first line\r\n.\r\n..two dots\r\nlast line\r\n";
  TNntpClient c;
  ASSERT_TRUE(c.Connect(inn.host, inn.readerPort)) << c.LastError();
  TNntpGroupInfo before;
  ASSERT_EQ(c.Group(group, &before).code, 211);
  TNntpReply posted = c.Post("From: Smoke Test <smoke@quillet.test>\r\nNewsgroups: " + group +
                             "\r\nSubject: smoke test\r\nMessage-ID: " + id + "\r\n\r\n" + body);
  ASSERT_EQ(posted.code, 240) << posted.line;

  std::string text;
  ASSERT_EQ(c.Article(id, &text).code, 220);
  // The fetched article must end with the blank line after the head and then the body exactly as
  // posted.
  EXPECT_TRUE(text.ends_with("\r\n\r\n" + body)) << text;
  TNntpGroupInfo after;
  ASSERT_EQ(c.Group(group, &after).code, 211);
  EXPECT_GT(after.high, before.high);
}

}  // namespace
}  // namespace quillet
