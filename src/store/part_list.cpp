/*
 * Builds download part lists from a group's header store and answers per-index queries on them,
 * each accessor checking the index against Count() first and falling back to -1, nullptr or no
 * effect. MessageFileName turns an entry into a work-directory path: a message-id is hashed with
 * OpenSSL's SHA-256, so any id gives a fixed 64-character hex name; otherwise the first group's
 * name, with '/' made '_', plus the article number is used. BuildPartList fills only article and
 * part numbers, so its entries always take the group-name path.
 */
#include "store/part_list.h"

#include <openssl/evp.h>

#include "platform/paths.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet {

namespace {

// Negative indices fail the first test, so no caller needs to check them before the cast to
// size_t.
bool InRange(const TPartList& list, int32_t index) {
  return index >= 0 && index < list.Count();
}

// Each character of text found in replaced becomes '_' and the others are copied: "a/b" with "/"
// gives "a_b".
void AppendSafe(std::string& out, std::string_view text, std::string_view replaced) {
  for (const char c : text) out += replaced.find(c) == std::string_view::npos ? c : '_';
}

// The SHA-256 of the text in lower-case hex.
std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty result on failure is what MessageFileName tests before it answers "bogus".
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  // Each byte gives two digits, high nibble first: 0x3c becomes "3c", so SHA-256's 32 bytes make
  // 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

// A negative count is clamped to an empty list instead of being cast to a huge size.
TPartList::TPartList(int32_t count) : entries(static_cast<std::size_t>(count > 0 ? count : 0)) {}

bool TPartList::AddGroup(TNewsGroup* group) {
  if (groupCount >= kMaxGroups) return false;
  groups[static_cast<std::size_t>(groupCount++)] = group;
  return true;
}

std::unique_ptr<TPartList> BuildPartList(const THeaderRec& rec, TNewsGroup& group) {
  if (rec.IsNzb()) return nullptr;
  const std::vector<TPartPair> pairs = group.Headers().CopyParts(rec);
  auto list = std::make_unique<TPartList>(static_cast<int32_t>(pairs.size()));
  list->AddGroup(&group);
  // Entries keep the pairs' order, and messageId stays empty, so PartMessageId answers nullptr and
  // MessageFileName uses the article number.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    list->entries[i].articleNumber = pairs[i].Article();
    list->entries[i].partNumber = pairs[i].part;
  }
  return list;
}

int64_t PartArticleNumber(const TPartList& list, int32_t index) {
  return InRange(list, index) ? list.entries[static_cast<std::size_t>(index)].articleNumber : -1;
}

int32_t PartNumber(const TPartList& list, int32_t index) {
  return InRange(list, index) ? list.entries[static_cast<std::size_t>(index)].partNumber : -1;
}

const std::string* PartMessageId(const TPartList& list, int32_t index) {
  if (!InRange(list, index)) return nullptr;
  const std::string& id = list.entries[static_cast<std::size_t>(index)].messageId;
  // An empty id reads as absent, which lets callers test one pointer rather than the string.
  return id.empty() ? nullptr : &id;
}

void SetCheckResult(TPartList& list, int32_t index, int32_t value) {
  if (InRange(list, index)) list.entries[static_cast<std::size_t>(index)].checkResult = value;
}

TNewsGroup* FirstGroup(const TPartList& list) {
  return list.groupCount > 0 ? list.groups[0] : nullptr;
}

bool MessageFileName(const TPartList& list, int32_t index, std::string_view workDir, std::string& path) {
  const TNewsGroup* group = FirstGroup(list);
  const TPartEntry* entry = InRange(list, index) ? &list.entries[static_cast<std::size_t>(index)] : nullptr;
  if (entry == nullptr || (entry->messageId.empty() && group == nullptr)) {
    path = "bogus";
    return false;
  }
  std::string name;
  // A message-id takes precedence even when a group is known.
  if (!entry->messageId.empty()) {
    // A message-id may be longer than a file name can be, and ids that differ
    // only in characters a name cannot hold must not share a file: the name
    // comes from a digest of the whole id.
    const std::string digest = Sha256Hex(entry->messageId);
    if (digest.empty()) {
      path = "bogus";
      return false;
    }
    name = "msgid_" + digest;
  } else {
    // Group "a.b/c" with article 42 gives "a.b_c_42.msg".
    AppendSafe(name, group->Name(), "/");
    name += '_';
    name += std::to_string(entry->articleNumber);
  }
  name += ".msg";
  path = JoinPath(workDir, name);
  return true;
}

}  // namespace quillet
