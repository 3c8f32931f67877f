// A hash map from 64-bit keys to 64-bit values: the duplicate-article set of
// the header store (article numbers pass 2^31 on real servers) and the
// position maps of header lists and queues (keyed on record addresses).
// Nodes come from chunks of 16384, so a map of a million keys costs a few
// dozen allocations. No lock: the owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillet {

class TIntHash {
 public:
  struct TNode {
    uint64_t key;
    TNode* next;
    uint64_t value;  // 0 unless value mode is on and a non-zero value was given
  };

  static constexpr size_t kNodesPerChunk = 16384;

  // An empty map with 2^bits buckets. The bucket table doubles when the map
  // holds more than two keys per bucket, so a small start never makes long
  // chains.
  explicit TIntHash(int bits = 10);
  TIntHash(const TIntHash&) = delete;
  TIntHash& operator=(const TIntHash&) = delete;
  ~TIntHash();

  // Whether nodes carry values; call before the first insert.
  void SetValueMode(bool withValues) { withValues_ = withValues; }
  bool ValueMode() const { return withValues_; }

  // Adds a node at the head of the key's chain without looking for the key;
  // a key inserted twice has two nodes and Find returns the newer one.
  void Insert(uint64_t key, uint64_t value = 0);
  // The newest node with that key, or nullptr.
  TNode* Find(uint64_t key);
  const TNode* Find(uint64_t key) const;
  bool Contains(uint64_t key) const { return Find(key) != nullptr; }
  // Inserts only when the key is absent; returns whether it was present.
  bool InsertIfAbsent(uint64_t key, uint64_t value = 0);
  // Removes the newest node with that key; false when absent.
  bool Remove(uint64_t key);
  // Empties the map and frees every chunk.
  void Clear();

  size_t Count() const { return count_; }
  int Bits() const { return bits_; }
  size_t BucketCount() const { return buckets_.size(); }
  size_t ChunkCount() const { return chunks_.size(); }

  // Calls f(key, value) for every node, bucket by bucket.
  template <typename F>
  void ForEach(F&& f) const {
    for (const TNode* head : buckets_)
      for (const TNode* n = head; n; n = n->next) f(n->key, n->value);
  }

  // Thomas Wang's 64-bit integer mix.
  static uint64_t Hash(uint64_t key);

 private:
  TNode* NewNode();
  void Grow();

  int bits_;
  uint64_t mask_;
  bool withValues_ = false;
  size_t count_ = 0;
  std::vector<TNode*> buckets_;
  std::vector<std::unique_ptr<TNode[]>> chunks_;
  TNode* free_ = nullptr;
};

}  // namespace quillet
