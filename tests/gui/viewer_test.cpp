// The picture viewer over a folder of generated pictures of every kind it
// reads, a damaged JPEG and one with a comment length that underflows:
// browsing with and without look-ahead, the fit of each mode, the
// slideshow on a clock the test turns, the decode pool's slot reuse, and the
// JPEG comment reader.
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>
#include <string>

#include "gui/gui_fixture.h"
#include "platform/settings_store.h"
#include "viewer/decode_pool.h"
#include "viewer/jpeg_comments.h"
#include "viewer/picture_decode.h"
#include "viewer/viewer_window.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using viewer::TDecodePool;
using viewer::TFitMode;
using viewer::TFormViewer;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A GIF whose codes never grow past 3 bits: a clear code before every
// second pixel keeps the LZW table small, so no compressor is needed.
std::string MakeGif(int w, int h) {
  std::string g = "GIF89a";
  auto u16 = [&](int v) {
    g += static_cast<char>(v & 0xFF);
    g += static_cast<char>((v >> 8) & 0xFF);
  };
  u16(w);
  u16(h);
  g += static_cast<char>(0x81);  // global colour table of 4 entries
  g += '\0';
  g += '\0';
  const unsigned char palette[12] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  g.append(reinterpret_cast<const char*>(palette), 12);
  g += ',';
  u16(0);
  u16(0);
  u16(w);
  u16(h);
  g += '\0';
  g += static_cast<char>(2);  // minimum code size
  std::string data;
  unsigned acc = 0;
  int bits = 0;
  auto put = [&](unsigned code) {
    acc |= code << bits;
    bits += 3;
    while (bits >= 8) {
      data += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  const int n = w * h;
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) put(4);  // clear
    put(static_cast<unsigned>(1 + (i / w) % 3));
  }
  put(5);  // end
  if (bits > 0) data += static_cast<char>(acc & 0xFF);
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t len = std::min<size_t>(255, data.size() - at);
    g += static_cast<char>(len);
    g += data.substr(at, len);
  }
  g += '\0';
  g += ';';
  return g;
}

// An 8-bit FITS picture with a gradient; rows run from the bottom up.
std::string MakeFits(int w, int h) {
  std::string header;
  auto card = [&](const std::string& text) {
    std::string c = text;
    c.resize(80, ' ');
    header += c;
  };
  card("SIMPLE  =                    T");
  card("BITPIX  =                    8");
  card("NAXIS   =                    2");
  card("NAXIS1  = " + std::string(20 - std::to_string(w).size(), ' ') + std::to_string(w));
  card("NAXIS2  = " + std::string(20 - std::to_string(h).size(), ' ') + std::to_string(h));
  card("END");
  header.resize(2880, ' ');
  std::string data(static_cast<size_t>(w * h), '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) data[static_cast<size_t>(y * w + x)] = static_cast<char>(y * 255 / (h - 1));
  data.resize((data.size() + 2879) / 2880 * 2880, '\0');
  return header + data;
}

QImage Gradient(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
  return img;
}

// JPEG bytes with a comment segment inserted after SOI.
std::string WithComment(const std::string& jpeg, const std::string& comment) {
  std::string seg = "\xFF\xFE";
  const size_t len = comment.size() + 2;
  seg += static_cast<char>(len >> 8);
  seg += static_cast<char>(len & 0xFF);
  return jpeg.substr(0, 2) + seg + comment + jpeg.substr(2);
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("viewer");
    ASSERT_FALSE(dir_.empty());
    pics_ = dir_ / "pics";
    fs::create_directories(pics_);
    ASSERT_TRUE(Gradient(400, 200).save(QString::fromStdString((pics_ / "a_wide.jpg").string()), "JPG", 90));
    jpeg_ = ReadAll(pics_ / "a_wide.jpg");
    WriteFile(pics_ / "a_wide.jpg", WithComment(jpeg_, "comment-id: cv-namevalueholiday\r\nbeach"));
    WriteFile(pics_ / "b_anim.gif", MakeGif(30, 20));
    ASSERT_TRUE(Gradient(64, 128).save(QString::fromStdString((pics_ / "c_tall.bmp").string()), "BMP"));
    ASSERT_TRUE(Gradient(50, 50).save(QString::fromStdString((pics_ / "d_square.png").string()), "PNG"));
    // Cut off before the picture's frame header.
    WriteFile(pics_ / "e_damaged.jpg", jpeg_.substr(0, 120));
    // A comment whose length (1) is less than the length field itself.
    WriteFile(pics_ / "f_attack.jpg", std::string("\xFF\xD8\xFF\xFE\x00\x01", 6) + jpeg_.substr(2));
    WriteFile(pics_ / "g_sky.fts", MakeFits(40, 30));
    WriteFile(pics_ / "notes.txt", "not a picture");
    store_ = std::make_unique<TSettingsStore>((dir_ / "store").string());
  }
  void TearDown() override {
    viewer_.reset();
    pool_.reset();
    RemoveTree(dir_);
  }

  // A viewer over the folder with a clock the test turns (null: the window's
  // own); lookAhead seeds the setting before the window reads it.
  TFormViewer& Open(bool lookAhead, viewer::TViewerClock* clock = nullptr) {
    store_->SetValue("qlt\\viewer", "lookahead", TSettingsValue::Dword(lookAhead ? 1 : 0));
    pool_ = std::make_unique<TDecodePool>();
    viewer_ = std::make_unique<TFormViewer>(*store_, "qlt\\viewer", *pool_, QStringList{}, nullptr,
                                            std::unique_ptr<viewer::TViewerClock>(clock));
    viewer_->resize(900, 600);
    viewer_->show();
    Pump(50);
    viewer_->OpenFolder(QString::fromStdString(pics_.string()));
    return *viewer_;
  }
  bool WaitShown() {
    return WaitUntil([this] { return !viewer_->Loading(); });
  }

  fs::path dir_, pics_;
  std::string jpeg_;
  std::unique_ptr<TSettingsStore> store_;
  std::unique_ptr<TDecodePool> pool_;
  std::unique_ptr<TFormViewer> viewer_;
};

class TFakeClock final : public viewer::TViewerClock {
 public:
  void Start(int ms) override {
    interval = ms;
    running = true;
  }
  void Stop() override { running = false; }
  bool Running() const override { return running; }
  int Interval() const override { return interval; }
  void Tick() {
    if (running && onTick) onTick();
  }
  int interval = 0;
  bool running = false;
};

TEST_F(ViewerTest, BrowsesEveryKindWithLookAheadAndSurvivesBadFiles) {
  TFormViewer& v = Open(true);
  ASSERT_EQ(v.FileList()->count(), 7);  // notes.txt is not listed
  struct TExpect {
    const char* name;
    QSize source;       // empty: fails to decode
    const char* error;  // start of the reason shown
  };
  const TExpect expected[] = {
      {"a_wide.jpg", {400, 200}, nullptr},
      {"b_anim.gif", {30, 20}, nullptr},
      {"c_tall.bmp", {64, 128}, nullptr},
      {"d_square.png", {50, 50}, nullptr},
      {"e_damaged.jpg", {}, "Jpeg Error (e_damaged.jpg): "},
      // libjpeg steps over the bad length; the comment reader refuses it.
      {"f_attack.jpg", {400, 200}, nullptr},
      {"g_sky.fts", {40, 30}, nullptr},
  };
  int shownAtOnce = 0;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TExpect& e = expected[i];
    if (i > 0) {
      // The next picture was decoded while this one was looked at.
      ASSERT_TRUE(WaitUntil([&] { return pool_->DecodeCount() >= static_cast<int64_t>(i) + 1; }));
      v.Next();
      if (!v.Loading()) ++shownAtOnce;
    }
    ASSERT_TRUE(WaitShown()) << e.name;
    EXPECT_TRUE(v.CurrentPath().endsWith(e.name)) << v.CurrentPath().toStdString();
    const QSize area = v.Area()->size();
    if (e.error == nullptr) {
      EXPECT_EQ(v.Area()->Image().size(), viewer::FittedSize(e.source, area, TFitMode::kDefault)) << e.name;
      EXPECT_TRUE(v.Area()->Message().isEmpty()) << e.name;
      if (i > 0) {
        EXPECT_FALSE(v.windowTitle().contains(" - ")) << v.windowTitle().toStdString();
      }
      EXPECT_TRUE(
          v.windowTitle().contains(QStringLiteral("(%1 x %2, ").arg(e.source.width()).arg(e.source.height())))
          << v.windowTitle().toStdString();
    } else {
      EXPECT_TRUE(v.Area()->Image().isNull()) << e.name;
      EXPECT_TRUE(v.Area()->Message().startsWith(e.error)) << v.Area()->Message().toStdString();
      EXPECT_FALSE(v.windowTitle().contains(" x ")) << v.windowTitle().toStdString();
    }
  }
  EXPECT_EQ(shownAtOnce, 6);
  viewer::TJpegComments attack;
  EXPECT_FALSE(attack.Read((pics_ / "f_attack.jpg").string()));
  EXPECT_EQ(attack.Error(), "Erroneous JPEG marker length");
  // The JPEG's comment in the title, its prefix gone and its line break a comma.
  v.Next();
  ASSERT_TRUE(WaitShown());
  EXPECT_TRUE(v.CurrentPath().endsWith("a_wide.jpg"));
  EXPECT_TRUE(v.windowTitle().endsWith(" - holiday, beach")) << v.windowTitle().toStdString();
  v.Previous();
  EXPECT_TRUE(v.CurrentPath().endsWith("g_sky.fts"));
  // The FITS picture's first row is its bottom row: dark at the bottom.
  ASSERT_TRUE(WaitShown());
  const QImage& sky = v.Area()->Image();
  EXPECT_LT(qGray(sky.pixel(sky.width() / 2, sky.height() - 1)), qGray(sky.pixel(sky.width() / 2, 0)));
}

TEST_F(ViewerTest, WithoutLookAheadTheNextPictureIsDecodedWhenAskedFor) {
  TFormViewer& v = Open(false);
  ASSERT_TRUE(WaitShown());
  Pump(200);
  EXPECT_EQ(pool_->DecodeCount(), 1);
  v.Next();
  EXPECT_TRUE(v.Loading());
  ASSERT_TRUE(WaitShown());
  EXPECT_TRUE(v.CurrentPath().endsWith("b_anim.gif"));
  EXPECT_EQ(v.Area()->Image().size(), viewer::FittedSize({30, 20}, v.Area()->size(), TFitMode::kDefault));
}

TEST_F(ViewerTest, EachModeScalesThePicture) {
  struct TCase {
    TFitMode mode;
    QSize source, area, shown;
  };
  const TCase cases[] = {
      {TFitMode::kDefault, {400, 200}, {200, 200}, {200, 100}},
      {TFitMode::kDefault, {40, 20}, {200, 200}, {200, 100}},
      {TFitMode::kShrink, {400, 200}, {200, 200}, {200, 100}},
      {TFitMode::kShrink, {40, 20}, {200, 200}, {40, 20}},
      {TFitMode::kFullSize, {400, 200}, {200, 200}, {400, 200}},
      {TFitMode::kStretch, {400, 200}, {300, 150}, {300, 150}},
      {TFitMode::kStretch, {40, 20}, {100, 300}, {100, 300}},
      {TFitMode::kDefault, {4000, 1}, {200, 200}, {200, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(viewer::FittedSize(c.source, c.area, c.mode), c.shown)
        << static_cast<int>(c.mode) << " " << c.source.width() << "x" << c.source.height();

  // In the window: the wide JPEG and the small PNG in every mode.
  TFormViewer& v = Open(true);
  for (const char* name : {"a_wide.jpg", "d_square.png"}) {
    v.OpenFile(QString::fromStdString((pics_ / name).string()));
    const QSize source = std::string(name) == "a_wide.jpg" ? QSize(400, 200) : QSize(50, 50);
    for (TFitMode mode : {TFitMode::kDefault, TFitMode::kShrink, TFitMode::kFullSize, TFitMode::kStretch}) {
      v.SetMode(mode);
      ASSERT_TRUE(WaitShown());
      EXPECT_EQ(v.Area()->Image().size(), viewer::FittedSize(source, v.Area()->size(), mode))
          << name << " mode " << static_cast<int>(mode);
    }
  }
  // The area is larger than the small PNG: shrink leaves it, stretch fills.
  v.SetMode(TFitMode::kShrink);
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(v.Area()->Image().size(), QSize(50, 50));
  v.SetMode(TFitMode::kStretch);
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(v.Area()->Image().size(), v.Area()->size());
}

TEST_F(ViewerTest, SlideshowFollowsItsClock) {
  auto* clock = new TFakeClock;
  TFormViewer& v = Open(false, clock);
  ASSERT_TRUE(WaitShown());
  v.DelayBox()->setValue(3);
  v.SlideButton()->click();
  EXPECT_TRUE(clock->running);
  EXPECT_EQ(clock->interval, 3000);
  EXPECT_EQ(v.SlideButton()->text(), "&Stop");
  clock->Tick();
  EXPECT_TRUE(v.CurrentPath().endsWith("b_anim.gif"));
  // Still decoding: a tick does not move on.
  ASSERT_TRUE(v.Loading());
  clock->Tick();
  EXPECT_TRUE(v.CurrentPath().endsWith("b_anim.gif"));
  ASSERT_TRUE(WaitShown());
  // Around the end of the list back to the first.
  for (int i = 0; i < 6; ++i) {
    clock->Tick();
    ASSERT_TRUE(WaitShown());
  }
  EXPECT_TRUE(v.CurrentPath().endsWith("a_wide.jpg"));
  v.SlideButton()->click();
  EXPECT_FALSE(clock->running);
  EXPECT_EQ(v.SlideButton()->text(), "&Start");
  // A delay of 0 runs as fast as the pictures come.
  v.DelayBox()->setValue(0);
  v.StartSlideshow();
  EXPECT_EQ(clock->interval, 1);
}

TEST_F(ViewerTest, AnEmptyFolderDoesNothing) {
  auto* clock = new TFakeClock;
  TFormViewer& v = Open(true, clock);
  fs::create_directories(dir_ / "empty");
  v.OpenFolder(QString::fromStdString((dir_ / "empty").string()));
  Pump(50);
  const int64_t decoded = pool_->DecodeCount();
  v.Next();
  v.Previous();
  v.StartSlideshow();
  clock->Tick();
  Pump(100);
  EXPECT_TRUE(v.CurrentPath().isEmpty());
  EXPECT_EQ(v.windowTitle(), "Image Viewer");
  EXPECT_EQ(pool_->DecodeCount(), decoded);
}

TEST_F(ViewerTest, FiveRequestsReuseTheLeastRecentlyUsedSlot) {
  TDecodePool pool;
  const char* names[] = {"a_wide.jpg", "b_anim.gif", "c_tall.bmp", "d_square.png", "g_sky.fts"};
  auto request = [&](const char* name) {
    viewer::TDecodeRequest r;
    r.path = (pics_ / name).string();
    r.area = QSize(100, 100);
    return r;
  };
  for (const char* name : names) {
    viewer::TDecodedPicture got;
    while (pool.Request(request(name), "t", nullptr, &got) != TDecodePool::TAnswer::kReady) Pump(5);
    EXPECT_FALSE(got.image.isNull()) << name;
  }
  std::set<std::string> held;
  for (int i = 0; i < pool.SlotCount(); ++i) held.insert(fs::path(pool.SlotPath(i)).filename().string());
  EXPECT_EQ(held, (std::set<std::string>{"b_anim.gif", "c_tall.bmp", "d_square.png", "g_sky.fts"}));
  EXPECT_EQ(pool.DecodeCount(), 5);
  // Still held: ready at once.
  EXPECT_EQ(pool.Request(request("d_square.png"), "t", nullptr, nullptr), TDecodePool::TAnswer::kReady);
  // Another client, another request.
  EXPECT_EQ(pool.Request(request("d_square.png"), "u", nullptr, nullptr), TDecodePool::TAnswer::kBusy);
}

TEST(JpegCommentsTest, MarkersAreCheckedAndTheTitleCommentCut) {
  const std::string soi = "\xFF\xD8";
  auto com = [](const std::string& text) {
    const size_t len = text.size() + 2;
    return std::string("\xFF\xFE") + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + text;
  };
  const std::string sos = "\xFF\xDA";
  struct TCase {
    std::string bytes;
    bool ok;
    const char* error;
    const char* title;
  };
  const TCase cases[] = {
      {soi + com("hello") + sos, true, "", "hello"},
      {soi + com("comment-id: cv-namevalueA\r\nB\nC") + com("second") + sos, true, "", "A, B, C"},
      {soi + std::string("\xFF\xE0\x00\x04xy", 6) + com("after app0") + sos, true, "", "after app0"},
      {soi + com(std::string(1024, 'x')) + sos, true, "", nullptr},
      {soi + com(std::string(1023, 'x')) + sos, true, "", "x"},
      {soi + sos, true, "", ""},
      {"\x89PNG", false, "Expected SOI marker first", ""},
      {soi + std::string("\xFF\xFE\x00\x01", 4) + sos, false, "Erroneous JPEG marker length", ""},
      {soi + std::string("\xFF\xFE\x00\x00", 4) + sos, false, "Erroneous JPEG marker length", ""},
      {soi + std::string("\xFF\xFE\xFF\xFF", 4) + "short", false, "Premature EOF in JPEG file", ""},
      {soi + com("no scan"), false, "Premature EOF in JPEG file", ""},
  };
  for (const auto& c : cases) {
    viewer::TJpegComments j;
    EXPECT_EQ(j.Parse(c.bytes), c.ok) << c.bytes.size();
    EXPECT_EQ(j.Error(), c.error) << c.bytes.size();
    if (c.title == nullptr) {
      EXPECT_EQ(j.TitleComment(), "");
    } else if (std::string(c.title) == "x") {
      EXPECT_EQ(j.TitleComment(), std::string(1023, 'x'));
    } else {
      EXPECT_EQ(j.TitleComment(), c.title);
    }
  }
}

}  // namespace
}  // namespace quillet::test
