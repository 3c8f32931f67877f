// The yEnc decoders at every instruction-set level this processor runs,
// each against the scalar one on the same input:
//   - the line decoders on the whole input as one line;
//   - the run decoders (whole articles, across line ends) with a room and a
//     white-space rule taken from the input, against the line-by-line run;
//   - TDecoder::DecodeYencLines into a real output file: the same result,
//     bytes, CRC and line classes at every level, and the same as the scalar
//     decoder fed the lines it took one at a time through HandleHeaderLine and
//     DecodeLine, as the file decoder would.
// Input: one byte of options (bit 0: white space starts data in a run; bit 1:
// the decoder has just read a Content-Type header), two bytes of room for the
// run (0xFFFF: everything), then the text.
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decoder.h"
#include "decode/yenc_bulk.h"
#include "decode/yenc_simd.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace quillet;

constexpr std::array kIsas = {TYencIsa::kScalar, TYencIsa::kSse2, TYencIsa::kSsse3, TYencIsa::kAvx2,
                              TYencIsa::kAvx512};

void CheckLineDecoders(std::string_view in) {
  std::vector<uint8_t> want(in.size() + kYencOutputSlack);
  const size_t n = YencDecodeScalar(in.data(), in.size(), want.data());
  FUZZ_CHECK(n <= in.size());
  for (TYencIsa isa : kIsas) {
    if (isa == TYencIsa::kScalar || !YencIsaSupported(isa)) continue;
    std::vector<uint8_t> got(in.size() + kYencOutputSlack);
    const size_t m = YencLineDecoder(isa)(in.data(), in.size(), got.data());
    FUZZ_CHECK_MSG(m == n && std::memcmp(got.data(), want.data(), n) == 0,
                   "%s line decoder: %zu bytes, scalar %zu (or different bytes)", YencIsaName(isa), m, n);
  }
}

void CheckRunDecoders(std::string_view in, size_t room, bool whiteIsData) {
  std::vector<uint8_t> want(in.size() + kYencOutputSlack);
  const TYencRun ref =
      YencRunByLines(&YencDecodeScalar, in.data(), in.size(), room, whiteIsData, want.data());
  FUZZ_CHECK(ref.consumed <= in.size() && ref.produced <= room);
  for (TYencIsa isa : kIsas) {
    if (!YencIsaSupported(isa)) continue;
    std::vector<uint8_t> got(in.size() + kYencOutputSlack);
    const TYencRun run =
        YencRunDecoder(isa)(YencLineDecoder(isa), in.data(), in.size(), room, whiteIsData, got.data());
    FUZZ_CHECK_MSG(run.consumed == ref.consumed && run.lines == ref.lines && run.produced == ref.produced &&
                       run.stop == ref.stop && run.textLine == ref.textLine && run.lastWhite == ref.lastWhite,
                   "%s run: consumed %zu lines %zu produced %zu stop %d text %d white %d; by lines: %zu %zu "
                   "%zu %d %d %d",
                   YencIsaName(isa), run.consumed, run.lines, run.produced, static_cast<int>(run.stop),
                   run.textLine, run.lastWhite, ref.consumed, ref.lines, ref.produced,
                   static_cast<int>(ref.stop), ref.textLine, ref.lastWhite);
    FUZZ_CHECK_MSG(std::memcmp(got.data(), want.data(), ref.produced) == 0, "%s run: different bytes",
                   YencIsaName(isa));
  }
}

// What a TDecoder left after a bulk decode or the same lines one by one.
struct TDecoderOutcome {
  TDecoder::TYencBulk bulk;
  int64_t fileBytes = 0;
  uint32_t crc = 0;
  int lineType = 0;
  int headerType = 0;
  std::string file;
};

// A decoder in yEnc mode writing to a fresh file of the scratch folder.
void Prepare(TDecoder& d, TYencIsa isa, const std::string& name, bool afterContentType) {
  const std::string dir = fuzz::Scratch().string();
  unlink((dir + "/" + name).c_str());
  d.SetYencIsa(isa);
  FUZZ_CHECK(d.OpenOutput(dir, name, false));
  d.SetMode(TDecoder::kModeYenc);
  if (afterContentType) FUZZ_CHECK(d.HandleHeaderLine("Content-Type: text/plain"));
}

void Finish(TDecoder& d, const std::string& name, TDecoderOutcome& o) {
  o.fileBytes = d.FileBytes();
  o.crc = d.OpenedCrc();
  o.lineType = d.LineType();
  o.headerType = d.HeaderType();
  FUZZ_CHECK(d.CloseOutput() == o.fileBytes);
  FUZZ_CHECK(!d.WriteFailed());
  o.file = fuzz::ReadFile(fuzz::Scratch() / name);
}

TDecoderOutcome Bulk(TYencIsa isa, std::string_view in, bool afterContentType) {
  TDecoder d;
  const std::string name = std::string("bulk-") + YencIsaName(isa);
  Prepare(d, isa, name, afterContentType);
  TDecoderOutcome o;
  o.bulk = d.DecodeYencLines(in);
  Finish(d, name, o);
  return o;
}

// The lines of in[0..consumed) through the steps the file decoder takes for
// a body line that is yEnc data.
TDecoderOutcome ByLines(std::string_view in, size_t consumed, bool afterContentType) {
  TDecoder d;
  Prepare(d, TYencIsa::kScalar, "lines", afterContentType);
  for (std::string_view line : fuzz::Lines(in.substr(0, consumed))) {
    const std::string shown(line);
    FUZZ_CHECK_MSG(!d.HandleHeaderLine(line), "a line taken in bulk is a header line: \"%s\"", shown.c_str());
    const int result = d.DecodeLine(line);
    FUZZ_CHECK_MSG(result == TDecoder::kLineDecoded, "a line taken in bulk decodes as %d: \"%s\"", result,
                   shown.c_str());
  }
  TDecoderOutcome o;
  Finish(d, "lines", o);
  return o;
}

void CheckSame(const TDecoderOutcome& got, const TDecoderOutcome& want, const char* what) {
  FUZZ_CHECK_MSG(got.fileBytes == want.fileBytes && got.file == want.file,
                 "%s: %" PRId64 " bytes written, %" PRId64 " wanted (or different bytes)", what,
                 got.fileBytes, want.fileBytes);
  FUZZ_CHECK_MSG(got.crc == want.crc, "%s: CRC %08x, %08x wanted", what, got.crc, want.crc);
  FUZZ_CHECK_MSG(got.lineType == want.lineType && got.headerType == want.headerType,
                 "%s: line class %d and header class %d, %d and %d wanted", what, got.lineType,
                 got.headerType, want.lineType, want.headerType);
}

void CheckDecoder(std::string_view in, bool afterContentType) {
  const TDecoderOutcome scalar = Bulk(TYencIsa::kScalar, in, afterContentType);
  const TDecoder::TYencBulk& ref = scalar.bulk;
  FUZZ_CHECK(ref.consumed <= in.size());
  FUZZ_CHECK(ref.produced == scalar.fileBytes);
  for (TYencIsa isa : kIsas) {
    if (isa == TYencIsa::kScalar || !YencIsaSupported(isa)) continue;
    const TDecoderOutcome got = Bulk(isa, in, afterContentType);
    const TDecoder::TYencBulk& b = got.bulk;
    FUZZ_CHECK_MSG(b.consumed == ref.consumed && b.lines == ref.lines && b.produced == ref.produced &&
                       b.stopped == ref.stopped && b.lineByLine == ref.lineByLine,
                   "%s bulk: consumed %zu lines %zu produced %" PRId64
                   " stopped %d by lines %zu; scalar: %zu "
                   "%zu %" PRId64 " %d %zu",
                   YencIsaName(isa), b.consumed, b.lines, b.produced, b.stopped, b.lineByLine, ref.consumed,
                   ref.lines, ref.produced, ref.stopped, ref.lineByLine);
    CheckSame(got, scalar, YencIsaName(isa));
  }
  const TDecoderOutcome lines = ByLines(in, ref.consumed, afterContentType);
  CheckSame(scalar, lines, "bulk against line by line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool whiteIsData = data[0] & 1;
  const bool afterContentType = data[0] & 2;
  const size_t roomBits = static_cast<size_t>(data[1]) << 8 | data[2];
  const std::string_view in(reinterpret_cast<const char*>(data + 3), size - 3);
  const size_t room = roomBits == 0xFFFF ? in.size() : roomBits % (in.size() + 1);
  CheckLineDecoders(in);
  CheckRunDecoders(in, room, whiteIsData);
  CheckDecoder(in, afterContentType);
  return 0;
}
