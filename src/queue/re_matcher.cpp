#include "queue/re_matcher.h"

#include <algorithm>
#include <cstring>

namespace quillet {

// ---- TReSystem ---------------------------------------------------------------

TReSystem::TReSystem() {
  reject_.end = true;
  reject_.accept = false;
}

TReNode* TReSystem::TakeNode() {
  if (freeNodes_.empty()) {
    nodeChunks_.push_back(std::make_unique<TReNode[]>(kNodesPerChunk));
    TReNode* chunk = nodeChunks_.back().get();
    for (size_t i = kNodesPerChunk; i-- > 0;) freeNodes_.push_back(&chunk[i]);
  }
  TReNode* n = freeNodes_.back();
  freeNodes_.pop_back();
  *n = TReNode{};
  return n;
}

void TReSystem::GiveNode(TReNode* node) {
  freeNodes_.push_back(node);
}

TReState* TReSystem::TakeState() {
  if (freeStates_.empty()) {
    stateChunks_.push_back(std::make_unique<TReState[]>(kStatesPerChunk));
    TReState* chunk = stateChunks_.back().get();
    for (size_t i = kStatesPerChunk; i-- > 0;) freeStates_.push_back(&chunk[i]);
  }
  TReState* s = freeStates_.back();
  freeStates_.pop_back();
  s->next.fill(nullptr);
  s->end = false;
  s->accept = false;
  s->nodes.clear();
  return s;
}

void TReSystem::GiveState(TReState* state) {
  freeStates_.push_back(state);
}

// ---- TReStringManager ------------------------------------------------------------

TReStringManager::TReStringManager(TReSystem* system) : system_(system) {
  if (!system_) {
    ownSystem_ = std::make_unique<TReSystem>();
    system_ = ownSystem_.get();
  }
}

TReStringManager::~TReStringManager() {
  Drop();
}

void TReStringManager::Intern(std::string_view pattern) {
  if (pattern.empty()) return;  // would match every text
  if (patterns_.Find(pattern)) return;
  patterns_.Intern(pattern);
  compiled_ = false;
}

void TReStringManager::Remove(std::string_view pattern) {
  patterns_.Remove(pattern);
  compiled_ = false;
}

void TReStringManager::Clear() {
  patterns_.Clear();
  compiled_ = false;
}

void TReStringManager::Drop() {
  for (TReNode* n : nodes_) system_->GiveNode(n);
  for (TReState* s : states_) system_->GiveState(s);
  nodes_.clear();
  states_.clear();
  byNodes_.clear();
  startNode_ = final_ = nullptr;
  start_ = nullptr;
}

TReNode* TReStringManager::NewNode() {
  TReNode* n = system_->TakeNode();
  n->id = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(n);
  return n;
}

// Any run of characters, none included: an empty step that either enters a
// node holding every character (which leads back to it) or leaves.
TReStringManager::TFragment TReStringManager::AnyRun() {
  TReNode* loop = NewNode();
  TReNode* any = NewNode();
  any->set.fill(~uint64_t{0});
  any->empty = false;
  loop->out1 = any;
  any->out1 = loop;
  return {loop, {&loop->out2}};
}

TReStringManager::TFragment TReStringManager::Pattern(std::string_view pattern) {
  TFragment whole{nullptr, {}};
  auto append = [&](TFragment f) {
    if (!whole.start) {
      whole = std::move(f);
      return;
    }
    for (TReNode** out : whole.outs) *out = f.start;
    whole.outs = std::move(f.outs);
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    if (c == '*') {
      append(AnyRun());
      continue;
    }
    TReNode* n = NewNode();
    if (c == '?') {
      n->set.fill(~uint64_t{0});
      n->empty = false;
    } else {
      unsigned char literal = c;
      if (c == '\\' && i + 1 < pattern.size()) literal = static_cast<unsigned char>(pattern[++i]);
      n->Add(literal);
      if (literal >= 'a' && literal <= 'z') n->Add(static_cast<unsigned char>(literal - 'a' + 'A'));
      if (literal >= 'A' && literal <= 'Z') n->Add(static_cast<unsigned char>(literal - 'A' + 'a'));
    }
    append({n, {&n->out1}});
  }
  return whole;
}

void TReStringManager::Compile() {
  Drop();
  compiled_ = true;
  if (patterns_.Count() == 0) return;
  // (any run) . (pattern 1 | pattern 2 | ...) . (any run) . end of text
  TFragment lead = AnyRun();
  TFragment trail = AnyRun();
  final_ = NewNode();
  final_->Add(0);
  for (TReNode** out : trail.outs) *out = final_;
  TReNode** slot = lead.outs.front();
  for (TStringEntry* e = patterns_.Iterate(); e; e = e->listNext) {
    TFragment p = Pattern(e->View());
    // An empty step: the next choice, or this pattern. Close() walks out1 in
    // a loop and recurses into out2, so the chain of choices costs no stack
    // however long the blacklist is.
    TReNode* choice = NewNode();
    choice->out2 = p.start;
    for (TReNode** out : p.outs) *out = trail.start;
    *slot = choice;
    slot = &choice->out1;
  }
  startNode_ = lead.start;
  scratch_.clear();
  Close(startNode_, scratch_, ++mark_);
  start_ = StateFor(scratch_);
}

// Adds the ids of the consuming nodes reachable from node through empty steps.
void TReStringManager::Close(TReNode* node, std::vector<uint32_t>& ids, uint32_t mark) {
  while (node && node->mark != mark) {
    node->mark = mark;
    if (!node->empty) {
      ids.push_back(node->id);
      return;
    }
    if (node->out2) Close(node->out2, ids, mark);
    node = node->out1;
  }
}

TReState* TReStringManager::StateFor(std::vector<uint32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  std::string key(reinterpret_cast<const char*>(ids.data()), ids.size() * sizeof(uint32_t));
  auto [it, inserted] = byNodes_.try_emplace(std::move(key), nullptr);
  if (!inserted) return it->second;
  TReState* s = system_->TakeState();
  s->nodes = ids;
  // Once the end node is among the nodes some pattern has matched, and the
  // trailing run carries the walk to the end of the text: the answer is known.
  if (std::binary_search(ids.begin(), ids.end(), final_->id)) {
    s->end = true;
    s->accept = true;
  }
  states_.push_back(s);
  it->second = s;
  return s;
}

TReState* TReStringManager::Step(TReState* from, unsigned char c) {
  TReState* to;
  if (c == 0) {
    // States holding the end node stopped the walk already.
    to = system_->Reject();
  } else {
    scratch_.clear();
    const uint32_t mark = ++mark_;
    for (uint32_t id : from->nodes) {
      const TReNode* n = nodes_[id];
      if (n->Holds(c)) Close(n->out1, scratch_, mark);
    }
    to = StateFor(scratch_);
  }
  from->next[c] = to;
  return to;
}

bool TReStringManager::Match(std::string_view text) {
  if (!compiled_ || states_.size() > kStateLimit) Compile();
  if (!start_) return false;
  TReState* s = start_;
  for (char ch : text) {
    if (s->end) return s->accept;
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    TReState* next = s->next[c];
    s = next ? next : Step(s, c);
  }
  if (s->end) return s->accept;
  TReState* last = s->next[0];
  return (last ? last : Step(s, 0))->accept;
}

}  // namespace quillet
