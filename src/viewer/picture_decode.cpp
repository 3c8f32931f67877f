/*
 * Decodes one picture file into a QImage sized for a display area. DecodePicture picks the decoder
 * from the lower-cased extension alone. JPEG bytes are read into memory and decoded with libjpeg,
 * at a reduced DCT scale when fast is asked for. FITS goes through cfitsio under a process-wide
 * mutex and is stretched to grey, and anything else goes to QImageReader. Each decoder fills in
 * the source size and an error text, and DecodePicture then greys the result and rescales it to
 * the size FittedSize gives for the request.
 */
#include "viewer/picture_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <fitsio.h>

namespace quillet::viewer {

namespace {

// Larger files are no pictures anyone downloads; reading stops there.
constexpr qint64 kMaxFileBytes = qint64{1} << 30;

// Everything after the last slash, or the whole path when there is none; a path ending in a slash
// gives an empty name.
std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes the text after the last dot of the file name, lower-cased byte by byte, so "a.tar.JPG"
// gives "jpg". A dot in a folder name is never looked at, and a name with no dot gives an empty
// extension, which falls through to Qt.
std::string LowerExtension(const std::string& path) {
  const std::string name = FileName(path);
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Regular files only; the whole file, up to the limit.
bool ReadRegularFile(const std::string& path, std::vector<unsigned char>& out, std::string* error) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer; the fstat check below then
  // refuses anything that is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "The file cannot be opened";
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "Not a picture file";
    return false;
  }
  // The size comes from fstat before any read, so an oversized file is refused before the buffer
  // is allocated.
  if (st.st_size > kMaxFileBytes) {
    ::close(fd);
    *error = "The file is too large for a picture";
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // A short read continues and EINTR retries. An end of file or a read error stops the loop; the
  // buffer is then cut to what arrived and the call still returns true.
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return true;
}

// stat follows symbolic links, so a link to a regular file passes.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// libjpeg's errors end the decode by a jump back; its message keeps the
// file's name.
struct TJpegContext {
  // cinfo.client_data points back at this struct, which is how JpegErrorExit reaches jump, name
  // and message.
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  std::string name;
  std::string message;
  QImage image;
  // Holds one CMYK scanline at 4 bytes a pixel, which is converted into image row by row; it stays
  // empty for other colour spaces.
  std::vector<unsigned char> cmykRow;
};

// Installed as error_exit. It formats libjpeg's message, puts the file name in front of it, and
// longjmps to the setjmp in DecodeJpeg, which destroys the decompressor and returns the message.
// It never returns to libjpeg.
void JpegErrorExit(j_common_ptr c) {
  auto* ctx = static_cast<TJpegContext*>(c->client_data);
  char text[JMSG_LENGTH_MAX] = {};
  (*c->err->format_message)(c, text);
  ctx->message = ctx->name.empty() ? std::string("Jpeg Error (unnamed image): ") + text
                                   : "Jpeg Error (" + ctx->name + "): " + text;
  std::longjmp(ctx->jump, 1);
}

// Warnings (a file cut short, extra bytes) leave what was decoded.
void JpegMessage(j_common_ptr, int) {}

// Decodes JPEG bytes; with fast, at the smallest of 1/8, 1/4, 1/2 that still
// covers the size shown in area by mode. Nothing with a destructor lives
// only on the stack between setjmp and a jump back.
QImage DecodeJpeg(const std::vector<unsigned char>& bytes, const std::string& name, QSize area, TFitMode mode,
                  bool fast, bool gray, QSize* sourceSize, std::string* error) {
  // Heap context: the decompressor, the image and the strings that the error path reads all live
  // here rather than as locals of this frame.
  auto ctx = std::make_unique<TJpegContext>();
  TJpegContext* c = ctx.get();
  c->name = name;
  c->cinfo.err = jpeg_std_error(&c->err);
  c->err.error_exit = JpegErrorExit;
  c->err.emit_message = JpegMessage;
  c->cinfo.client_data = c;
  jpeg_create_decompress(&c->cinfo);
  // Any libjpeg error from here up to jpeg_finish_decompress lands in this branch with setjmp
  // returning 1; an image already allocated is released together with ctx.
  if (setjmp(c->jump) != 0) {
    jpeg_destroy_decompress(&c->cinfo);
    *error = c->message;
    return {};
  }
  jpeg_mem_src(&c->cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&c->cinfo, TRUE);
  *sourceSize = QSize(static_cast<int>(c->cinfo.image_width), static_cast<int>(c->cinfo.image_height));
  // Checked right after the header, so sourceSize is already set when the picture is refused and
  // no pixel memory has been taken.
  if (static_cast<qint64>(c->cinfo.image_width) * c->cinfo.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&c->cinfo);
    *error = "The picture is too large to show";
    return {};
  }
  unsigned denom = 1;
  // Example: 4000x3000 shown by kDefault in 800x600 gives a cover of 800x600. At 1/8 the output is
  // 500x375, too small; at 1/4 it is 1000x750, which covers, so denom becomes 4. The strongest
  // reduction is tried first, and denom stays 1 when none covers.
  const QSize cover = fast ? FittedSize(*sourceSize, area, mode) : QSize();
  if (cover.isValid() && !cover.isEmpty()) {
    for (unsigned d : {8u, 4u, 2u}) {
      // Rounded up, the way libjpeg sizes its scaled output.
      const unsigned w = (c->cinfo.image_width + d - 1) / d;
      const unsigned h = (c->cinfo.image_height + d - 1) / d;
      if (w >= static_cast<unsigned>(cover.width()) && h >= static_cast<unsigned>(cover.height())) {
        denom = d;
        break;
      }
    }
  }
  c->cinfo.scale_num = 1;
  c->cinfo.scale_denom = denom;
  const bool cmyk = c->cinfo.jpeg_color_space == JCS_CMYK || c->cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK and YCCK are decoded as CMYK even when grey is asked for; they are turned into RGB below
  // and greyed at the end. BGRX bytes are Format_RGB32's memory layout on little-endian machines,
  // and grey bytes are Format_Grayscale8's, so those scanlines are decoded straight into the
  // image.
  c->cinfo.out_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_EXT_BGRX;
  c->cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&c->cinfo);
  // After jpeg_start_decompress the output sizes already include the 1/denom scale.
  const int w = static_cast<int>(c->cinfo.output_width);
  const int h = static_cast<int>(c->cinfo.output_height);
  c->image = QImage(w, h,
                    cmyk   ? QImage::Format_RGB32
                    : gray ? QImage::Format_Grayscale8
                           : QImage::Format_RGB32);
  // QImage gives a null image when its allocation fails.
  if (c->image.isNull()) {
    jpeg_destroy_decompress(&c->cinfo);
    *error = "Not enough memory for the picture";
    return {};
  }
  c->cmykRow.resize(cmyk ? static_cast<size_t>(w) * 4 : 0);
  unsigned char* row = c->cmykRow.data();
  while (c->cinfo.output_scanline < c->cinfo.output_height) {
    const int y = static_cast<int>(c->cinfo.output_scanline);
    // CMYK rows go through the side buffer; every other row is written directly into the image's
    // scanline.
    JSAMPROW target = cmyk ? row : c->image.scanLine(y);
    jpeg_read_scanlines(&c->cinfo, &target, 1);
    if (cmyk) {
      // Adobe writes CMYK inverted: each channel times K gives the colour.
      auto* out = reinterpret_cast<QRgb*>(c->image.scanLine(y));
      for (int x = 0; x < w; ++x) {
        // Example: a channel byte of 200 with a K byte of 255 gives 200; a channel of 255 with K
        // 128 gives 128.
        const unsigned k = row[static_cast<size_t>(x) * 4 + 3];
        out[x] = qRgb(static_cast<int>(row[static_cast<size_t>(x) * 4] * k / 255),
                      static_cast<int>(row[static_cast<size_t>(x) * 4 + 1] * k / 255),
                      static_cast<int>(row[static_cast<size_t>(x) * 4 + 2] * k / 255));
      }
    }
  }
  jpeg_finish_decompress(&c->cinfo);
  jpeg_destroy_decompress(&c->cinfo);
  QImage image = std::move(c->image);
  // Only the CMYK path still needs greying here; the grey path was decoded as grey already.
  if (gray && cmyk) image = image.convertToFormat(QImage::Format_Grayscale8);
  return image;
}

// cfitsio keeps state of its own between calls; one reader at a time.
std::mutex& FitsMutex() {
  // Function-local static, created on first use and shared by every call.
  static std::mutex m;
  return m;
}

QImage DecodeFits(const std::string& path, QSize* sourceSize, std::string* error) {
  // Held through open, read and close, and through the grey conversion that follows.
  std::lock_guard<std::mutex> lock(FitsMutex());
  fitsfile* f = nullptr;
  int status = 0;
  // Every failure after the open attempt goes through here. It uses what, or cfitsio's text for
  // status when what is null, and closes f if it was opened.
  auto fail = [&](const char* what) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    *error = std::string("FITS error: ") + (what != nullptr ? what : text);
    if (f != nullptr) {
      int ignored = 0;
      fits_close_file(f, &ignored);
    }
    return QImage();
  };
  // The name as it stands: no cfitsio filename syntax (filters, URLs,
  // "!" to overwrite) is read from a downloaded file's name.
  if (fits_open_diskfile(&f, path.c_str(), READONLY, &status) != 0) {
    // Cleared so that fail does not try to close a file that never opened.
    f = nullptr;
    return fail(nullptr);
  }
  int bitpix = 0;
  int naxis = 0;
  long naxes[3] = {0, 0, 0};
  // Asks for at most three axes; only the first two sizes are used.
  if (fits_get_img_param(f, 3, &bitpix, &naxis, naxes, &status) != 0) return fail(nullptr);
  if (naxis < 2 || naxes[0] <= 0 || naxes[1] <= 0) return fail("no picture in the first unit");
  if (naxes[0] > std::numeric_limits<int>::max() || naxes[1] > std::numeric_limits<int>::max() ||
      static_cast<qint64>(naxes[0]) * naxes[1] > kMaxPixels)
    return fail("the picture is too large to show");
  const int w = static_cast<int>(naxes[0]);
  const int h = static_cast<int>(naxes[1]);
  *sourceSize = QSize(w, h);
  // The pixel count was checked against kMaxPixels above, so this allocation stays below 2^28
  // floats.
  std::vector<float> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  long first[3] = {1, 1, 1};
  int anyNull = 0;
  float nullValue = std::numeric_limits<float>::quiet_NaN();
  // Reads w*h values starting at the first pixel, which for a cube is its first plane; undefined
  // pixels are stored as NaN.
  if (fits_read_pix(f, TFLOAT, first, static_cast<LONGLONG>(pixels.size()), &nullValue, pixels.data(),
                    &anyNull, &status) != 0)
    return fail(nullptr);
  fits_close_file(f, &status);
  // Minimum and maximum over finite values only; NaN and infinities are left out.
  float lo = std::numeric_limits<float>::max();
  float hi = std::numeric_limits<float>::lowest();
  for (float v : pixels) {
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Example: lo -10 and hi 90 give a range of 100, and a value of 40 maps to round(50/100*255) =
  // 128. A flat picture, or one with no finite value at all, gets a range of 1 and comes out
  // black.
  const float range = hi > lo ? hi - lo : 1.0f;
  QImage image(w, h, QImage::Format_Grayscale8);
  if (image.isNull()) {
    *error = "Not enough memory for the picture";
    return {};
  }
  // FITS rows run from the bottom up.
  for (int y = 0; y < h; ++y) {
    // Input row y goes to output row h-1-y, so the first FITS row ends up at the bottom.
    uchar* out = image.scanLine(h - 1 - y);
    const float* in = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x)
      out[x] = std::isfinite(in[x]) ? static_cast<uchar>(std::lround((in[x] - lo) / range * 255.0f)) : 0;
  }
  return image;
}

QImage DecodeWithQt(const std::string& path, QSize* sourceSize, std::string* error) {
  QImageReader reader(QFile::decodeName(path.c_str()));
  // Turns the image by the orientation stored in the file, for formats that carry one.
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // A plugin that cannot tell the size without decoding gives an invalid size; in that case no
  // pixel limit is checked before read.
  if (size.isValid()) {
    *sourceSize = size;
    if (static_cast<qint64>(size.width()) * size.height() > kMaxPixels) {
      *error = "The picture is too large to show";
      return {};
    }
  }
  QImage image;
  if (!reader.read(&image)) {
    *error = reader.errorString().toStdString();
    if (error->empty()) *error = "The picture cannot be read";
    return {};
  }
  *sourceSize = image.size();
  return image;
}

}  // namespace

// Examples: a 400x300 picture in an 800x800 area becomes 800x600 by kDefault, stays 400x300 by
// kShrink, and becomes 800x800 by kStretch. An empty source, an invalid or empty area, or
// kFullSize return the source unchanged.
QSize FittedSize(QSize source, QSize area, TFitMode mode) {
  if (source.isEmpty()) return source;
  if (!area.isValid() || area.isEmpty() || mode == TFitMode::kFullSize) return source;
  QSize out;
  switch (mode) {
    case TFitMode::kStretch:
      out = area;
      break;
    case TFitMode::kShrink:
      out = source.width() <= area.width() && source.height() <= area.height()
                ? source
                : source.scaled(area, Qt::KeepAspectRatio);
      break;
    default:
      // kDefault and any other value: the largest size inside area with the same aspect, whether
      // that enlarges or shrinks the source.
      out = source.scaled(area, Qt::KeepAspectRatio);
      break;
  }
  // Keeps each side at least 1, for a thin picture whose short side would scale to 0.
  return out.expandedTo(QSize(1, 1));
}

// The extension alone picks the decoder; the file's contents are never sniffed.
TDecodedPicture DecodePicture(const TDecodeRequest& request) {
  TDecodedPicture out;
  const std::string ext = LowerExtension(request.path);
  const bool fast = (request.flags & kDecodeFast) != 0;
  const bool gray = (request.flags & kDecodeGray) != 0;
  QImage image;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") {
    std::vector<unsigned char> bytes;
    // For JPEG, ReadRegularFile itself refuses non-regular files. The other formats are checked
    // first because cfitsio and Qt open the path on their own.
    if (!ReadRegularFile(request.path, bytes, &out.error)) return out;
    image = DecodeJpeg(bytes, FileName(request.path), request.area, request.mode, fast, gray, &out.sourceSize,
                       &out.error);
  } else if (!IsRegularFile(request.path)) {
    out.error = "Not a picture file";
    return out;
  } else if (ext == "fts" || ext == "fits" || ext == "fit") {
    image = DecodeFits(request.path, &out.sourceSize, &out.error);
  } else {
    image = DecodeWithQt(request.path, &out.sourceSize, &out.error);
  }
  // A decoder that returned a null image without a message still leaves an error text.
  if (image.isNull()) {
    if (out.error.empty()) out.error = "The picture cannot be read";
    return out;
  }
  if (gray && image.format() != QImage::Format_Grayscale8)
    image = image.convertToFormat(QImage::Format_Grayscale8);
  const QSize shown = FittedSize(out.sourceSize, request.area, request.mode);
  // A fast JPEG decoded at a reduced scale is still scaled to exactly shown. In kFullSize, shown
  // equals the decoded size, so nothing is scaled.
  if (shown != image.size())
    image =
        image.scaled(shown, Qt::IgnoreAspectRatio, fast ? Qt::FastTransformation : Qt::SmoothTransformation);
  out.image = std::move(image);
  return out;
}

// Decodes at full size and in full colour: fast and gray are off, and kFullSize with an empty area
// leaves denom at 1.
QImage DecodeJpegFull(const std::string& path, std::string* error) {
  std::vector<unsigned char> bytes;
  if (!ReadRegularFile(path, bytes, error)) return {};
  QSize source;
  return DecodeJpeg(bytes, FileName(path), QSize(), TFitMode::kFullSize, false, false, &source, error);
}

}  // namespace quillet::viewer
