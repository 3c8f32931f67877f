// Reading one picture file into an image of a requested size: JPEG through
// libjpeg-turbo, FITS through cfitsio, every other format through Qt's image
// plugins (GIF, BMP, PNG, WebP, TGA ...). Runs on any thread. A file that
// cannot be read gives an error text, never an exception or a crash: every
// reader checks its sizes, and only regular files are opened (a FIFO or a
// device would block the reader or never end).
#pragma once

#include <QImage>
#include <QSize>
#include <string>

namespace quillet::viewer {

// How a picture is fitted into the area it is shown in.
enum class TFitMode {
  kDefault = 0,   // fitted into the area, aspect kept (smaller ones enlarged)
  kShrink = 1,    // only pictures larger than the area are made smaller
  kFullSize = 2,  // one picture pixel per screen pixel
  kStretch = 3,   // the whole area, aspect not kept
};

enum TDecodeFlags : unsigned {
  kDecodeFast = 1,  // JPEG: decoded at 1/2, 1/4 or 1/8 when that still covers the size; quick scaling
  kDecodeGray = 2,  // grey output
};

struct TDecodeRequest {
  std::string path;
  QSize area;  // the picture area; empty: the picture's own size
  TFitMode mode = TFitMode::kDefault;
  unsigned flags = 0;
};

struct TDecodedPicture {
  QImage image;       // scaled for the request; null on failure
  QSize sourceSize;   // the picture's own width and height (valid once the header was read)
  std::string error;  // why it failed, shown in the picture area
};

// The largest picture decoded whole (in pixels): a header claiming more is
// refused before any memory is taken.
inline constexpr qint64 kMaxPixels = qint64{1} << 28;

// The size a picture of `source` pixels is shown at in `area` by mode.
QSize FittedSize(QSize source, QSize area, TFitMode mode);

TDecodedPicture DecodePicture(const TDecodeRequest& request);

// JPEG only, at full size: what the benchmark compares the viewer with.
QImage DecodeJpegFull(const std::string& path, std::string* error);

}  // namespace quillet::viewer
