// A sandbox for GUI tests: settings and data folders of its own, and the
// desktop program built in it on request.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/account_page.h"
#include "app/chooser_page.h"
#include "app/desktop_program.h"
#include "app/groups_page.h"
#include "app/main_pages.h"
#include "app/main_window.h"
#include "app/queue_pages.h"
#include "app/status_strip.h"
#include "controllers/core_context.h"
#include "support/cli_sandbox.h"
#include "support/temp_dir.h"

namespace quillet::test {

// Runs the event loop until pred() holds or ms passed.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

inline void Pump(int ms = 50) {
  WaitUntil([] { return false; }, ms);
}

// Answers the next modal message box (within a few seconds) with button and
// keeps its text in *text.
inline void AnswerNextBox(QMessageBox::StandardButton button, QString* text = nullptr) {
  auto* timer = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, button, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr && ++*tries < 500) return;
    timer->stop();
    timer->deleteLater();
    if (box == nullptr) return;
    if (text != nullptr) *text = box->text();
    if (QAbstractButton* b = box->button(button)) b->click();
    else box->reject();
  });
  timer->start(10);
}

// Runs fn on the next modal dialog of type T, once it is shown.
template <typename T>
void OnNextModal(std::function<void(T*)> fn) {
  auto* timer = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, fn] {
    auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
    if (d == nullptr && ++*tries < 500) return;
    timer->stop();
    timer->deleteLater();
    if (d != nullptr) fn(d);
  });
  timer->start(10);
}

class TGuiSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeCliSandbox("gui");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    program_.reset();
    test::RemoveTree(dir_);
  }

  app::TDesktopProgram& Start(const std::vector<std::string>& args = {}) {
    program_ = std::make_unique<app::TDesktopProgram>(*qApp, args);
    return *program_;
  }
  // Closes the main window (its saves) and tears the program down.
  void Close() {
    if (!program_) return;
    program_->Window().close();
    program_.reset();
  }
  app::TMainWindow& Window() { return program_->Window(); }
  TCoreContext& Core() { return program_->Core(); }

  std::filesystem::path dir_;
  std::unique_ptr<app::TDesktopProgram> program_;
};

}  // namespace quillet::test
