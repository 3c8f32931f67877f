// Time to show the next picture in the picture viewer, over a folder of
// camera-sized JPEGs (4000 x 3000), with and without look-ahead, beside
// decoding the same files with libjpeg-turbo alone (the floor); the peak
// memory of the process. With look-ahead the user is given a moment to look
// at each picture (the dwell) before going on, as a user does.
// Usage: viewer_next FOLDER [PICTURES=200] [STEPS=40] [DWELL_MS=600]
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "viewer/decode_pool.h"
#include "viewer/picture_decode.h"
#include "viewer/viewer_window.h"

using namespace quillet;

namespace {

// ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MB; it is the peak resident set of
// the process so far and never goes down.
double PeakMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Runs events for about ms milliseconds in slices of up to 5 ms, with a 1 ms sleep between them so
// that waiting does not spin a core; ms of zero or less returns at once.
void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

// Each file is a copy of one gradient base with its index drawn large in the middle, saved as JPEG
// at quality 88; files already present are kept, so a rerun over the same folder writes nothing,
// e.g. i=7 gives img_0007.jpg.
void MakePictures(const QString& folder, int count) {
  QDir().mkpath(folder);
  QImage base(4000, 3000, QImage::Format_RGB32);
  for (int y = 0; y < base.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(base.scanLine(y));
    // Red ramps 0 to 254 across the width and green down the height, while the low six bits of x^y
    // give blue a fine pattern from 96 to 159.
    for (int x = 0; x < base.width(); ++x)
      row[x] = qRgb((x * 255) / 4000, (y * 255) / 3000, ((x ^ y) & 0x3F) + 96);
  }
  for (int i = 0; i < count; ++i) {
    const QString path = QStringLiteral("%1/img_%2.jpg").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
    if (QFileInfo::exists(path)) continue;
    QImage img = base;
    QPainter p(&img);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(400);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, QString::number(i));
    p.end();
    img.save(path, "JPG", 88);
  }
}

// Mean and worst time of one step in milliseconds.
struct TRun {
  double meanMs = 0, maxMs = 0;
};

// Both flags are written to the store before the viewer is built over it, so every run sets its
// own mode; the first picture is awaited before any timing starts.
TRun Browse(const QString& folder, bool lookAhead, bool fast, int steps, int dwellMs,
            const std::string& store) {
  TSettingsStore settings(store);
  settings.SetValue("qlt\\viewer", "lookahead", TSettingsValue::Dword(lookAhead ? 1 : 0));
  settings.SetValue("qlt\\viewer", "fastmode", TSettingsValue::Dword(fast ? 1 : 0));
  viewer::TDecodePool pool;
  viewer::TFormViewer v(settings, "qlt\\viewer", pool, {}, nullptr);
  v.resize(1000, 700);
  v.show();
  Pump(100);
  v.OpenFolder(folder);
  while (v.Loading()) Pump(1);
  std::vector<double> times;
  for (int i = 0; i < steps; ++i) {
    Pump(dwellMs);
    QElapsedTimer t;
    t.start();
    v.Next();
    while (v.Loading()) QApplication::processEvents(QEventLoop::AllEvents, 1);
    QApplication::processEvents();  // the paint
    times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  TRun r;
  // The mean is built as a sum of x/n; for 3 steps of 30, 60 and 90 ms it is 10 + 20 + 30 = 60.
  for (double x : times) r.meanMs += x / static_cast<double>(times.size());
  r.maxMs = *std::max_element(times.begin(), times.end());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: viewer_next FOLDER [PICTURES] [STEPS] [DWELL_MS]\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const int pictures = argc > 2 ? std::atoi(argv[2]) : 200;
  // The floor loop decodes img_0001 to img_<steps>, so steps is capped at pictures - 1, the last
  // index; with 10 pictures at most 9 steps run.
  const int steps = std::min(argc > 3 ? std::atoi(argv[3]) : 40, pictures - 1);
  const int dwell = argc > 4 ? std::atoi(argv[4]) : 600;
  MakePictures(folder, pictures);
  // The process id keeps the settings store apart from other runs; it is removed after the three
  // runs.
  const std::string store =
      QDir::tempPath().toStdString() + "/viewer-bench-store-" + std::to_string(getpid());

  // The floor: libjpeg-turbo decoding each file whole, nothing else.
  double floorMs = 0;
  // floorMs gathers each decode time divided by steps, so it ends as the mean per file.
  for (int i = 1; i <= steps; ++i) {
    const std::string path =
        QStringLiteral("%1/img_%2.jpg").arg(folder).arg(i, 4, 10, QLatin1Char('0')).toStdString();
    QElapsedTimer t;
    t.start();
    std::string error;
    const QImage img = viewer::DecodeJpegFull(path, &error);
    floorMs += static_cast<double>(t.nsecsElapsed()) / 1e6 / steps;
    if (img.isNull()) std::fprintf(stderr, "decode failed: %s\n", error.c_str());
  }
  // Peak after the reference decodes alone, printed beside the final peak that includes the viewer
  // runs.
  const double afterFloor = PeakMb();
  const TRun plain = Browse(folder, false, false, steps, dwell, store);
  const TRun ahead = Browse(folder, true, false, steps, dwell, store);
  const TRun fastPlain = Browse(folder, false, true, steps, dwell, store);
  QDir(QString::fromStdString(store)).removeRecursively();

  std::printf("pictures: %d of 4000 x 3000 (12 MP), %d steps, %d ms looking at each\n", pictures, steps,
              dwell);
  std::printf("libjpeg-turbo alone, whole decode:      %7.1f ms per picture (reference)\n", floorMs);
  std::printf("viewer next picture, no look-ahead:     %7.1f ms (max %.1f), ratio %.2f\n", plain.meanMs,
              plain.maxMs, plain.meanMs / floorMs);
  std::printf("viewer next picture, look-ahead:        %7.1f ms (max %.1f), ratio %.3f\n", ahead.meanMs,
              ahead.maxMs, ahead.meanMs / floorMs);
  std::printf("viewer next picture, fast mode, no l-a: %7.1f ms (max %.1f), ratio %.2f\n", fastPlain.meanMs,
              fastPlain.maxMs, fastPlain.meanMs / floorMs);
  std::printf("peak memory (ru_maxrss): %.1f MB (%.1f MB after the reference decodes)\n", PeakMb(),
              afterFloor);
  return 0;
}
