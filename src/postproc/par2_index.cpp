/*
 * Builds a TPar2Index from the packets of one or more .par2 files, using OpenSSL's MD5 both to
 * check packets and to hash data files. TReader walks each file packet by packet, resynchronising
 * on the magic after any damaged or short packet. Its state carries across all files: the set id
 * of the first sound packet, file descriptions by id, block checksum lists by id and the recovery
 * exponents seen. ReadPar2Index then counts the distinct exponents and attaches each checksum list
 * to its file when the list's length fits. Md5OfFile streams a file once to get both the whole
 * digest and the first-16 KB digest.
 */
#include "postproc/par2_index.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace quillet {
namespace {

constexpr char kMagic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
constexpr size_t kHeader = 64;               // magic, length, packet MD5, set id, type
constexpr uint64_t kMaxDescribed = 1 << 20;  // packets other than recovery data are small

constexpr char kMain[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'M', 'a', 'i', 'n', 0, 0, 0, 0};
constexpr char kFileDesc[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'};
constexpr char kChecksums[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'I', 'F', 'S', 'C', 0, 0, 0, 0};
constexpr char kRecovery[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'};

// Little-endian: byte 7 is shifted in first, so the bytes 01 00 00 00 00 00 00 00 give 1.
uint64_t Le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct TFd {
  int fd = -1;
  explicit TFd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Loops over short reads; reaching end of file or an error before n bytes are read returns false.
bool ReadAt(int fd, void* buf, size_t n, uint64_t at) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

bool Md5(const unsigned char* data, size_t n, TMd5* out) {
  unsigned int len = 0;
  return EVP_Digest(data, n, out->data(), &len, EVP_md5(), nullptr) == 1 && len == 16;
}

struct TReader {
  explicit TReader(TPar2Index& out) : index(out) {}
  TPar2Index& index;
  unsigned char setId[16]{};
  bool haveSet = false;
  std::map<std::string, size_t> fileById;
  std::map<std::string, std::vector<uint32_t>> crcsById;  // block CRCs by file id
  std::set<uint32_t> exponents;

  // The offset of the next packet magic at or after `from`, or -1.
  int64_t FindMagic(int fd, uint64_t from) {
    std::string buf(65536, '\0');
    for (;;) {
      const ssize_t got = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(from));
      if (got < static_cast<ssize_t>(sizeof kMagic)) return -1;
      const std::string_view view(buf.data(), static_cast<size_t>(got));
      const size_t at = view.find(std::string_view(kMagic, sizeof kMagic));
      if (at != std::string_view::npos) return static_cast<int64_t>(from + at);
      from += static_cast<uint64_t>(got) - (sizeof kMagic - 1);
    }
  }

  void Body(const unsigned char* type, const unsigned char* body, size_t n) {
    if (std::memcmp(type, kMain, 16) == 0) {
      // The main body starts with the 8-byte block size followed by a 4-byte count, hence the
      // 12-byte minimum.
      if (n >= 12) index.blockSize = Le64(body);
    } else if (std::memcmp(type, kChecksums, 16) == 0) {
      // File id, then per block its MD5 (16 bytes) and CRC-32 (4).
      if (n < 16 || (n - 16) % 20 != 0) return;
      const std::string id(reinterpret_cast<const char*>(body), 16);
      // The first checksum list for an id wins, so the same packet repeated in several .par2 files
      // is stored once.
      if (crcsById.count(id)) return;
      std::vector<uint32_t>& crcs = crcsById[id];
      // Each 20-byte entry holds the MD5 then the CRC, so the CRC sits 16 bytes into its entry.
      // The second block's CRC, for example, is at body offset 16 + 20 + 16 = 52.
      for (size_t at = 16; at + 20 <= n; at += 20) crcs.push_back(Le32(body + at + 16));
    } else if (std::memcmp(type, kFileDesc, 16) == 0) {
      // The fixed fields take 56 bytes: id, whole MD5, first-16 KB MD5 and the 8-byte size. The
      // name follows, possibly zero-padded, so strnlen stops at the first zero or at the end of
      // the body.
      if (n < 56) return;
      const std::string id(reinterpret_cast<const char*>(body), 16);
      TPar2File file;
      std::memcpy(file.md5.data(), body + 16, 16);
      std::memcpy(file.md5First16k.data(), body + 32, 16);
      file.size = Le64(body + 48);
      const char* name = reinterpret_cast<const char*>(body + 56);
      file.name.assign(name, strnlen(name, n - 56));
      // The first description of an id fixes that file's position in index.files, which fileById
      // keeps.
      if (fileById.count(id) == 0) {
        fileById[id] = index.files.size();
        index.files.push_back(std::move(file));
      }
    }
  }

  void File(const std::string& path) {
    TFd f(path);
    if (f.fd < 0) return;
    uint64_t pos = 0;
    unsigned char head[kHeader];
    for (;;) {
      if (!ReadAt(f.fd, head, kHeader, pos)) return;
      // Header offsets: the length is at 8, the packet MD5 at 16, the set id at 32 and the type at
      // 48.
      const uint64_t length = Le64(head + 8);
      // The length must cover the header and be a multiple of 4. If it does not, or the magic is
      // absent, the search restarts one byte further on.
      if (std::memcmp(head, kMagic, 8) != 0 || length < kHeader || length % 4 != 0) {
        const int64_t next = FindMagic(f.fd, pos + 1);
        if (next < 0) return;
        pos = static_cast<uint64_t>(next);
        continue;
      }
      const unsigned char* set = head + 32;
      // Once a set is fixed, packets of any other set are stepped over whole, by their declared
      // length, without being read.
      if (haveSet && std::memcmp(set, setId, 16) != 0) {
        pos += length;
        continue;
      }
      const unsigned char* type = head + 48;
      // Recovery packets are counted only by the 4-byte exponent at the start of their body, with
      // no MD5 check. An exponent seen in two files counts once because exponents is a set.
      if (std::memcmp(type, kRecovery, 16) == 0) {
        // Recovery data is not read here: par2 checks it when it repairs.
        unsigned char exp[4];
        if (length >= kHeader + 4 && ReadAt(f.fd, exp, 4, pos + kHeader)) exponents.insert(Le32(exp));
        pos += length;
        continue;
      }
      // Non-recovery packets above 1 MiB are stepped over unread, which bounds the allocation
      // below.
      if (length > kMaxDescribed) {
        pos += length;
        continue;
      }
      std::unique_ptr<unsigned char[]> packet(new unsigned char[length]);
      if (!ReadAt(f.fd, packet.get(), length, pos)) {
        const int64_t next = FindMagic(f.fd, pos + 1);
        if (next < 0) return;
        pos = static_cast<uint64_t>(next);
        continue;
      }
      TMd5 sum{};
      // The packet MD5 covers everything from the set id at offset 32 to the end of the packet.
      if (!Md5(packet.get() + 32, length - 32, &sum) || std::memcmp(sum.data(), head + 16, 16) != 0) {
        // A damaged packet: look for the next one from just after its magic.
        const int64_t next = FindMagic(f.fd, pos + 1);
        if (next < 0) return;
        pos = static_cast<uint64_t>(next);
        continue;
      }
      // The set id is taken only from a packet whose MD5 matched, so a damaged header cannot fix
      // the set.
      if (!haveSet) {
        std::memcpy(setId, set, 16);
        haveSet = true;
      }
      Body(type, packet.get() + kHeader, length - kHeader);
      pos += length;
    }
  }
};

}  // namespace

uint64_t TPar2Index::DataBlocks() const {
  // Without a main packet the block size stays 0, and there is no block count.
  if (blockSize == 0) return 0;
  uint64_t blocks = 0;
  // Ceiling division per file: 2500 bytes at a 1000-byte block size count as 3 blocks.
  for (const auto& f : files) blocks += (f.size + blockSize - 1) / blockSize;
  return blocks;
}

TPar2Index ReadPar2Index(const std::vector<std::string>& paths) {
  TPar2Index index;
  TReader reader(index);
  for (const auto& p : paths) reader.File(p);
  index.recoveryBlocks = static_cast<int>(reader.exponents.size());
  // Checksum lists whose id has no file description are dropped. A file of 2500 bytes at 1000-byte
  // blocks keeps its list only when it holds exactly 3 CRCs.
  for (auto& [id, crcs] : reader.crcsById) {
    const auto it = reader.fileById.find(id);
    if (it == reader.fileById.end()) continue;
    TPar2File& file = index.files[it->second];
    // Only a list that covers the file block for block.
    if (index.blockSize > 0 && crcs.size() == (file.size + index.blockSize - 1) / index.blockSize)
      file.blockCrcs = std::move(crcs);
  }
  return index;
}

bool Md5OfFile(const std::string& path, TMd5* whole, TMd5* first16k) {
  TFd f(path);
  if (f.fd < 0) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> all(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> head(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!all || !head || EVP_DigestInit_ex(all.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestInit_ex(head.get(), EVP_md5(), nullptr) != 1)
    return false;
  std::string buf(1 << 20, '\0');
  uint64_t total = 0;
  for (;;) {
    // Without a whole digest, at most 16384 bytes are requested per read, and the loop stops once
    // 16384 have arrived.
    const ssize_t got = ::read(f.fd, buf.data(), whole ? buf.size() : 16384);
    if (got < 0) return false;
    if (got == 0) break;
    const auto n = static_cast<size_t>(got);
    if (total < 16384) {
      // Only bytes before offset 16384 feed the head digest, so a first read of 1 MiB contributes
      // 16384 of them. A 5000-byte file gets the same head digest as its whole digest.
      const size_t part = std::min<uint64_t>(n, 16384 - total);
      EVP_DigestUpdate(head.get(), buf.data(), part);
    }
    if (whole) EVP_DigestUpdate(all.get(), buf.data(), n);
    total += n;
    if (!whole && total >= 16384) break;
  }
  unsigned int len = 0;
  // A null output skips finalising that digest; it was still fed during the loop.
  if (first16k && EVP_DigestFinal_ex(head.get(), first16k->data(), &len) != 1) return false;
  if (whole && EVP_DigestFinal_ex(all.get(), whole->data(), &len) != 1) return false;
  return true;
}

bool Md5OfFirst16k(const std::string& path, TMd5* first16k) {
  return Md5OfFile(path, nullptr, first16k);
}

}  // namespace quillet
