#include "app/desktop_program.h"

#include <malloc.h>

#include <QMessageBox>
#include <QStatusBar>
#include <cstdio>
#include <exception>

#include "app/main_window.h"
#include "app/qt_main_thread.h"
#include "app/screenshots.h"
#include "app/single_instance.h"
#include "app/text.h"
#include "common/configuration.h"
#include "common/service_settings.h"
#include "controllers/api_server.h"
#include "controllers/core_context.h"
#include "controllers/job_service.h"
#include "controllers/settings_saver.h"
#include "engine/log_router.h"
#include "engine/thread_manager.h"
#include "platform/paths.h"
#include "platform/settings_store.h"

namespace quillet::app {

TQuilletApplication::TQuilletApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TQuilletApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, applicationName(), QString::fromLocal8Bit(e.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, applicationName(), QStringLiteral("An unknown error occurred."));
  }
  return false;
}

TDesktopProgram::TDesktopProgram(QApplication& app, const std::vector<std::string>& args) {
  // Blocks of 1 MiB and more always come from the system and go back to it
  // when freed. Otherwise the C library raises that bound after each large
  // block freed, and the tens of megabytes a big group's lists take for a
  // moment (sorting, finding rows) stay in the process for good.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  main_ = std::make_unique<TQtMainThread>();
  // The settings store of the folder the environment names, made once.
  settings_ = std::make_unique<TSettingsStore>(ConfigDirPath());
  core_ = std::make_unique<TCoreContext>(*main_, *settings_, args);
  if (!core_->OwnsDataFolder()) {
    // Two programs on one folder would clean each other's work folder and
    // overwrite each other's lists.
    const std::string why = core_->DataFolderBusyText();
    main_->Shutdown();
    core_.reset();
    throw TDataFolderBusy(why);
  }
  saver_ = std::make_unique<TSettingsSaver>(*core_->config);
  env_ = std::make_unique<TAppEnv>(TAppEnv{*core_, *settings_, saver_.get()});
  core_->LoadAllHeaders();
  window_ = std::make_unique<TMainWindow>(*env_, app);
  // Notices of the header loader and savers arrive on their threads.
  TQtMainThread* mainThread = main_.get();
  TCoreContext* core = core_.get();
  TMainWindow* window = window_.get();
  core_->SetNoticeHandler([mainThread, core, window](const std::string& line) {
    mainThread->Post([core, window, line] {
      core->logs->AppendDebugLine(thread_number::header_download, line);
      window->statusBar()->showMessage(FromBytes(line), 20000);
    });
  });
  window_->Create();
  if (core_->config->desktopApi) StartService();
}

void TDesktopProgram::StartService() {
  // Its lines go to the message download's log (from any thread).
  TQtMainThread* mainThread = main_.get();
  TCoreContext* core = core_.get();
  auto log = [mainThread, core](const std::string& line) {
    mainThread->Post([core, line] { core->logs->AppendDebugLine(thread_number::message_download, line); });
  };
  std::string why;
  jobs_ = std::make_unique<TJobService>(*core_, log);
  // The user's Connect and Disconnect rule the download here, for the API's
  // jobs as for everything else in the queue.
  jobs_->SetWaitForConnect(true);
  if (!jobs_->Start(&why)) {
    log("The API is off: " + why);
    jobs_.reset();
    return;
  }
  TApiServer::TOptions options;
  options.bind = core_->config->apiBind;
  options.port = core_->config->apiPort;
  options.apiKey = TServiceSettings(*settings_, core_->config->regKey).ApiKey(true);
  api_ = std::make_unique<TApiServer>(*jobs_, options, log);
  if (options.apiKey.empty() || !api_->Start(&why)) {
    if (options.apiKey.empty()) why = "the API key could not be made or stored";
    log("The API is off: " + why);
    window_->statusBar()->showMessage(FromBytes("The API is off: " + why), 20000);
    api_.reset();
  }
}

TDesktopProgram::~TDesktopProgram() {
  Shutdown();
  api_.reset();
  jobs_.reset();
  window_.reset();
  saver_.reset();
  core_->SetNoticeHandler(nullptr);
  core_.reset();
  settings_.reset();
  main_.reset();
}

void TDesktopProgram::Shutdown() {
  if (!core_ || shutDown_) return;
  shutDown_ = true;
  // An account edit saved within the last moment is not lost.
  saver_->Flush();
  // Threads blocked in a hand-over are released before they are joined.
  main_->Shutdown();
  if (api_) api_->Stop();
  if (jobs_) jobs_->Stop();
  core_->Shutdown();
  // Again with the threads gone: what the last download changed is kept.
  core_->SaveQueues();
}

int RunDesktop(int argc, char** argv) {
  TQuilletApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Quillet Newsgroup Downloader"));
  app.setApplicationDisplayName(QStringLiteral("Quillet"));
  app.setDesktopFileName(QStringLiteral("quillet"));
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Before anything else: a start with -singleinstance while the program
  // runs hands its file over and ends, without touching the data folder.
  TSingleInstance instance(TSingleInstance::DefaultSocketPath());
  const TSingleInstance::TClaim claim = instance.Claim();
  if (claim == TSingleInstance::TClaim::kOther) {
    const THandOverArgs handOver = ScanHandOverArgs(args);
    if (handOver.singleInstance) {
      if (!TSingleInstance::HandOver(instance.SocketPath(), handOver.file))
        std::fprintf(stderr, "quillet: the running program did not take %s\n", handOver.file.c_str());
      return 0;
    }
  } else if (claim == TSingleInstance::TClaim::kFailed) {
    std::fprintf(stderr, "quillet: cannot listen on %s; files opened later start a program of their own\n",
                 instance.SocketPath().toLocal8Bit().constData());
  }
  try {
    TDesktopProgram program(app, args);
    if (instance.Listening()) {
      TMainWindow* window = &program.Window();
      instance.SetTarget([window](const std::string& path) {
        // An empty path (a start without a file) brings the window up.
        if (window->isMinimized()) window->showNormal();
        window->raise();
        window->activateWindow();
        if (!path.empty()) window->OpenFile(path, true);
      });
    }
    program.Window().show();
    if (const char* dir = std::getenv("QUILLET_SCREENSHOT_DIR"); dir != nullptr && *dir != '\0')
      ScheduleScreenshots(program, QString::fromLocal8Bit(dir));
    const int code = app.exec();
    program.Shutdown();
    return code;
  } catch (const TDataFolderBusy& e) {
    QMessageBox::critical(nullptr, QStringLiteral("Error"), FromBytes(e.what()) + QStringLiteral("."));
    return 1;
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, app.applicationName(), QString::fromLocal8Bit(e.what()));
    return 1;
  }
}

}  // namespace quillet::app
