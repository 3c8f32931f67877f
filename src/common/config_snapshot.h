// What other threads read of the configuration. TConfiguration's fields
// belong to the main thread (the settings dialog edits them in place); the
// settings workers and controllers act on are copied into a TConfigSnapshot,
// which is immutable once published. The main thread publishes a new
// snapshot as a whole (TConfiguration::Publish), so a reader sees either the
// old values or the new ones, never the host of one edit with the user of
// another. A reader keeps the snapshot it took for as long as it needs
// values that belong together (a worker for one task). Window-only settings
// (looks, column widths, chooser filters, templates) stay out.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/servers.h"

namespace quillet {

struct TConfigSnapshot {
  // The account.
  std::string hostname;  // server, optionally ":port"
  std::string username;
  std::string password;
  // Every news server, server 1 (the account above) first, and the bound
  // on their connections together.
  std::vector<TServerConfig> servers;
  int maxConnections = kDefaultMaxConnections;
  // The connection.
  int sendAuthOnConnect = 1;
  int useSsl = 0;
  int tlsVerify = 1;
  std::string tlsCaFile;
  int socketTimeout = 120;  // seconds
  int numThreads = 3;       // workers at or above this number stay idle
  int numPostThreads = 1;   // parts of a multi-part post in flight at most
  // What controllers decide with.
  int retryCount = 2;
  int connectRetryCount = 16;
  int connectDelay = 1;  // seconds
  int limitHeadersEnabled = 0;
  int limitHeadersPerGroup = 1000000;
  int continueValErrors = 0;  // validation goes on after a part failed
  int autoPopupErrors = 1;
  std::string workDir;
  std::string abortedLogDir;
  std::string downloadDir;
  int classifyMode = 1;      // how downloads are sorted into sub-folders
  int deleteIncomplete = 0;  // a file that could not be completed is deleted
  int saveDebugLog = 0;      // a debug file beside each downloaded file
  int recycle = 1;           // files deleted go to the trash
  // After the download (see TConfiguration).
  int postProcess = 1;
  int postUnpack = 1;
  int postDeleteAfter = 1;
};

using TConfigSnapshotPtr = std::shared_ptr<const TConfigSnapshot>;

// Holds the current snapshot. Current() may be called on any thread;
// Publish() replaces the snapshot as a whole. A snapshot a reader still holds
// stays valid after a later publish.
class TConfigPublisher {
 public:
  explicit TConfigPublisher(TConfigSnapshot initial = {})
      : current_(std::make_shared<const TConfigSnapshot>(std::move(initial))) {}
  TConfigPublisher(const TConfigPublisher&) = delete;
  TConfigPublisher& operator=(const TConfigPublisher&) = delete;

  TConfigSnapshotPtr Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  void Publish(TConfigSnapshot next) {
    auto made = std::make_shared<const TConfigSnapshot>(std::move(next));
    std::lock_guard<std::mutex> lock(mutex_);
    current_.swap(made);
    // The old snapshot is released outside the lock when `made` goes.
  }

 private:
  mutable std::mutex mutex_;
  TConfigSnapshotPtr current_;
};

}  // namespace quillet
