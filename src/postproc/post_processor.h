// The work after a download, on the files of one set in one folder: rename
// files whose names were obfuscated (by the checksum of their first 16 KB in
// the par2 index), join split files (.001, .002, ...), verify against the
// par2 index and repair with the par2 program, unpack the archives into one
// subfolder per archive set, and clean up. A failure keeps every file and
// says why.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "decode/part_crc.h"
#include "postproc/unpack.h"

namespace quillet {

struct TPostOptions {
  bool unpack = true;
  bool deleteAfter = true;  // archives, par2 files and joined parts, after a whole success
  bool recycle = false;     // to the trash instead of deleting
  std::string password;     // for encrypted archives ("" : none)
  std::string par2Program = "par2";
  std::string sevenZipProgram = "7z";
  TFreeSpaceSource freeSpace;  // empty: the platform's query
  // Recovery blocks the caller can still fetch (par2 volumes held back in
  // the queue). A repair short of blocks that these would cover ends with
  // wantedBlocks set instead of failing.
  int heldRecoveryBlocks = 0;
  // The parts of files as the downloader wrote them, by file name: a file
  // they prove intact against the par2 block checksums is not read again
  // (postproc/quick_proof.h).
  std::map<std::string, std::vector<TPartCrc>> partCrcs;
  std::function<void(std::string_view line)> log;
  // The stage ("Verifying", "Repairing", "Joining", "Unpacking") and how far
  // it is, 0..1.
  std::function<void(std::string_view stage, double fraction)> progress;
};

struct TPostResult {
  bool ok = false;
  // "verified", "repaired", "unpacked", "nothing to do" or the failure:
  // "repair failed: N blocks missing", "password needed", ...
  std::string status;
  bool hadPar2 = false;
  bool repaired = false;
  int blocksMissing = 0;  // when repair could not suffice, even with the held blocks
  // More recovery blocks the repair needs, which the held ones cover: the
  // set is not finished ("waiting for N recovery blocks"), nothing was
  // unpacked or deleted.
  int wantedBlocks = 0;
  int renamed = 0, joined = 0, unpacked = 0, deleted = 0;
  int provenByParts = 0;  // files verified by their part checksums, not read
};

// files: the names (in dir) of the set; empty: every file in the folder.
TPostResult PostProcess(const std::string& dir, const std::vector<std::string>& files,
                        const TPostOptions& options);

// The archive sets among names, each as its volumes in order, first the one
// to open: "x.part01.rar".. and "x.rar, x.r00, x.r01".., "x.7z" and
// "x.7z.001"..., "x.zip".
struct TArchiveSet {
  std::string name;  // the set name, also the subfolder unpacked into
  std::vector<std::string> volumes;
};
std::vector<TArchiveSet> FindArchiveSets(const std::vector<std::string>& names);

// Split files "x.001", "x.002", ... other than 7z volumes (which are read as
// one archive), grouped by "x" in order; only runs that start at .001 without
// a gap.
std::vector<TArchiveSet> FindSplitSets(const std::vector<std::string>& names);

// The names of the regular files in dir (links not followed), sorted.
std::vector<std::string> ListRegularFiles(const std::string& dir);

}  // namespace quillet
