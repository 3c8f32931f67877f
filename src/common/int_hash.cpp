/*
 * A chained hash map whose nodes come from fixed-size chunks and go back onto a free list when
 * removed; only Clear frees the chunks. The bucket table doubles when the key count reaches twice
 * the bucket count, up to 2^30 buckets.
 */
#include "common/int_hash.h"

#include <algorithm>

namespace quillet {

TIntHash::TIntHash(int bits) {
  // bits is clamped to 1..30, so TIntHash(0) gets 2 buckets and mask 1.
  if (bits < 1) bits = 1;
  if (bits > 30) bits = 30;
  bits_ = bits;
  buckets_.assign(size_t{1} << bits, nullptr);
  // The table size is a power of two, so Hash(key) & mask_ picks a bucket.
  mask_ = buckets_.size() - 1;
}

TIntHash::~TIntHash() = default;

uint64_t TIntHash::Hash(uint64_t key) {
  key = (~key) + (key << 21);
  key = key ^ (key >> 24);
  key = (key + (key << 3)) + (key << 8);
  key = key ^ (key >> 14);
  key = (key + (key << 2)) + (key << 4);
  key = key ^ (key >> 28);
  key = key + (key << 31);
  return key;
}

TIntHash::TNode* TIntHash::NewNode() {
  if (!free_) {
    // One chunk at a time, all its nodes threaded onto the free list.
    chunks_.push_back(std::make_unique<TNode[]>(kNodesPerChunk));
    TNode* chunk = chunks_.back().get();
    for (size_t i = 0; i + 1 < kNodesPerChunk; ++i) chunk[i].next = &chunk[i + 1];
    chunk[kNodesPerChunk - 1].next = nullptr;
    free_ = chunk;
  }
  TNode* n = free_;
  free_ = n->next;
  return n;
}

void TIntHash::Grow() {
  std::vector<TNode*> old(buckets_.size() * 2, nullptr);
  old.swap(buckets_);
  ++bits_;
  mask_ = buckets_.size() - 1;
  // Move every chain tail first, so that nodes of one key keep their order
  // (newest first) in the new chain.
  std::vector<TNode*> chain;
  for (TNode* head : old) {
    chain.clear();
    for (TNode* n = head; n; n = n->next) chain.push_back(n);
    // Each chain is walked in reverse and every node is pushed onto the head of its new bucket, so
    // nodes of one key stay newest first and Find still returns the newer one.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      TNode*& b = buckets_[Hash((*it)->key) & mask_];
      (*it)->next = b;
      b = *it;
    }
  }
}

void TIntHash::Insert(uint64_t key, uint64_t value) {
  // With 1024 buckets, the insert made when count_ is 2048 first grows the table to 2048 buckets;
  // once bits_ reaches 30, chains just get longer.
  if (count_ >= 2 * buckets_.size() && bits_ < 30) Grow();
  TNode* n = NewNode();
  n->key = key;
  n->value = withValues_ ? value : 0;
  TNode*& b = buckets_[Hash(key) & mask_];
  n->next = b;
  b = n;
  ++count_;
}

TIntHash::TNode* TIntHash::Find(uint64_t key) {
  for (TNode* n = buckets_[Hash(key) & mask_]; n; n = n->next)
    if (n->key == key) return n;
  return nullptr;
}

const TIntHash::TNode* TIntHash::Find(uint64_t key) const {
  return const_cast<TIntHash*>(this)->Find(key);
}

bool TIntHash::InsertIfAbsent(uint64_t key, uint64_t value) {
  if (Find(key)) return true;
  Insert(key, value);
  return false;
}

bool TIntHash::Remove(uint64_t key) {
  // A pointer to the link lets the same code unhook a head node or a node in the middle.
  for (TNode** link = &buckets_[Hash(key) & mask_]; *link; link = &(*link)->next) {
    TNode* n = *link;
    if (n->key != key) continue;
    *link = n->next;
    n->next = free_;
    free_ = n;
    --count_;
    return true;
  }
  return false;
}

void TIntHash::Clear() {
  std::fill(buckets_.begin(), buckets_.end(), nullptr);
  // Freeing the chunks frees every node, so free_ must be reset; the bucket table keeps its grown
  // size.
  chunks_.clear();
  free_ = nullptr;
  count_ = 0;
}

}  // namespace quillet
