// The desktop program as one object: the Qt main thread, the core's
// process-wide objects in start-up order, and the main window. Closing tears
// them down so that no thread waits for a main thread that stopped: the
// hand-over is shut down first, then the threads are joined, then the
// windows and the core are freed.
#pragma once

#include <QApplication>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_env.h"

namespace quillet {
class TApiServer;
class TCoreContext;
class TJobService;
class TSettingsSaver;
class TSettingsStore;
}  // namespace quillet

namespace quillet::app {

class TMainWindow;
class TQtMainThread;

// Shows an exception escaping an event handler in a message box instead of
// ending the program.
class TQuilletApplication final : public QApplication {
 public:
  TQuilletApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Thrown by TDesktopProgram when another process owns the data folder (a
// desktop program or a quillet-cli command that downloads or changes the
// lists); what() says which. Nothing was changed.
class TDataFolderBusy final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDesktopProgram {
 public:
  // args: the command line after the program name. regKey: the settings key
  // (empty: the default or -regkey). Throws TDataFolderBusy, before any
  // window exists, when the data folder is owned by another process.
  TDesktopProgram(QApplication& app, const std::vector<std::string>& args);
  ~TDesktopProgram();
  TDesktopProgram(const TDesktopProgram&) = delete;
  TDesktopProgram& operator=(const TDesktopProgram&) = delete;

  TMainWindow& Window() const { return *window_; }
  TCoreContext& Core() const { return *core_; }
  TQtMainThread& MainThread() const { return *main_; }
  const TAppEnv& Env() const { return *env_; }
  // The media-manager service, while the "desktopApi" setting had it
  // started (null otherwise).
  TJobService* Jobs() const { return jobs_.get(); }
  TApiServer* Api() const { return api_.get(); }
  // Writes a configuration save still waiting for its delay, shuts the
  // hand-over down and joins the core's threads. Idempotent.
  void Shutdown();

 private:
  std::unique_ptr<TQtMainThread> main_;
  std::unique_ptr<TSettingsStore> settings_;
  std::unique_ptr<TCoreContext> core_;
  std::unique_ptr<TSettingsSaver> saver_;
  std::unique_ptr<TAppEnv> env_;
  std::unique_ptr<TMainWindow> window_;
  std::unique_ptr<TJobService> jobs_;
  std::unique_ptr<TApiServer> api_;
  bool shutDown_ = false;
  void StartService();
};

// The program's entry after main(): returns the exit code.
int RunDesktop(int argc, char** argv);

}  // namespace quillet::app
