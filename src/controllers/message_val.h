// TMessageVal: checks, without downloading them, that every article of a
// file still exists on the server. One STAT per part (the workers' val_message
// task, taken ahead of downloads by its priority), the outcome recorded per
// part and for the whole request. Requests wait in a queue; each names where
// its answer goes, and may be cancelled while it waits or runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "controllers/base_download.h"
#include "platform/messages.h"

namespace quillet {

class TNewsGroups;
class TPartList;
class TTempGroups;
class TWindowTable;
struct TNzbFile;

// Result codes of a validation request (besides the negative task status of
// the check that failed).
namespace val_result {
inline constexpr int32_t none = 0;
inline constexpr int32_t running = 1;
inline constexpr int32_t valid = 2;
inline constexpr int32_t cancelled = 4;
}  // namespace val_result

// One request: the parts to check (each part's checkResult receives the
// status of its STAT) and the outcome.
struct TValRequest {
  std::unique_ptr<TPartList> parts;
  int32_t result = val_result::none;
  std::string errorText;  // reply text of the last check given up
  std::atomic<int32_t> cancelled{0};
  TWnd notifyWnd = kNoWnd;
  uint32_t notifyMsg = 0;
  const TNzbFile* nzbFile = nullptr;  // the NZB file the parts came from, if any
};

// The value of a validator answer posted to a window: the request, owned
// jointly by whoever holds the message, so an answer dropped on the way (its
// window closed) is freed with it.
struct TValidateResult {
  std::shared_ptr<TValRequest> request;
};

class TMessageVal final : public TBaseDownload {
 public:
  static constexpr int32_t kNumber = 161;
  static constexpr int32_t kKind = 4;  // "validator"
  static constexpr int32_t kPriority = 90;

  // Where a request's answer goes when it names no window: called on the
  // validator's thread, which hands the request over.
  using TDoneHook = std::function<void(std::unique_ptr<TValRequest> request)>;

  // windows: where answers are posted (a window receives the request in a
  // TValidateResult).
  TMessageVal(const TControllerEnv& env, TWindowTable* windows);
  ~TMessageVal() override;

  // Set before Start().
  void SetDoneHook(TDoneHook hook) { doneHook_ = std::move(hook); }

  // The part list of the NZB file (groups as for a download) as a request.
  void EnqueueNzbFile(const TNzbFile& file, TNewsGroups& groups, TTempGroups& temp, TWnd window, uint32_t msg);
  void Enqueue(std::unique_ptr<TValRequest> request, TWnd window, uint32_t msg);
  // Marks every queued request of the window (and the one running for it) cancelled.
  void CancelForWindow(TWnd window);
  int32_t Waiting() const;

  // One request from the queue: 1 when one was handled, 0 when none waited.
  int ProcessRequest();

 protected:
  int RunCycle() override { return ProcessRequest(); }
  void OnTaskFailed(TTask* task, int slot) override;
  void OnTaskSucceeded(TTask* task, int slot) override;

 private:
  bool ValidateMessage(TValRequest& request);
  void Answer(std::unique_ptr<TValRequest> request);

  TWindowTable* windows_;
  TDoneHook doneHook_;
  mutable std::mutex queueLock_;
  std::deque<std::unique_ptr<TValRequest>> queue_;
  mutable std::mutex currentLock_;
  TValRequest* current_ = nullptr;
};

}  // namespace quillet
