// One program per user: a second start with -singleinstance hands its file
// to the running program over the per-user socket and ends at once, without
// taking the data folder; a socket file left by a crashed program is taken
// over. The open-file operation chooses by type and internal association.
#include "app/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QImage>
#include <QListWidget>
#include <QProcess>
#include <QTableWidget>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/nzb_import_dialog.h"
#include "app/open_file.h"
#include "common/configuration.h"
#include "gui/gui_fixture.h"
#include "platform/settings_store.h"
#include "queue/header_queue.h"
#include "viewer/viewer_window.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using app::TSingleInstance;

// Resolves the running test binary through the Linux /proc link, climbs three folders and appends
// src/app/quillet; a binary at build/tests/gui/t gives build/src/app/quillet, so the program must
// sit at that place in the same build tree.
fs::path BuiltProgramPath() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "src" / "app" /
         "quillet";
}

// Each test gets its own runtime folder inside the sandbox, and XDG_RUNTIME_DIR points at it
// before the body runs, so the socket path and any child started through QProcess, which inherits
// the environment, stay inside that test's folder.
class SingleInstanceTest : public TGuiSandbox {
 protected:
  void SetUp() override {
    // The base SetUp must run first, because dir_ is only set by it.
    TGuiSandbox::SetUp();
    runtime_ = dir_ / "run";
    fs::create_directories(runtime_);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  fs::path runtime_;
};

// The cases fix the scanning rules: the flag matches with one or two dashes in any case, but not
// with extra letters ("-singleinstancex"); the last plain argument is the file ("b.nzb" over
// "a.nzb"); "test" after "-regkey" is taken as that option's value, so it never becomes the file.
TEST(HandOverArgsTest, FlagAndFileFromTheCommandLine) {
  struct TCase {
    std::vector<std::string> args;
    bool flag;
    std::string file;
  };
  const TCase cases[] = {
      {{"-singleinstance", "/d/a.nzb"}, true, "/d/a.nzb"},
      {{"--SingleInstance", "a.jpg"}, true, "a.jpg"},
      {{"a.nzb", "b.nzb", "-singleinstance"}, true, "b.nzb"},
      {{"a.nzb"}, false, "a.nzb"},
      {{"-singleinstance"}, true, ""},
      {{"-singleinstance", "-regkey", "test", "-autostart"}, true, ""},
      {{"-singleinstancex", "x.gif"}, false, "x.gif"},
  };
  // Streaming args.front() names the failing case, since the table rows have no other label.
  for (const auto& [args, flag, file] : cases) {
    const app::THandOverArgs got = app::ScanHandOverArgs(args);
    EXPECT_EQ(got.singleInstance, flag) << args.front();
    EXPECT_EQ(got.file, file) << args.front();
  }
}

// Each path is checked twice, with all seven associations off and all on; forced known types
// ignore the associations, unforced ones go to the desktop when off, forced unknown types give
// kNothing, and only the file name's last extension counts, in any case.
TEST(OpenFileChoiceTest, TypeAssociationAndForce) {
  TTempDir dir("openfile");
  TSettingsStore store((dir.path() / "store").string());
  TConfiguration cfg(store, dir.str());
  using A = app::TOpenAction;
  struct TCase {
    const char* path;
    bool forced;
    A off;  // with every internal association off
    A on;   // with every one on
  };
  const TCase cases[] = {
      {"/d/x.NZB", true, A::kImportNzb, A::kImportNzb},
      {"/d/x.nzb", false, A::kDesktop, A::kImportNzb},
      {"/d/x.jpg", false, A::kDesktop, A::kViewPicture},
      {"/d/x.JPEG", true, A::kViewPicture, A::kViewPicture},
      {"/d/x.gif", false, A::kDesktop, A::kViewPicture},
      {"/d/x.bmp", true, A::kViewPicture, A::kViewPicture},
      {"/d/x.nfo", false, A::kDesktop, A::kViewText},
      {"/d/x.PNG", false, A::kDesktop, A::kViewPicture},
      {"/d/x.webp", true, A::kViewPicture, A::kViewPicture},
      {"/d/readme.txt", true, A::kNothing, A::kNothing},
      {"/d/readme.txt", false, A::kDesktop, A::kDesktop},
      {"/d.nzb/jpg", true, A::kNothing, A::kNothing},
      {"/d/x.nzb.txt", true, A::kNothing, A::kNothing},
  };
  for (const auto& c : cases) {
    // All flags are reset for each case, because the previous case left them all on.
    cfg.intNzb = cfg.intJpg = cfg.intGif = cfg.intBmp = cfg.intNfo = cfg.intPng = cfg.intWebp = 0;
    EXPECT_EQ(app::ChooseOpenAction(c.path, c.forced, cfg), c.off) << c.path << " forced " << c.forced;
    cfg.intNzb = cfg.intJpg = cfg.intGif = cfg.intBmp = cfg.intNfo = cfg.intPng = cfg.intWebp = 1;
    EXPECT_EQ(app::ChooseOpenAction(c.path, c.forced, cfg), c.on) << c.path << " forced " << c.forced;
  }
}

TEST_F(SingleInstanceTest, ASecondStartHandsItsFileOverAndEnds) {
  Start();
  ASSERT_TRUE(Core().OwnsDataFolder());
  // The test claims the socket itself, in process, so kFirst also shows that Start() left it free.
  TSingleInstance instance(TSingleInstance::DefaultSocketPath());
  ASSERT_EQ(instance.Claim(), TSingleInstance::TClaim::kFirst);
  std::vector<std::string> received;
  // The target records each path and opens it forced, which is what lets a .nzb reach the import
  // dialog without an internal association.
  instance.SetTarget([this, &received](const std::string& path) {
    received.push_back(path);
    Window().OpenFile(path, true);
  });
  // A relative name: the running program gets it as a full path.
  fs::create_directories(dir_ / "files");
  WriteFile(dir_ / "files" / "two.nzb",
            "<?xml version=\"1.0\"?>\n<nzb>\n"
            "<file poster=\"p@x\" date=\"1700000000\" subject=\"a.bin\"><groups><group>g.one</group></groups>"
            "<segments><segment bytes=\"100\" number=\"1\">a@x</segment></segments></file>\n"
            "<file poster=\"p@x\" date=\"1700000000\" subject=\"b.bin\"><groups><group>g.one</group></groups>"
            "<segments><segment bytes=\"100\" number=\"1\">b@x</segment></segments></file>\n</nzb>\n");

  QProcess second;
  // The working folder makes "two.nzb" relative, so the expected full path shows that the second
  // process resolves names before sending them.
  second.setWorkingDirectory(QString::fromStdString((dir_ / "files").string()));
  second.start(QString::fromStdString(BuiltProgramPath().string()), {"-singleinstance", "two.nzb"});
  // Thirty seconds allow for starting the real binary; a start that hangs fails here instead of
  // blocking the suite.
  ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000))
      << "the second start did not end";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  // Standard error is attached so that a failing exit code shows the child's reason.
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  // The running program opens its import dialog on the file.
  ASSERT_TRUE(WaitUntil([&] { return Window().NzbImport() != nullptr; }));
  // Two rows, one per file element in the written NZB.
  EXPECT_EQ(Window().NzbImport()->List()->rowCount(), 2);
  // The dialog is rejected so that nothing is imported into the queue.
  Window().NzbImport()->reject();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (dir_ / "files" / "two.nzb").string());
  // The running program still owns its folder.
  EXPECT_TRUE(Core().OwnsDataFolder());
}

// readme.txt is opened forced, which the choice table maps to kNothing, so no viewer may appear;
// an upper-case .JPG still counts as a picture.
TEST_F(SingleInstanceTest, APictureOpensTheViewerAndAnUnknownFileNothing) {
  Start();
  fs::create_directories(dir_ / "pics");
  QImage img(40, 30, QImage::Format_RGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(QString::fromStdString((dir_ / "pics" / "B.JPG").string()), "JPG"));
  ASSERT_TRUE(img.save(QString::fromStdString((dir_ / "pics" / "a.png").string()), "PNG"));
  WriteFile(dir_ / "pics" / "readme.txt", "text");
  Window().OpenFile((dir_ / "pics" / "readme.txt").string(), true);
  // Pumping events lets a viewer that would be created later get the chance to appear before the
  // check.
  Pump(50);
  EXPECT_TRUE(Window().findChildren<viewer::TFormViewer*>().isEmpty());
  Window().OpenFile((dir_ / "pics" / "B.JPG").string(), true);
  const auto viewers = Window().findChildren<viewer::TFormViewer*>();
  ASSERT_EQ(viewers.size(), 1);
  // The picture's folder is listed, the picture itself selected and shown.
  EXPECT_EQ(viewers[0]->FileList()->count(), 2);
  EXPECT_EQ(viewers[0]->CurrentPath().toStdString(), (dir_ / "pics" / "B.JPG").string());
  // The picture is loaded in the background, so the image is only checked once loading ends.
  ASSERT_TRUE(WaitUntil([&] { return !viewers[0]->Loading(); }));
  EXPECT_FALSE(viewers[0]->Area()->Image().isNull());
  viewers[0]->close();
}

// A socket file that exists with no listener must fail a handover and must still be claimable as
// kFirst.
TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceIsTakenOver) {
  const QString path = TSingleInstance::DefaultSocketPath();
  // A socket file nobody listens on, as a killed program leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray bytes = path.toLocal8Bit();
  // The length must stay below sun_path's size; since addr is zero-initialized, the byte after the
  // copy is the terminating zero.
  ASSERT_LT(static_cast<size_t>(bytes.size()), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
  // bind creates the file on disk, and closing without listen or unlink leaves it behind with
  // nobody accepting.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(bytes.toStdString()));
  // Connecting is refused, so HandOver reports false within its 2000 ms limit.
  EXPECT_FALSE(TSingleInstance::HandOver(path, "/x.nzb", 2000));

  TSingleInstance first(path);
  ASSERT_EQ(first.Claim(), TSingleInstance::TClaim::kFirst);
  std::vector<std::string> received;
  first.SetTarget([&received](const std::string& p) { received.push_back(p); });
  // The next one finds it alive.
  TSingleInstance second(path);
  // A live listener now answers, so this one gets kOther and does not listen.
  EXPECT_EQ(second.Claim(), TSingleInstance::TClaim::kOther);
  EXPECT_FALSE(second.Listening());
}

// A path handed over before any target is set is kept and delivered when SetTarget is called, with
// no further event pumping needed.
TEST_F(SingleInstanceTest, PathsArrivingBeforeTheTargetWaitForIt) {
  const QString path = TSingleInstance::DefaultSocketPath();
  TSingleInstance first(path);
  ASSERT_EQ(first.Claim(), TSingleInstance::TClaim::kFirst);
  QProcess second;
  // An absolute path with a space shows that the name travels unchanged, with no working folder
  // needed.
  second.start(QString::fromStdString(BuiltProgramPath().string()), {"-singleinstance", "/tmp/a b.jpg"});
  ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(second.exitCode(), 0);
  // Gives the first instance time to accept the connection and read the path.
  Pump(100);
  std::vector<std::string> received;
  first.SetTarget([&received](const std::string& p) { received.push_back(p); });
  EXPECT_EQ(received, std::vector<std::string>{"/tmp/a b.jpg"});
}

}  // namespace
}  // namespace quillet::test
