// The names of par2 files: which are par2 files, the set they belong to
// and the recovery blocks a volume announces in its name.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The recovery blocks a par2 volume name announces: "x.vol07+08.par2" gives
// 8, the index "x.par2" and other names give 0.
int Par2VolumeBlocks(std::string_view name);
// Whether the name ends in ".par2" (any case).
bool IsPar2Name(std::string_view name);
// The set name of a par2 file: "x.vol07+08.par2" and "x.par2" give "x".
std::string Par2SetName(std::string_view name);

}  // namespace quillet
