// TMultiPost: the controller thread (number 141) that works off the post
// queue. It takes one entry at a time and hands each enabled part to the
// workers as a post task: part 0 the description, part 1 the footer, the
// begin line and the first slice of UU lines, the middle parts a slice each,
// the last part its slice and "end". An entry in yEnc gives every part its
// own yEnc block (after the footer in part 1), see TYencEncoder. At most min(numpostthreads, numthreads)
// parts are in flight; a failed part is retried by the controller's policy,
// and a part that fails for good ends the entry in "Error". Removing the
// entry being posted (Cancel) or a stop request submits no further part.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "controllers/base_download.h"

namespace quillet {

class PostArticle;
class TEncoder;
class TYencEncoder;
class TPostEntry;
class TPostQueue;

class TMultiPost final : public TBaseDownload {
 public:
  TMultiPost(const TControllerEnv& env, TPostQueue& queue);
  ~TMultiPost() override;

  // The entry being posted, with a reference (give it back with the queue's
  // Release), or null.
  TPostEntry* CurrentEntry() const;
  // Called on the controller's thread after each entry is finished.
  using TEntryHook = std::function<void(TPostEntry* entry, bool ok)>;
  void SetEntryHook(TEntryHook hook) { entryHook_ = std::move(hook); }

  // The article of part p of an entry, read from the encoder (open on the
  // entry's file). Public so that tests can check the slicing.
  static std::shared_ptr<PostArticle> BuildPart(const TPostEntry& entry, int32_t p, TEncoder& encoder);
  // The same for an entry in yEnc; null when the file could not give the
  // part's bytes (it is not posted then). *dataLines gets its data lines.
  static std::shared_ptr<PostArticle> BuildYencPart(const TPostEntry& entry, int32_t p, TYencEncoder& encoder,
                                                    int64_t* dataLines = nullptr);

 protected:
  int RunCycle() override;
  void OnTaskFailed(TTask* task, int slot) override;
  int32_t MaxInFlight() const override;

 private:
  bool PostParts(TPostEntry* entry);

  TPostQueue& queue_;
  mutable std::mutex lock_;
  TPostEntry* current_ = nullptr;
  TEntryHook entryHook_;
};

}  // namespace quillet
