/*
 * Classifies par2 file names by a ".par2" suffix in any case and parses the "volN+M" part of
 * recovery volume names. Lower folds ASCII letters only.
 */
#include "decode/par2_name.h"

namespace quillet {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool IsPar2Name(std::string_view name) {
  return name.size() > 5 && Lower(name.substr(name.size() - 5)) == ".par2";
}

int Par2VolumeBlocks(std::string_view name) {
  if (!IsPar2Name(name)) return 0;
  const std::string low = Lower(name.substr(0, name.size() - 5));
  const size_t vol = low.rfind(".vol");
  if (vol == std::string::npos) return 0;
  const size_t plus = low.find('+', vol);
  // There must be a digit between ".vol" and "+" and something after "+". "x.vol+3.par2" and
  // "x.vol3+.par2" both give 0.
  if (plus == std::string::npos || plus == vol + 4 || plus + 1 >= low.size()) return 0;
  for (size_t i = vol + 4; i < plus; ++i)
    if (low[i] < '0' || low[i] > '9') return 0;
  int blocks = 0;
  for (size_t i = plus + 1; i < low.size(); ++i) {
    // Checked before the multiply, so the result is at most 10000009 and never overflows int;
    // longer counts give 0.
    if (low[i] < '0' || low[i] > '9' || blocks > 1000000) return 0;
    blocks = blocks * 10 + (low[i] - '0');
  }
  return blocks;
}

std::string Par2SetName(std::string_view name) {
  if (!IsPar2Name(name)) return std::string(name);
  std::string_view stem = name.substr(0, name.size() - 5);
  // The ".vol…" tail is cut only when the name parses with blocks above 0. "x.vol.par2" keeps
  // "x.vol", and "x.vol07+00.par2" keeps "x.vol07+00".
  if (Par2VolumeBlocks(name) > 0 || Lower(stem).rfind(".vol") != std::string::npos) {
    const size_t vol = Lower(stem).rfind(".vol");
    if (vol != std::string::npos && Par2VolumeBlocks(name) > 0) stem = stem.substr(0, vol);
  }
  return std::string(stem);
}

}  // namespace quillet
