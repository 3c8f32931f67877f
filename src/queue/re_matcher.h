// The blacklist's wildcard matcher. TReStringManager holds a set of patterns
// ('*' any run, '?' one character, '\' quotes the next character, letters
// match either case) and answers whether any of them occurs anywhere in a
// text. The patterns are compiled together into one nondeterministic
// automaton; matching walks a deterministic automaton built on demand from
// it and cached, so a test is one pass over the text whatever the number of
// patterns. TReSystem is the pool of nodes and states that matchers take
// from and give back to.
//
// No lock: a pool and its matchers are used on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/string_manager.h"

namespace quillet {

// A node of the nondeterministic automaton: a set of characters (which it
// consumes), or an empty step; at most two successors.
struct TReNode {
  std::array<uint64_t, 4> set{};  // 256 bits; all zero for an empty step
  bool empty = true;
  TReNode* out1 = nullptr;
  TReNode* out2 = nullptr;
  uint32_t id = 0;    // position in the owning matcher's node list
  uint32_t mark = 0;  // used while collecting sets of nodes

  bool Holds(unsigned char c) const { return (set[c >> 6] >> (c & 63)) & 1; }
  void Add(unsigned char c) {
    set[c >> 6] |= uint64_t{1} << (c & 63);
    empty = false;
  }
};

// A state of the deterministic automaton: the nodes it stands for (sorted
// ids) and its transitions, filled as texts take them.
struct TReState {
  std::array<TReState*, 256> next{};
  bool end = false;     // the walk stops here
  bool accept = false;  // ... and the answer is this
  std::vector<uint32_t> nodes;
};

class TReSystem {
 public:
  static constexpr size_t kNodesPerChunk = 64;
  static constexpr size_t kStatesPerChunk = 16;

  TReSystem();
  TReSystem(const TReSystem&) = delete;
  TReSystem& operator=(const TReSystem&) = delete;

  TReNode* TakeNode();
  void GiveNode(TReNode* node);
  TReState* TakeState();
  void GiveState(TReState* state);
  // The one state that answers "no" at the end of a text.
  TReState* Reject() { return &reject_; }

  size_t NodeChunks() const { return nodeChunks_.size(); }
  size_t StateChunks() const { return stateChunks_.size(); }

 private:
  std::vector<std::unique_ptr<TReNode[]>> nodeChunks_;
  std::vector<std::unique_ptr<TReState[]>> stateChunks_;
  std::vector<TReNode*> freeNodes_;
  std::vector<TReState*> freeStates_;
  TReState reject_;
};

class TReStringManager {
 public:
  // States built before the automaton is dropped and compiled afresh.
  static constexpr size_t kStateLimit = 4096;

  // system: the shared pool; nullptr gives the matcher a pool of its own.
  explicit TReStringManager(TReSystem* system = nullptr);
  ~TReStringManager();
  TReStringManager(const TReStringManager&) = delete;
  TReStringManager& operator=(const TReStringManager&) = delete;

  // The pattern set; every change makes the automaton stale.
  void Intern(std::string_view pattern);
  void Remove(std::string_view pattern);
  void Clear();
  size_t Count() const { return patterns_.Count(); }

  // Whether some pattern matches some part of the text (up to its end or a
  // NUL byte).
  bool Match(std::string_view text);

  size_t StateCount() const { return states_.size(); }

 private:
  struct TFragment {
    TReNode* start;
    std::vector<TReNode**> outs;  // dangling successor slots
  };
  void Drop();
  void Compile();
  TReNode* NewNode();
  TFragment AnyRun();
  TFragment Pattern(std::string_view pattern);
  void Close(TReNode* node, std::vector<uint32_t>& ids, uint32_t mark);
  TReState* StateFor(std::vector<uint32_t>& ids);
  TReState* Step(TReState* from, unsigned char c);

  TReSystem* system_;
  std::unique_ptr<TReSystem> ownSystem_;
  TStringManager patterns_{0, 10};
  bool compiled_ = false;
  std::vector<TReNode*> nodes_;  // every node of the automaton, by id
  TReNode* startNode_ = nullptr;
  TReNode* final_ = nullptr;
  TReState* start_ = nullptr;
  std::vector<TReState*> states_;
  std::unordered_map<std::string, TReState*> byNodes_;  // sorted id list -> state
  uint32_t mark_ = 0;
  std::vector<uint32_t> scratch_;
};

}  // namespace quillet
