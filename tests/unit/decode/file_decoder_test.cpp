// TFileDecoder on real message files built with the reference encoders.
#include "decode/file_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/encoders.h"
#include "unit/decode/decode_test_util.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing_decode::ReadFile;
using testing_decode::TTempDir;
using testing_decode::WriteFile;

class FileDecoderTest : public ::testing::Test {
 protected:
  // Only the work folder is made here; "out" is left for CheckOutputDir to create, as the
  // CheckOutputDir test asserts.
  FileDecoderTest() { fs::create_directories(dir_.path() / "work"); }

  std::string Out() const { return (dir_.path() / "out").string(); }

  // Writes one article into the work folder; returns its path.
  std::string Msg(const ref::TLines& body, const std::string& subject = "test") {
    // msgs_ is bumped before use, so the first article is numbered 1. Each call gets a fresh file
    // name and Message-ID even when the same body is written twice, as the repeated-part tests do.
    const std::string path =
        (dir_.path() / "work" / ("alt.binaries.test_" + std::to_string(++msgs_) + ".msg")).string();
    const ref::TLines headers = {"From: poster@example.com", "Newsgroups: alt.binaries.test",
                                 "Subject: " + subject,
                                 "Message-ID: <" + std::to_string(msgs_) + "@example.com>"};
    WriteFile(path, ref::Article(headers, body));
    return path;
  }

  // Builds a decoder that writes into Out(). firstArticle feeds the last-resort MIME names (4711
  // gives "u4711"), and each line the decoder logs is appended to log_ in order.
  std::unique_ptr<TFileDecoder> Make(bool deleteIncomplete = false, std::string subject = "test",
                                     int64_t firstArticle = 1) {
    auto d = std::make_unique<TFileDecoder>(Out(), std::move(subject), firstArticle, deleteIncomplete,
                                            [this](std::string_view line) { log_.emplace_back(line); });
    return d;
  }

  // ASSERT_EQ inside a void helper returns only from this helper. A decoder whose folder is not
  // ready then skips decoding and Finish, while the calling test goes on to its own checks. Finish
  // runs after the last file so trailing state, such as an unfinished multipart file, is reported
  // and handled.
  void DecodeAll(TFileDecoder& d, const std::vector<std::string>& paths) {
    ASSERT_EQ(d.CheckOutputDir(), TFileDecoder::kDirReady);
    for (const auto& p : paths) EXPECT_TRUE(d.DecodeMessageFile(p)) << p;
    d.Finish();
  }

  // Matches a whole log line exactly. Prefix matches are done inline where the line ends in a
  // value computed by the decoder.
  bool Logged(std::string_view text) const { return std::find(log_.begin(), log_.end(), text) != log_.end(); }
  std::string LogText() const {
    std::string all;
    for (const auto& l : log_) all += l + "\n";
    return all;
  }

  // Names come back sorted so they compare with fixed vectors; an absent output folder counts as
  // no files.
  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> names;
    if (!fs::exists(Out())) return names;
    for (const auto& e : fs::directory_iterator(Out())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string OutFile(const std::string& name) const { return ReadFile(fs::path(Out()) / name); }

  TTempDir dir_;
  int msgs_ = 0;
  std::vector<std::string> log_;
};

// Three 1000-byte parts of a 3000-byte file, fed in order, must rebuild the file and produce
// exactly the log sequence built below.
TEST_F(FileDecoderTest, ThreePartYencInOrder) {
  const std::string data = ref::RandomBytes(3000, 11);
  const auto parts = ref::YencMultiPart("Test.BIN", data, 1000);
  std::vector<std::string> paths;
  for (const auto& p : parts) paths.push_back(Msg(p));
  auto d = Make();
  // The sink is called once per article with that article's decoded byte count, so three parts
  // give three entries of 1000 rather than one total.
  std::vector<uint64_t> credited;  // bytes handed to the bandwidth counters, per article
  d->SetFileBytesSink([&](uint64_t n) { credited.push_back(n); });
  DecodeAll(*d, paths);
  EXPECT_EQ(credited, (std::vector<uint64_t>{1000, 1000, 1000}));

  std::vector<std::string> want;
  for (size_t i = 0; i < 3; ++i) {
    // The expected log is built per article. The "continue" line appears only from part 2 on, and
    // fs grows by 1000 per part until it reaches the yEnc size of 3000. "Test.BIN" is expected as
    // "test.bin" in every message and on disk.
    const auto size = fs::file_size(paths[i]);
    want.push_back("Decoding file: " + paths[i] + " [size " + std::to_string(size) + "]");
    want.push_back("yencDecode: test.bin part=" + std::to_string(i + 1) + " lastYencSize=3000");
    if (i > 0) want.push_back("multipart yenc: continue (part=" + std::to_string(i + 1) + ") test.bin");
    want.push_back("DecodeDone");
    want.push_back(i < 2 ? "multipart yenc: more parts to come (fs=" + std::to_string(1000 * (i + 1)) +
                               ", yfs=3000)"
                         : "multipart yenc: file is complete (fs=3000)");
    want.push_back("\"end\" received. Decode completed.");
    // The count is the four headers Msg writes, one line more, and the part's body lines; a body
    // of 20 lines, for example, gives "processed 25 lines".
    want.push_back("processed " + std::to_string(4 + 1 + parts[i].size()) + " lines");
  }
  // Expected once, after the third article's lines, once Finish has run.
  want.push_back("Finished processing last part");
  EXPECT_EQ(log_, want);
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"test.bin"});
  EXPECT_EQ(OutFile("test.bin"), data);
  EXPECT_FALSE(d->Damaged());
  EXPECT_FALSE(d->DeletedIncomplete());
  EXPECT_FALSE(d->Incomplete());
  std::string path;
  // GetOutputPath gives the full path under Out(), while OutputName gives the file name alone.
  ASSERT_TRUE(d->GetOutputPath(path));
  EXPECT_EQ(path, Out() + "/test.bin");
  EXPECT_EQ(d->OutputName(), "test.bin");
}

// Parts 1 and 3 arrive without 2. With deleteIncomplete, the hole makes the decoder skip part 3
// and remove the file. Without it, part 3 is appended right after part 1, so the 2000-byte result
// lacks the middle 1000 bytes instead of holding a gap.
TEST_F(FileDecoderTest, YencPartMissing) {
  const std::string data = ref::RandomBytes(3000, 12);
  const auto parts = ref::YencMultiPart("gap.bin", data, 1000);
  for (bool deleteIncomplete : {false, true}) {
    SCOPED_TRACE(deleteIncomplete ? "delete incomplete" : "keep incomplete");
    // The same fixture runs twice, so log and output are reset; Msg keeps counting, so the second
    // pass gets new article files.
    log_.clear();
    fs::remove_all(Out());
    auto d = Make(deleteIncomplete);
    DecodeAll(*d, {Msg(parts[0]), Msg(parts[2])});
    if (deleteIncomplete) {
      EXPECT_TRUE(Logged("multipart yenc: hole from 1 to 3: skipping")) << LogText();
      EXPECT_TRUE(Logged("delete incomplete file " + Out() + "/gap.bin")) << LogText();
      EXPECT_TRUE(d->DeletedIncomplete());
      EXPECT_TRUE(OutputFiles().empty());
    } else {
      EXPECT_TRUE(Logged("multipart yenc: hole from 1 to 3: continuing")) << LogText();
      EXPECT_TRUE(Logged("multipart yenc: continue (part=3) gap.bin")) << LogText();
      EXPECT_FALSE(d->DeletedIncomplete());
      EXPECT_EQ(OutFile("gap.bin"), data.substr(0, 1000) + data.substr(2000));
    }
  }
}

// The last parts never came: the file closed short of its size.
TEST_F(FileDecoderTest, YencLastPartMissing) {
  const std::string data = ref::RandomBytes(3000, 13);
  const auto parts = ref::YencMultiPart("short.bin", data, 1000);
  for (bool deleteIncomplete : {false, true}) {
    SCOPED_TRACE(deleteIncomplete ? "delete incomplete" : "keep incomplete");
    log_.clear();
    fs::remove_all(Out());
    auto d = Make(deleteIncomplete);
    DecodeAll(*d, {Msg(parts[0]), Msg(parts[1])});
    // Finish reports the missing tail and sets Incomplete in both modes; only deleteIncomplete
    // removes the partial 2000-byte file.
    EXPECT_TRUE(Logged("No more parts to this file!")) << LogText();
    EXPECT_TRUE(d->Incomplete());
    EXPECT_EQ(d->DeletedIncomplete(), deleteIncomplete);
    EXPECT_EQ(OutputFiles().empty(), deleteIncomplete);
  }
}

// Part 2 repeated after part 3 completed the file is skipped as out of sequence (cur=2 against
// last=3). It neither changes the file nor triggers deletion, even with deleteIncomplete on.
TEST_F(FileDecoderTest, YencPartRepeatedAfterLast) {
  const std::string data = ref::RandomBytes(3000, 14);
  const auto parts = ref::YencMultiPart("rep.bin", data, 1000);
  for (bool deleteIncomplete : {false, true}) {
    SCOPED_TRACE(deleteIncomplete ? "delete incomplete" : "keep incomplete");
    log_.clear();
    fs::remove_all(Out());
    auto d = Make(deleteIncomplete);
    DecodeAll(*d, {Msg(parts[0]), Msg(parts[1]), Msg(parts[2]), Msg(parts[1])});
    EXPECT_TRUE(Logged("multipart yenc: part out of sequence cur=2, last=3: skipping")) << LogText();
    // The file was already whole: the stray copy changes nothing.
    EXPECT_EQ(OutFile("rep.bin"), data);
    EXPECT_FALSE(d->DeletedIncomplete());
  }
  // Out of order while still incomplete: 1, 3 (bridged), then 2.
  log_.clear();
  // After part 3 was bridged onto part 1, the late part 2 is still refused, so the output stays
  // part 1 followed by part 3.
  fs::remove_all(Out());
  auto d = Make(false);
  DecodeAll(*d, {Msg(parts[0]), Msg(parts[2]), Msg(parts[1])});
  EXPECT_TRUE(Logged("multipart yenc: part out of sequence cur=2, last=3: skipping")) << LogText();
  EXPECT_EQ(OutFile("rep.bin"), data.substr(0, 1000) + data.substr(2000));
}

// A part repeated at once (a segment listed twice): skipped as out of
// sequence, never the start of a second file.
TEST_F(FileDecoderTest, YencPartRepeatedRightAfterItself) {
  const std::string data = ref::RandomBytes(3000, 19);
  const auto parts = ref::YencMultiPart("again.bin", data, 1000);
  // Each case lists the article order and the log line its repeat must produce. cur and last are
  // the 1-based numbers of the repeated part and of the part decoded just before it; order {0, 0,
  // 1, 2}, for example, repeats part 1 at once, giving cur=1, last=1.
  const struct {
    std::vector<int> order;  // 0-based parts
    const char* logged;
    bool whole;  // the file was whole when the repeat came: kept either way
  } cases[] = {
      {{0, 1, 2, 2}, "multipart yenc: part out of sequence cur=3, last=3: skipping", true},
      {{0, 0, 1, 2}, "multipart yenc: part out of sequence cur=1, last=1: skipping", false},
      {{0, 1, 1, 2}, "multipart yenc: part out of sequence cur=2, last=2: skipping", false},
  };
  for (const auto& c : cases) {
    for (bool deleteIncomplete : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.logged << (deleteIncomplete ? ", delete incomplete" : ", keep"));
      log_.clear();
      fs::remove_all(Out());
      std::vector<std::string> paths;
      for (int i : c.order) paths.push_back(Msg(parts[static_cast<size_t>(i)]));
      auto d = Make(deleteIncomplete);
      DecodeAll(*d, paths);
      EXPECT_TRUE(Logged(c.logged)) << LogText();
      // In keep mode the later parts still arrive after the skipped repeat, so even the unfinished
      // cases end whole and Incomplete stays false.
      if (c.whole || !deleteIncomplete) {
        // Nothing was lost: the data once, under its own name only.
        EXPECT_EQ(OutputFiles(), std::vector<std::string>{"again.bin"}) << LogText();
        EXPECT_EQ(OutFile("again.bin"), data);
        EXPECT_FALSE(d->DeletedIncomplete());
        EXPECT_FALSE(d->Incomplete());
      } else {
        // A repeat spoils an unfinished file for those who delete incomplete ones.
        EXPECT_TRUE(OutputFiles().empty()) << LogText();
        EXPECT_TRUE(d->DeletedIncomplete());
      }
    }
  }
}

// A yEnc file that gets only part 1 is followed by a complete UU file, either in the same article
// or the next. With deleteIncomplete the deletion must hit first.bin and leave second.bin holding
// the UU data.
TEST_F(FileDecoderTest, DeleteIncompleteRemovesTheIncompleteFileNotTheNextOne) {
  // Found by replaying hand-made inputs: part 1 of a yEnc file, then a whole
  // UU file in the same run; the yEnc file never gets its other parts.
  const std::string ydata = ref::RandomBytes(3000, 21);
  // UU lines carry 45 bytes each, so 45 * 4 + 3 bytes make four full lines and a short fifth line
  // of 3.
  const std::string udata = ref::RandomBytes(45 * 4 + 3, 22);
  const auto yparts = ref::YencMultiPart("first.bin", ydata, 1000);
  for (bool uuInSameArticle : {false, true}) {
    SCOPED_TRACE(uuInSameArticle ? "UU in the same article" : "UU in the next article");
    log_.clear();
    fs::remove_all(Out());
    auto d = Make(true);
    if (uuInSameArticle) {
      ref::TLines body = yparts[0];
      // Append puts the UU block after the yEnc part in one body, so the new file starts while the
      // yEnc one is still open.
      ref::Append(body, ref::UuEncode("second.bin", udata));
      DecodeAll(*d, {Msg(body)});
    } else {
      DecodeAll(*d, {Msg(yparts[0]), Msg(ref::UuEncode("second.bin", udata))});
    }
    EXPECT_EQ(OutputFiles(), std::vector<std::string>{"second.bin"}) << LogText();
    EXPECT_EQ(OutFile("second.bin"), udata);
    EXPECT_TRUE(Logged("delete incomplete file " + Out() + "/first.bin")) << LogText();
    EXPECT_TRUE(d->DeletedIncomplete());
  }
}

TEST_F(FileDecoderTest, YencKeywordsAfterNameArePartOfTheName) {
  // Found by fuzzing: "part=2" inside the name made this a part 2 of an
  // unknown file, so nothing was written and nothing reported.
  auto d = Make();
  // Everything after name= is taken as the name, keywords included, so the output is called "a
  // part=2 b". The single data character decodes to 'b' minus the yEnc offset of 42, matching
  // size=1.
  const ref::TLines body = {"=ybegin line=128 size=1 name=a part=2 b", "b", "=yend size=1"};
  DecodeAll(*d, {Msg(body)});
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"a part=2 b"}) << LogText();
  EXPECT_EQ(OutFile("a part=2 b"), std::string(1, static_cast<char>('b' - 42)));
  EXPECT_FALSE(d->Incomplete());
}

TEST_F(FileDecoderTest, UuContinuesIntoNextArticle) {
  // 45 * 20 + 7 = 907 bytes encode to 20 full UU lines and one short line, so the block is long
  // enough to split across the two articles.
  const std::string data = ref::RandomBytes(45 * 20 + 7, 15);
  const auto block = ref::UuEncode("cont.bin", data);
  // First article: "begin" and the first 10 lines; second: some chatter, the rest.
  ref::TLines first(block.begin(), block.begin() + 11);
  // The second article opens with two lines that are not UU data; decoding must resume with the
  // block's next line after them.
  ref::TLines second = {"part 2 of cont.bin", ""};
  second.insert(second.end(), block.begin() + 11, block.end());
  auto d = Make();
  DecodeAll(*d, {Msg(first), Msg(second)});
  EXPECT_TRUE(Logged("uudecode: cont.bin")) << LogText();
  // The first article ends inside the block, so the decoder logs that it will carry on with the
  // next part instead of closing the file.
  EXPECT_TRUE(Logged("EOM reached; attempting to continue with next part")) << LogText();
  EXPECT_TRUE(Logged("\"end\" received. Decode completed.")) << LogText();
  EXPECT_FALSE(Logged("No more parts to this file!")) << LogText();
  EXPECT_FALSE(d->Incomplete());
  // The decoder's alphabet is still UU after the continuation.
  EXPECT_EQ(d->Decoder().AlphabetName(), "UUdecode");
  EXPECT_EQ(OutFile("cont.bin"), data);

  // Without its second article the block never ends: kept, but incomplete.
  log_.clear();
  fs::remove_all(Out());
  auto cut = Make();
  DecodeAll(*cut, {Msg(first)});
  EXPECT_TRUE(Logged("No more parts to this file!")) << LogText();
  EXPECT_TRUE(cut->Incomplete());
  EXPECT_FALSE(cut->DeletedIncomplete());
  // Ten full lines of 45 bytes were decoded before the article ended, so the kept file holds the
  // first 450 bytes.
  EXPECT_EQ(OutFile("cont.bin"), data.substr(0, 450));
}

// Output names keep only their last component, whether backslashes or slashes separate it, and are
// lowercased. A clash with an existing file adds the next free "(n)" before the extension, or at
// the end without one. Here holiday.jpg and holiday(1).jpg exist, so the UU file becomes
// holiday(2).jpg and the yEnc one, clashing again, holiday(3).jpg; the old files keep their
// contents.
TEST_F(FileDecoderTest, NamesCollisionsAndWindowsPaths) {
  fs::create_directories(Out());
  WriteFile(fs::path(Out()) / "holiday.jpg", "old");
  WriteFile(fs::path(Out()) / "holiday(1).jpg", "old");
  WriteFile(fs::path(Out()) / "noext", "old");
  const std::string a = ref::RandomBytes(100, 16), b = ref::RandomBytes(90, 17), c = ref::RandomBytes(80, 18);
  auto d = Make();
  DecodeAll(*d, {Msg(ref::UuEncode("C:\\dir\\Holiday.JPG", a)), Msg(ref::XxEncode("NoExt", b)),
                 Msg(ref::YencSinglePart("/tmp/x/HOLIDAY.jpg", c))});
  EXPECT_TRUE(Logged("uudecode: holiday(2).jpg")) << LogText();
  EXPECT_EQ(OutFile("holiday(2).jpg"), a);
  EXPECT_EQ(OutFile("noext(1)"), b);
  EXPECT_EQ(OutFile("holiday(3).jpg"), c);
  EXPECT_EQ(OutFile("holiday.jpg"), "old");
  EXPECT_EQ(OutFile("noext"), "old");
}

TEST_F(FileDecoderTest, MimePartWithoutNameGetsLastResortName) {
  struct TCase {
    const char* subject;
    const char* contentType;
    const char* want;
  };
  // A MIME part with no file name takes one from the subject when it has one. Otherwise the name
  // is "u" plus the first article number, with an extension chosen from the content type
  // regardless of case: image/gif gives u4711.gif, IMAGE/JPEG gives u4711.jpg, and
  // application/octet-stream gives none.
  constexpr std::array kCases = {
      TCase{"no name here", "image/gif", "u4711.gif"},
      TCase{"no name here", "IMAGE/JPEG", "u4711.jpg"},
      TCase{"no name here", "application/octet-stream", "u4711"},
      TCase{"Look: sunset.png (1/1)", "image/gif", "sunset.png"},
  };
  for (const auto& [subject, type, want] : kCases) {
    SCOPED_TRACE(want);
    fs::remove_all(Out());
    log_.clear();
    const std::string data = ref::RandomBytes(500, 19);
    // 4711 is passed as the first article number, the source of the "u4711" names.
    auto d = Make(false, subject, 4711);
    DecodeAll(*d, {Msg(ref::MimeBody("sep", {{type, "", data}}, "hello"))});
    EXPECT_TRUE(Logged(std::string("mimeDecode: ") + want)) << LogText();
    EXPECT_EQ(OutputFiles(), std::vector<std::string>{want});
    EXPECT_EQ(OutFile(want), data);
  }
}

// One article carrying two MIME attachments must give two files with lowercased names, and must
// not report the first as incomplete when the second starts.
TEST_F(FileDecoderTest, MimeArticleWithTwoAttachments) {
  const std::string a = ref::RandomBytes(3000, 20), b = ref::RandomBytes(10, 21);
  // Headers come from MimeHeaders here rather than from Msg, and the article gets its own fixed
  // file name in the work folder.
  ref::TLines headers = ref::MimeHeaders("b1");
  headers.push_back("Subject: two files");
  const std::string path = (dir_.path() / "work" / "mime.msg").string();
  WriteFile(path, ref::Article(
                      headers,
                      ref::MimeBody("b1", {{"image/jpeg", "One.JPG", a}, {"text/plain", "b.txt", b}}, "hi")));
  auto d = Make();
  DecodeAll(*d, {path});
  EXPECT_EQ(OutputFiles(), (std::vector<std::string>{"b.txt", "one.jpg"}));
  EXPECT_EQ(OutFile("one.jpg"), a);
  EXPECT_EQ(OutFile("b.txt"), b);
  EXPECT_FALSE(Logged("Previous file incomplete")) << LogText();
}

// FitName trims a name in place to at most max bytes. It keeps the last extension when that fits,
// cuts only at UTF-8 character boundaries, and returns whether the name changed.
TEST(FileDecoderNames, FitNameCutsKeepingTheExtension) {
  std::string e20;
  for (int i = 0; i < 20; ++i) e20 += "\xc3\xa9";  // "é" twenty times
  // For 30 a's plus ".jpg" at max 20, four bytes go to the extension and 16 to the stem, and
  // ".part01.rar" keeps only ".rar". An extension too long for the budget is not kept apart, so
  // the name is simply cut. Twenty two-byte "é" plus ".txt" at max 11 leave the stem 7 bytes,
  // rounded down to 6 so no character is split.
  const struct {
    std::string name;
    size_t max;
    std::string fitted;
  } cases[] = {
      {"short.jpg", 20, "short.jpg"},
      {std::string(30, 'a') + ".jpg", 20, std::string(16, 'a') + ".jpg"},
      {std::string(30, 'a') + ".part01.rar", 20, std::string(16, 'a') + ".rar"},
      {"a." + std::string(40, 'b'), 20, "a." + std::string(18, 'b')},  // no extension that long
      {"." + std::string(40, 'h'), 10, "." + std::string(9, 'h')},
      {e20 + ".txt", 11, e20.substr(0, 6) + ".txt"},  // never half a character
      {e20, 7, e20.substr(0, 6)},
      {"abc.jpg", 0, ""},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    // The result is true exactly when the case expects a change, so an untouched name must report
    // false.
    EXPECT_EQ(TFileDecoder::FitName(name, c.max), c.name != c.fitted) << c.name;
    EXPECT_EQ(name, c.fitted) << c.name;
    EXPECT_LE(name.size(), c.max);
  }
}

// A block whose output cannot be made is reported, not passed over; a name
// only too long is cut and written.
TEST_F(FileDecoderTest, BlocksWhoseFileCannotBeMadeAreReported) {
  const std::string data = ref::RandomBytes(200, 24);
  // At 404 characters, the name exceeds the path limit, so it must be cut but still written.
  const std::string longName = std::string(400, 'n') + ".bin";
  // Each case gives an article body, whether OutputFailed must be set, and how many files must
  // appear. The names "/" and "..", and a missing name, yield no file and are flagged, while a
  // name that is only too long is cut and written.
  const struct {
    const char* what;
    ref::TLines body;
    bool failed;
    size_t files;
  } cases[] = {
      {"yEnc", ref::YencSinglePart("fine.bin", data), false, 1},
      {"yEnc name /", ref::YencSinglePart("/", data), true, 0},
      {"yEnc name ..", ref::YencSinglePart("..", data), true, 0},
      {"yEnc without a name", {"=ybegin line=128 size=200", "abc", "=yend size=3"}, true, 0},
      {"UU name /", ref::UuEncode("/", data), true, 0},
      {"yEnc name too long", ref::YencSinglePart(longName, data), false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    fs::remove_all(Out());
    auto d = Make();
    DecodeAll(*d, {Msg(c.body)});
    EXPECT_EQ(d->OutputFailed(), c.failed) << LogText();
    const auto files = OutputFiles();
    ASSERT_EQ(files.size(), c.files) << LogText();
    if (c.files == 1) {
      EXPECT_EQ(OutFile(files[0]), data);
      EXPECT_EQ(fs::path(files[0]).extension(), ".bin");
      // The cut name leaves kUniqueMarkRoom characters spare under kMaxPathChars, room for a
      // collision mark.
      EXPECT_LE(Out().size() + files[0].size() + TFileDecoder::kUniqueMarkRoom, TDecoder::kMaxPathChars);
    }
  }
  // The expected cut keeps ".bin" and gives the stem exactly kMaxPathChars minus the folder length
  // minus kUniqueMarkRoom minus 4 characters, so the path plus the spare room meets the limit
  // exactly.
  EXPECT_TRUE(Logged(
      "File name too long, cut to " +
      std::string(TDecoder::kMaxPathChars - Out().size() - TFileDecoder::kUniqueMarkRoom - 4, 'n') + ".bin"))
      << LogText();
}

TEST_F(FileDecoderTest, OverlongLineIsSkipped) {
  const std::string data = ref::RandomBytes(300, 22);
  ref::TLines body = ref::YencSinglePart("long.bin", data);
  // A 2000-character line goes into the yEnc body at index 2. It must be reported and add no
  // bytes, since the output still has to equal the original data.
  body.insert(body.begin() + 2, std::string(2000, 'x'));
  auto d = Make();
  DecodeAll(*d, {Msg(body)});
  EXPECT_TRUE(Logged("Error: Line to long (2000)")) << LogText();
  EXPECT_EQ(OutFile("long.bin"), data);
}

TEST_F(FileDecoderTest, CheckOutputDir) {
  struct TCase {
    int64_t freeBytes;
    int result;
  };
  // The free-space source decides the result. 16384 bytes is ready and 16383 is full, so the
  // threshold is 16384. 0 is full, while -1 is ready, so a negative value does not count as lack
  // of space.
  constexpr std::array kCases = {TCase{16383, TFileDecoder::kDirFull}, TCase{16384, TFileDecoder::kDirReady},
                                 TCase{-1, TFileDecoder::kDirReady}, TCase{0, TFileDecoder::kDirFull}};
  for (const auto& [freeBytes, result] : kCases) {
    log_.clear();
    auto d = Make();
    std::string asked;
    // Records which folder is asked about, which must be the output folder, and returns this
    // case's count. A structured binding cannot be captured directly before C++20, hence the
    // init-capture.
    d->SetFreeSpaceSource([&, freeBytes = freeBytes](const std::string& dir) {
      asked = dir;
      return freeBytes;
    });
    EXPECT_EQ(d->CheckOutputDir(), result) << freeBytes;
    EXPECT_EQ(asked, Out());
    // The folder exists after CheckOutputDir in every case, including the full ones.
    EXPECT_TRUE(fs::is_directory(Out()));
    EXPECT_EQ(Logged("Download path " + Out() + " is full or nearly full"), result == TFileDecoder::kDirFull);
  }
  // A path below a plain file cannot be created.
  WriteFile(dir_.path() / "plain", "x");
  // A path below a plain file cannot be created, so CheckOutputDir reports kDirUnusable and logs
  // the path.
  const std::string bad = (dir_.path() / "plain" / "sub").string();
  TFileDecoder d(bad, "s", 1, false, [this](std::string_view line) { log_.emplace_back(line); });
  EXPECT_EQ(d.CheckOutputDir(), TFileDecoder::kDirUnusable);
  EXPECT_TRUE(Logged("Unable to access download path " + bad + "!"));
}

TEST_F(FileDecoderTest, YencCrcAndSizeMismatch) {
  const std::string data = ref::RandomBytes(2000, 23);
  struct TCase {
    const char* what;
    std::string yend;  // replaces the =yend line of part 2 ("" keeps it)
    bool corruptData;  // flips one data character of part 2
    std::vector<std::string> logs;
    bool damaged;
  };
  const auto parts = ref::YencMultiPart("crc.bin", data, 1000);
  // good holds part 2's CRC-32 as eight lower-case hex digits, the form the decoder prints in its
  // messages.
  const uint32_t crc2 = ref::Crc32(std::string_view(data).substr(1000));
  char good[9];
  std::snprintf(good, sizeof good, "%08x", crc2);
  // Each case rewrites part 2's =yend line or flips one data byte. A wrong size or pcrc32 marks
  // the decoder Damaged, a pcrc32 matching in upper case is accepted, malformed values are ignored
  // as if absent, and crc32= on a part is not checked.
  const std::vector<TCase> cases = {
      {"clean", "", false, {}, false},
      {"corrupt byte",
       "",
       true,
       {"yEnc CRC mismatch (part 2): expected " + std::string(good) + ", got "},
       true},
      {"wrong size",
       "=yend size=999 part=2 pcrc32=" + std::string(good),
       false,
       {"yEnc size mismatch (part 2): expected 999, got 1000"},
       true},
      {"wrong crc",
       "=yend size=1000 part=2 pcrc32=deadbeef",
       false,
       {"yEnc CRC mismatch (part 2): expected deadbeef, got " + std::string(good)},
       true},
      {"upper-case crc matches",
       "=yend size=1000 part=2 pcrc32=" +
           [&] {
             std::string up = good;
             for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return up;
           }(),
       false,
       {},
       false},
      {"malformed values count as absent",
       "=yend size=1x00 part=2 pcrc32=123456789 crc32=zz",
       false,
       {},
       false},
      {"whole-file crc32 not used for a part", "=yend size=1000 part=2 crc32=deadbeef", false, {}, false},
  };
  for (const auto& [what, yend, corrupt, logs, damaged] : cases) {
    SCOPED_TRACE(what);
    fs::remove_all(Out());
    log_.clear();
    ref::TLines second = parts[1];
    if (!yend.empty()) second.back() = yend;
    if (corrupt) {
      // A character that is neither an escape nor escaped, so the size stays.
      std::string& line = second[3];
      // Starting at 1 keeps line[i - 1] valid. The loop passes over "=" and the character after
      // one, so the flipped character is a plain data byte and the decoded length stays 1000.
      size_t i = 1;
      while (line[i] == '=' || line[i - 1] == '=') ++i;
      // Swapping 'a' and 'b' changes one decoded byte, so the computed CRC no longer matches
      // pcrc32.
      line[i] = static_cast<char>(line[i] == 'a' ? 'b' : 'a');
    }
    // deleteIncomplete is on, to show that a damaged part still does not count as incomplete.
    auto d = Make(true);
    DecodeAll(*d, {Msg(parts[0]), Msg(second)});
    EXPECT_EQ(d->Damaged(), damaged);
    for (const auto& text : logs) {
      const bool found =
          std::any_of(log_.begin(), log_.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
      EXPECT_TRUE(found) << text << "\n" << LogText();
    }
    // The bytes are written either way; the file is not "incomplete".
    EXPECT_EQ(fs::file_size(fs::path(Out()) / "crc.bin"), 2000u);
    EXPECT_FALSE(d->DeletedIncomplete());
  }
  // Single-part: crc32= is the part's checksum.
  fs::remove_all(Out());
  log_.clear();
  ref::TLines single = ref::YencSinglePart("one.bin", data);
  // In a single-part file crc32= is checked against the decoded data; 00000001 does not match it.
  single.back() = "=yend size=2000 crc32=00000001";
  auto d = Make();
  DecodeAll(*d, {Msg(single)});
  EXPECT_TRUE(d->Damaged());
  EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [](const std::string& l) {
    return l.rfind("yEnc CRC mismatch (part 1): expected 00000001, got ", 0) == 0;
  })) << LogText();
}

// Names from the articles never lead outside the output folder.
TEST_F(FileDecoderTest, HostileNamesStayInside) {
  const std::string data = ref::RandomBytes(64, 24);
  struct TCase {
    const char* what;
    ref::TLines body;
    const char* want;  // "" when the name is refused
  };
  // Names that climb out or start at the root are reduced to their last component. Names whose
  // last component is empty, "." or ".." are refused with "Unable to parse filename", and nothing
  // is written. The same holds for UU, yEnc and MIME names.
  const std::vector<TCase> cases = {
      {"begin ../", ref::UuEncode("../../escape.txt", data), "escape.txt"},
      {"begin absolute", ref::UuEncode("/etc/passwd", data), "passwd"},
      {"begin dot-dot", ref::UuEncode("..", data), ""},
      {"begin backslashes", ref::UuEncode("..\\..\\win.ini", data), "win.ini"},
      {"ybegin ../", ref::YencSinglePart("../escape.bin", data), "escape.bin"},
      {"ybegin ends in slash", ref::YencSinglePart("dir/", data), ""},
      {"ybegin ends in /..", ref::YencSinglePart("a/..", data), ""},
      {"ybegin dot", ref::YencSinglePart(".", data), ""},
      {"mime ../", ref::MimeBody("s", {{"image/gif", "../../../m.gif", data}}), "m.gif"},
      {"mime dot-dot", ref::MimeBody("s", {{"image/gif", "x/..", data}}), ""},
  };
  const fs::path outer = dir_.path();
  for (const auto& [what, body, want] : cases) {
    SCOPED_TRACE(what);
    fs::remove_all(Out());
    log_.clear();
    auto d = Make();
    DecodeAll(*d, {Msg(body)});
    // want is "" for refused names, so *want tests for a non-empty expectation.
    if (*want) {
      EXPECT_EQ(OutputFiles(), std::vector<std::string>{want});
      EXPECT_EQ(OutFile(want), data);
    } else {
      EXPECT_TRUE(Logged("Unable to parse filename")) << LogText();
      EXPECT_TRUE(OutputFiles().empty());
    }
    // Nothing new next to the output folder.
    std::vector<std::string> top;
    // Listing the parent folder checks that nothing was written beside "out"; only these four
    // entries may be there.
    for (const auto& e : fs::directory_iterator(outer)) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"config", "home", "out", "work"}));
  }
}

// Byte-exact round trips of assorted sizes, dense with bytes that need
// escapes (also at line starts and ends), through every encoding.
TEST_F(FileDecoderTest, RoundTripsAreByteExact) {
  // Bytes that yEnc escapes: to NUL, LF, CR, "=", TAB, space and ".".
  const std::string critical = "\xD6\xE0\xE3\x13\xDF\xF6\x04";
  // Replaces roughly 80 of every 256 bytes, picked by a second random string, with one of the
  // seven listed bytes, so escapes occur often and land at line starts and ends too.
  auto payload = [&](size_t n, uint32_t seed) {
    std::string data = ref::RandomBytes(n, seed);
    const std::string pick = ref::RandomBytes(n, seed + 1);
    for (size_t i = 0; i < n; ++i) {
      if (static_cast<unsigned char>(pick[i]) < 80)
        data[i] = critical[static_cast<unsigned char>(pick[i]) % 7];
    }
    if (n > 1) data[0] = '\x00';  // never a JPEG header by chance
    return data;
  };
  enum TKind { kYenc, kYencParts, kUu, kXx, kMime };
  // Sizes run from empty and one byte up to one MiB. The 100000-byte multipart split turns one MiB
  // into 11 parts (1048576 / 100000 rounded up).
  for (size_t size : {0u, 1u, 127u, 128u, 4096u, 1u << 20}) {
    const std::string data = payload(size, static_cast<uint32_t>(size) + 100);
    for (TKind kind : {kYenc, kYencParts, kUu, kXx, kMime}) {
      SCOPED_TRACE("size " + std::to_string(size) + " kind " + std::to_string(kind));
      fs::remove_all(Out());
      log_.clear();
      std::vector<std::string> paths;
      switch (kind) {
        case kYenc:
          paths.push_back(Msg(ref::YencSinglePart("rt.bin", data)));
          break;
        case kYencParts:
          for (const auto& p : ref::YencMultiPart("rt.bin", data, 100000)) paths.push_back(Msg(p));
          break;
        case kUu:
          paths.push_back(Msg(ref::UuEncode("rt.bin", data)));
          break;
        case kXx:
          paths.push_back(Msg(ref::XxEncode("rt.bin", data)));
          break;
        case kMime:
          paths.push_back(Msg(ref::MimeBody("rt", {{"application/octet-stream", "rt.bin", data}})));
          break;
      }
      // deleteIncomplete is on, so a part wrongly seen as incomplete would remove rt.bin and fail
      // the name check.
      auto d = Make(true);
      DecodeAll(*d, paths);
      EXPECT_EQ(OutputFiles(), std::vector<std::string>{"rt.bin"}) << LogText();
      // Using == inside EXPECT_TRUE reports only the failed comparison, not both strings, which
      // matters at one MiB.
      EXPECT_TRUE(OutFile("rt.bin") == data);
      EXPECT_FALSE(d->Damaged()) << LogText();
      EXPECT_FALSE(d->DeletedIncomplete()) << LogText();
    }
  }
}

// A missing article file makes DecodeMessageFile return false after logging size 0, the failure to
// open and 0 processed lines. The same decoder then goes on to decode the next article.
TEST_F(FileDecoderTest, MissingMessageFileAndJpegGuard) {
  auto d = Make();
  ASSERT_EQ(d->CheckOutputDir(), TFileDecoder::kDirReady);
  const std::string missing = (dir_.path() / "work" / "missing.msg").string();
  EXPECT_FALSE(d->DecodeMessageFile(missing));
  EXPECT_TRUE(Logged("Decoding file: " + missing + " [size 0]"));
  EXPECT_TRUE(Logged("Error: Failed to open " + missing));
  EXPECT_TRUE(Logged("processed 0 lines"));

  // The data starts with a four-byte sequence and holds a second one after 300 random bytes, 608
  // bytes in all. The guard message must be logged and writing must stop, so the file stays below
  // 310 bytes.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0") + ref::RandomBytes(300, 25) +
                           std::string("\xFF\xFE\x00\x01", 4) + ref::RandomBytes(300, 26);
  EXPECT_TRUE(d->DecodeMessageFile(Msg(ref::YencSinglePart("evil.jpg", jpeg, 128))));
  d->Finish();
  EXPECT_TRUE(Logged("Decode Aborted -- Jpeg Virus Detected")) << LogText();
  EXPECT_LT(fs::file_size(fs::path(Out()) / "evil.jpg"), 310u);
}

}  // namespace
}  // namespace quillet
