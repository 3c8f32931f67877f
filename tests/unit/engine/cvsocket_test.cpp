/*
 * Tests TCVSocket, a line-reading client socket with optional TLS. The order of calls is
 * prepareConnect, which parses the host spec and resolves it, then doConnect, which connects and,
 * with TLS, does the handshake. GetLine needs AttachLineBuffer first and leaves each line in
 * CurrentLine or CurrentLineView without its CRLF. Each server side is a TestPeer: a
 * one-connection listener on its own thread that runs a scripted exchange. A test PKI and server
 * contexts are made once per suite. The transport tests run once plain and once over TLS. The last
 * of them check Close, GetTlsInfo and a cancel check called from other threads while a read waits.
 */
#include "engine/cvsocket.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "cvsocket_test_certs.h"
#include "cvsocket_test_peer.h"
#include "support/temp_dir.h"

namespace quillet {
namespace {

using test::PeerConnection;
using test::TestPeer;

// The codes 0 to -19 have names; any other code is formatted as socket_unknown with the number.
TEST(SocketStatusNameTest, NamesEveryCodeAndFormatsUnknownOnes) {
  constexpr std::array<std::pair<int, const char*>, 8> names = {{
      {0, "ok"},
      {-1, "socket_not_created"},
      {-7, "socket_had_timeout"},
      {-10, "socket_fail_ssl_connect"},
      {-13, "socket_recv_closed"},
      {-19, "socket_thread_terminated"},
      {-20, "socket_unknown(-20)"},
      {5, "socket_unknown(5)"},
  }};
  for (const auto& [code, name] : names) EXPECT_STREQ(SocketStatusName(code), name) << code;
  // rfind(..., 0) is a prefix test, so this checks that no code in -19..0 falls back to the
  // unknown form.
  for (int code = -19; code <= 0; ++code)
    EXPECT_NE(std::string(SocketStatusName(code)).rfind("socket_unknown", 0), 0u);
}

// With no port given, the port is 119 plain and 563 with TLS. An explicit port or service name
// wins over TLS, so "nntp" gives 119 even with TLS on. Spaces around the host and port are
// ignored. A bare "::1" is taken as an address, not as host and port.
TEST(CVSocketTest, HostSpecificationChoosesThePort) {
  struct Case {
    const char* spec;
    bool tls;
    int port;
  };
  constexpr std::array cases = {
      Case{"localhost", false, 119},
      Case{"localhost", true, 563},
      Case{"localhost:563", false, 563},
      Case{"localhost:nntp", true, 119},
      Case{"  localhost  :  120 ", false, 120},
      Case{"[::1]:121", false, 121},
      Case{"::1", false, 119},
  };
  for (const auto& [spec, tls, port] : cases) {
    TCVSocket s;
    s.SetTls(tls);
    // After a successful prepareConnect, IsOpen is already true before any connect.
    ASSERT_EQ(s.prepareConnect(spec), kSocketOk) << spec << ": " << s.ErrorText();
    EXPECT_EQ(s.Port(), port) << spec;
    EXPECT_TRUE(s.IsOpen()) << spec;
  }
}

TEST(CVSocketTest, BadHostSpecificationsFailBeforeConnecting) {
  struct Case {
    const char* spec;
    int status;
  };
  // An empty host before the colon fails as a failed lookup, not as a blank hostname. Ports 0,
  // 99999, an empty port and an unknown service all fail the lookup too.
  constexpr std::array cases = {
      Case{"", kSocketBlankHostname},
      Case{" \t ", kSocketBlankHostname},
      Case{"no-such-host.invalid", kSocketFailHostLookup},
      Case{":119", kSocketFailHostLookup},
      // A port that names nothing fails with the reason; it is never the default port.
      Case{"127.0.0.1:bogus-service", kSocketFailHostLookup},
      Case{"127.0.0.1:0", kSocketFailHostLookup},
      Case{"127.0.0.1:99999", kSocketFailHostLookup},
      Case{"127.0.0.1:", kSocketFailHostLookup},
  };
  for (const auto& [spec, status] : cases) {
    TCVSocket s;
    EXPECT_EQ(s.prepareConnect(spec), status) << spec;
    EXPECT_FALSE(s.IsOpen()) << spec;
    EXPECT_FALSE(s.ErrorText().empty()) << spec;
  }
}

TEST(CVSocketTest, OperationsOnAClosedSocketFail) {
  TCVSocket s;
  // Without AttachLineBuffer the read reports no buffer. With a buffer but no connection, it
  // reports a failed get-line instead.
  EXPECT_EQ(s.GetLine(), kSocketBufferNotCreated);
  EXPECT_EQ(s.SendText("x\r\n"), kSocketNotCreated);
  EXPECT_EQ(s.doConnect(), kSocketNotCreated);
  EXPECT_FALSE(s.IsAlive(true, 0));
  s.AttachLineBuffer();
  EXPECT_EQ(s.GetLine(), kSocketFailGetLine);
}

TEST(CVSocketTest, RefusedConnectionFailsAndClosesTheSocket) {
  TCVSocket s;
  s.SetTimeout(30);
  // UnusedPort returns a port it has just released, so nothing listens there and the connect is
  // refused.
  const std::string spec = "127.0.0.1:" + std::to_string(test::UnusedPort());
  ASSERT_EQ(s.prepareConnect(spec), kSocketOk);
  EXPECT_EQ(s.doConnect(), kSocketFailConnect);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_NE(s.ErrorText().find("refused"), std::string::npos) << s.ErrorText();
}

TEST(CVSocketTest, ConnectsOverIPv6) {
  // The third argument makes the peer listen on ::1. A port of 0 means that listener could not be
  // set up.
  TestPeer peer6([](PeerConnection& c) { c.Send("200 six\r\n"); }, nullptr, true);
  ASSERT_NE(peer6.Port(), 0) << "no IPv6 loopback";
  TCVSocket s;
  s.AttachLineBuffer();
  ASSERT_EQ(s.prepareConnect(peer6.HostSpec()), kSocketOk);
  ASSERT_EQ(s.doConnect(), kSocketOk) << s.ErrorText();
  ASSERT_EQ(s.GetLine(), kSocketOk);
  EXPECT_STREQ(s.CurrentLine(), "200 six");
}

// A test PKI and a server context made once per suite.
class PkiFixture : public ::testing::Test {
 protected:
  // Both contexts use the same certificate and key. Only ctx_ has its session tickets turned off;
  // ticketCtx_ keeps the default.
  static void SetUpTestSuite() {
    dir_ = test::MakeTempDir("cvsocket").string();
    ASSERT_TRUE(test::MakeTestPki(dir_, pki_));
    ticketCtx_ = test::MakeServerContext(pki_.serverCert, pki_.serverKey);
    ctx_ = test::MakeServerContext(pki_.serverCert, pki_.serverKey);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_NE(ticketCtx_, nullptr);
    // Without session tickets nothing arrives unasked after the handshake.
    SSL_CTX_set_num_tickets(ctx_, 0);
  }
  static void TearDownTestSuite() {
    SSL_CTX_free(ctx_);
    SSL_CTX_free(ticketCtx_);
    test::RemoveTree(dir_);
  }
  // Returns either the line or the status name in angle brackets, so one string comparison checks
  // success and failure alike.
  std::string Line(TCVSocket& s) {
    const int rc = s.GetLine();
    return rc == kSocketOk ? std::string(s.CurrentLineView()) : std::string("<") + SocketStatusName(rc) + ">";
  }
  static inline std::string dir_;
  static inline test::TestPki pki_;
  static inline SSL_CTX* ctx_ = nullptr;
  static inline SSL_CTX* ticketCtx_ = nullptr;
};

// The same behaviour over a plain and a TLS connection.
class CVSocketTransportTest : public PkiFixture, public ::testing::WithParamInterface<bool> {
 protected:
  bool Tls() const { return GetParam(); }
  // A null context makes the peer serve plain TCP.
  SSL_CTX* ServerContext() const { return Tls() ? ctx_ : nullptr; }
  void Connect(TCVSocket& s, const TestPeer& peer, int timeoutSec = 60) {
    s.AttachLineBuffer();
    s.SetTls(Tls());
    s.SetTlsCaFile(pki_.caCert);
    s.SetTimeout(timeoutSec);
    // "localhost" is the name the server certificate carries, so host verification passes in TLS
    // mode.
    ASSERT_EQ(s.prepareConnect("localhost:" + std::to_string(peer.Port())), kSocketOk) << s.ErrorText();
    ASSERT_EQ(s.doConnect(), kSocketOk) << s.ErrorText();
    EXPECT_EQ(s.IsEncrypted(), Tls());
  }
};

TEST_P(CVSocketTransportTest, ExchangesLinesAndCutsAnOverlongLine) {
  TestPeer peer(
      [](PeerConnection& c) {
        c.Send("200 ready\r\n");
        if (c.ReadLine() != "mode reader") return;
        // The 20000-byte line is longer than the line buffer takes. It comes back as 16383 bytes,
        // then as the remaining 3617 bytes. The last ReadLine keeps the connection open until the
        // client sends quit.
        c.Send("201 no posting\r\n" + std::string(20000, 'x') + "\r\n.\r\n");
        c.ReadLine();
      },
      ServerContext());
  TCVSocket s;
  Connect(s, peer);
  EXPECT_EQ(Line(s), "200 ready");
  ASSERT_EQ(s.SendText("mode reader\r\n"), kSocketOk);
  EXPECT_EQ(Line(s), "201 no posting");
  EXPECT_EQ(Line(s), std::string(16383, 'x'));
  EXPECT_EQ(s.LineBytes(), 16383);
  EXPECT_EQ(Line(s), std::string(20000 - 16383, 'x'));
  EXPECT_EQ(Line(s), ".");
  s.SendText("quit\r\n");
}

TEST_P(CVSocketTransportTest, DeliversABulkTransferIntact) {
  std::string data;
  // Lines of length i % 200, made of one repeated letter, until the data reaches at least
  // 6,000,000 bytes.
  for (int i = 0; data.size() < 6'000'000; ++i)
    data += std::string(static_cast<size_t>(i % 200), 'a' + i % 26) + "\r\n";
  TestPeer peer([&data](PeerConnection& c) { c.Send(data + ".\r\n"); }, ServerContext());
  TCVSocket s;
  Connect(s, peer);
  std::string got;
  int64_t counted = 0;
  // The count starts from zero here and then counts only bytes read while the data is received.
  s.ClearRecvCount();
  while (s.GetLine() == kSocketOk && s.CurrentLineView() != ".") {
    got.append(s.CurrentLineView());
    got += "\r\n";
  }
  counted = s.RecvCount();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  // The count includes the final ".\r\n", hence +3. The expectation is the same over TLS, so the
  // count is of payload bytes.
  EXPECT_EQ(counted, static_cast<int64_t>(data.size() + 3));
}

TEST_P(CVSocketTransportTest, PeerClosingMidLineFailsWithoutThePartialLine) {
  // The script returns after sending, and the peer closes the connection in the middle of the
  // second line.
  TestPeer peer([](PeerConnection& c) { c.Send("220 ok\r\npartial li"); }, ServerContext());
  TCVSocket s;
  Connect(s, peer);
  EXPECT_EQ(Line(s), "220 ok");
  // The partial line is never delivered. Later reads keep failing, and LastReadStatus records that
  // the peer closed.
  EXPECT_EQ(Line(s), "<socket_fail_get_line>");
  EXPECT_EQ(s.LastReadStatus(), kSocketRecvClosed);
  EXPECT_EQ(Line(s), "<socket_fail_get_line>");
  EXPECT_TRUE(s.IsOpen()) << "a failed read leaves closing to the caller";
}

TEST_P(CVSocketTransportTest, TimeOutSticksUntilTheLineBufferIsReset) {
  TestPeer peer(
      [](PeerConnection& c) {
        if (c.ReadLine() == "go") c.Send("late\r\n");
        c.ReadLine();
      },
      ServerContext());
  TCVSocket s;
  // A 1-second timeout. The peer sends nothing until it hears "go", so the first read times out.
  Connect(s, peer, 1);
  EXPECT_EQ(Line(s), "<socket_had_timeout>");
  EXPECT_TRUE(s.HasTimedOut());
  ASSERT_EQ(s.SendText("go\r\n"), kSocketOk);
  ASSERT_TRUE(s.IsAlive(false, 60));  // "late" has arrived
  // Even with "late" waiting, GetLine keeps reporting the timeout. Only ResetLineBuffer clears it,
  // and the timeout is raised before reading again.
  EXPECT_EQ(Line(s), "<socket_had_timeout>");
  s.ResetLineBuffer();
  s.SetTimeout(60);
  EXPECT_EQ(Line(s), "late");
  s.SendText("bye\r\n");
}

TEST_P(CVSocketTransportTest, AliveCheckDrainsUnaskedDataAndSeesTheEnd) {
  TestPeer peer(
      [](PeerConnection& c) {
        c.Send("unasked junk\r\n");
        if (c.ReadLine() != "next") return;
        c.Send("fresh\r\n");
        if (c.ReadLine() != "close") return;
      },
      ServerContext());
  TCVSocket s;
  Connect(s, peer);
  // As the test's comments say, false only looks for waiting data, while true also throws it away.
  ASSERT_TRUE(s.IsAlive(false, 60));  // the junk is there
  EXPECT_TRUE(s.IsAlive(true, 0));    // ... and is thrown away
  ASSERT_EQ(s.SendText("next\r\n"), kSocketOk);
  // "fresh" comes back as the first line, which shows the junk line was discarded.
  EXPECT_EQ(Line(s), "fresh");
  ASSERT_EQ(s.SendText("close\r\n"), kSocketOk);
  // After "close" the script returns and the peer closes, so both forms of the check report the
  // connection as dead.
  EXPECT_FALSE(s.IsAlive(false, 60));  // the peer's end arrives
  EXPECT_FALSE(s.IsAlive(true, 0));
}

TEST_P(CVSocketTransportTest, FreshConnectionIsAlive) {
  // Over TLS 1.3 the server's session tickets arrive unasked right after the
  // handshake; they are protocol records, not a sign of a dead connection.
  std::promise<void> accepted;  // the server has written its tickets
  TestPeer peer(
      [&accepted](PeerConnection& c) {
        // The script runs only after SSL_accept has returned, so the tickets were sent before this
        // promise is set.
        accepted.set_value();
        c.ReadLine();
      },
      Tls() ? ticketCtx_ : nullptr);
  TCVSocket s;
  Connect(s, peer);
  ASSERT_EQ(accepted.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Called twice, so neither the first drain nor the ticket records make a live connection look
  // dead.
  EXPECT_TRUE(s.IsAlive(true, 0));
  EXPECT_TRUE(s.IsAlive(true, 0));
  ASSERT_EQ(s.SendText("bye\r\n"), kSocketOk);
}

TEST_P(CVSocketTransportTest, CloseWakesAThreadWaitingInARead) {
  TestPeer peer([](PeerConnection& c) { c.WaitClosed(120000); }, ServerContext());
  TCVSocket s;
  // A timeout of 0 lets the read wait without limit. The 300 ms check confirms the read is still
  // blocked before Close.
  Connect(s, peer, 0);
  auto reader = std::async(std::launch::async, [&s] { return s.GetLine(); });
  ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(s.Close(), kSocketOk);
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(reader.get(), kSocketFailGetLine);
  EXPECT_FALSE(s.IsOpen());
}

TEST_P(CVSocketTransportTest, CloseFromAnotherThreadWaitsUntilTheReaderHasLetGo) {
  // The reader's cancel check runs inside the read's wait. Once armed, it
  // stays there until Close has returned (or 2 s passed): Close must not
  // return, and so must not free the descriptor (whose number the next
  // socket or file would take), while a call still uses it.
  TestPeer peer([](PeerConnection& c) { c.WaitClosed(120000); }, ServerContext());
  std::mutex m;
  std::condition_variable cv;
  bool armed = false, inside = false, closeReturned = false, closedUnderTheReader = false;
  TCVSocket s;
  // Returns false in every case, so the check never cancels the read itself; it only holds the
  // reader inside the wait.
  s.SetCancelCheck([&] {
    std::unique_lock lock(m);
    // The armed flag skips calls made during Connect. The inside flag makes only the first armed
    // call wait.
    if (!armed || inside) return false;
    inside = true;
    cv.notify_all();
    // True only if Close returned while the reader was still in here. The test expects the
    // 2-second wait to run out first.
    closedUnderTheReader = cv.wait_for(lock, std::chrono::seconds(2), [&] { return closeReturned; });
    return false;
  });
  Connect(s, peer, 0);
  auto reader = std::async(std::launch::async, [&s] { return s.GetLine(); });
  {
    std::unique_lock lock(m);
    armed = true;
    // Close is called only once the reader is known to be inside the check.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return inside; }));
  }
  EXPECT_EQ(s.Close(), kSocketOk);
  {
    std::lock_guard lock(m);
    closeReturned = true;
  }
  cv.notify_all();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(reader.get(), kSocketFailGetLine);
  std::lock_guard lock(m);
  EXPECT_FALSE(closedUnderTheReader);
  EXPECT_FALSE(s.IsOpen());
}

TEST_P(CVSocketTransportTest, TlsInfoIsAnsweredWhileAReadWaits) {
  // The worker panel's padlock asks for the TLS details while the worker
  // waits for the server's next line; it must not wait with it.
  if (!Tls()) GTEST_SKIP() << "TLS only";
  TestPeer peer([](PeerConnection& c) { c.WaitClosed(120000); }, ServerContext());
  TCVSocket s;
  Connect(s, peer, 0);
  auto reader = std::async(std::launch::async, [&s] { return s.GetLine(); });
  ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  auto info = std::async(std::launch::async, [&s] { return s.GetTlsInfo(); });
  const bool answered = info.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "GetTlsInfo waited for the read";
  // The reader is still blocked after GetTlsInfo returned, so the answer did not come from the
  // read ending.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(s.Close(), kSocketOk);
  EXPECT_FALSE(info.get().version.empty());
  EXPECT_EQ(reader.get(), kSocketFailGetLine);
}

TEST_P(CVSocketTransportTest, CancelCheckEndsAWaitingRead) {
  TestPeer peer([](PeerConnection& c) { c.WaitClosed(120000); }, ServerContext());
  std::atomic<bool> cancel{false};
  TCVSocket s;
  // The read's wait polls this check. Setting the flag ends the read with a terminated status, not
  // a timeout.
  s.SetCancelCheck([&cancel] { return cancel.load(); });
  Connect(s, peer, 0);
  auto reader = std::async(std::launch::async, [&s] { return s.GetLine(); });
  ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  cancel = true;
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(reader.get(), kSocketFailGetLine);
  EXPECT_EQ(s.LastReadStatus(), kSocketThreadTerminated);
  EXPECT_FALSE(s.HasTimedOut());
}

// Names the two instances Plain and Tls.
INSTANTIATE_TEST_SUITE_P(Transports, CVSocketTransportTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

using CVSocketTlsTest = PkiFixture;

TEST_F(CVSocketTlsTest, VerifiesTheServerCertificateAndName) {
  struct Case {
    const char* name;
    std::string cert, key;
    const char* host;
    bool useCa;
    bool verify;
    int maxServerVersion;
    int status;
    const char* error;
  };
  // A failing case is matched on the prefix of ErrorText. The empty prefix of a passing case
  // matches any text. Without the trusted CA the chain lacks its issuer, the other-name
  // certificate fails the host check, and a server limited to TLS 1.1 fails the handshake.
  const std::array cases = {
      Case{"trusted CA", pki_.serverCert, pki_.serverKey, "localhost", true, true, 0, kSocketOk, ""},
      Case{"address in the certificate", pki_.serverCert, pki_.serverKey, "127.0.0.1", true, true, 0,
           kSocketOk, ""},
      Case{"CA not trusted", pki_.serverCert, pki_.serverKey, "localhost", false, true, 0,
           kSocketFailSslConnect, "certificate verify failed: unable to get local issuer certificate"},
      Case{"self-signed", pki_.selfSignedCert, pki_.selfSignedKey, "localhost", true, true, 0,
           kSocketFailSslConnect, "certificate verify failed: self-signed certificate"},
      Case{"other name", pki_.otherNameCert, pki_.otherNameKey, "localhost", true, true, 0,
           kSocketFailSslConnect, "certificate verify failed: hostname mismatch"},
      Case{"verification off", pki_.selfSignedCert, pki_.selfSignedKey, "localhost", false, false, 0,
           kSocketOk, ""},
      Case{"TLS 1.1 only server", pki_.serverCert, pki_.serverKey, "localhost", true, true, TLS1_1_VERSION,
           kSocketFailSslConnect, "TLS handshake failed"},
  };
  for (const auto& [name, cert, key, host, useCa, verify, maxServerVersion, status, error] : cases) {
    SSL_CTX* ctx = test::MakeServerContext(cert, key, maxServerVersion);
    ASSERT_NE(ctx, nullptr) << name;
    {
      TestPeer peer([](PeerConnection& c) { c.Send("200 secure\r\n"); }, ctx);
      TCVSocket s;
      s.AttachLineBuffer();
      s.SetTls(true);
      s.SetTlsVerify(verify);
      if (useCa) s.SetTlsCaFile(pki_.caCert);
      ASSERT_EQ(s.prepareConnect(std::string(host) + ":" + std::to_string(peer.Port())), kSocketOk) << name;
      EXPECT_EQ(s.doConnect(), status) << name << ": " << s.ErrorText();
      EXPECT_EQ(s.ErrorText().rfind(error, 0), 0u) << name << ": " << s.ErrorText();
      if (status == kSocketOk) {
        EXPECT_EQ(Line(s), "200 secure") << name;
        const TTlsInfo info = s.GetTlsInfo();
        EXPECT_EQ(info.version.rfind("TLSv1.", 0), 0u) << info.version;
        EXPECT_FALSE(info.cipher.empty());
        EXPECT_NE(info.subject.find("CN=localhost"), std::string::npos) << info.subject;
        // With verification off the self-signed certificate is accepted, and its issuer is its own
        // subject, CN=localhost.
        EXPECT_NE(info.issuer.find(verify ? "CN=Quillet Test CA" : "CN=localhost"), std::string::npos)
            << info.issuer;
      } else {
        EXPECT_FALSE(s.IsOpen()) << name;
        // After a failed handshake the socket is closed and reports no TLS details.
        EXPECT_TRUE(s.GetTlsInfo().version.empty()) << name;
      }
    }
    // The context is freed only after the peer's destructor has joined its thread.
    SSL_CTX_free(ctx);
  }
}

TEST_F(CVSocketTlsTest, UnreadableCaFileFailsAsTlsNotInitialised) {
  TCVSocket s;
  s.SetTls(true);
  s.SetTlsCaFile(dir_ + "/missing-ca.pem");
  // The missing CA file is detected in prepareConnect, before any connect, and the error text
  // names the file.
  EXPECT_EQ(s.prepareConnect("localhost:1"), kSocketSslNotInit);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_NE(s.ErrorText().find("missing-ca.pem"), std::string::npos) << s.ErrorText();
}

}  // namespace
}  // namespace quillet
