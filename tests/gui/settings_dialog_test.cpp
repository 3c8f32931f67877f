// The settings dialog on real widgets: each page reads and writes its
// settings, refused input changes nothing, the thread drop-downs and the
// header limit stay consistent, "Clean-up Now" clears at once; the menus
// open the right page.
#include "app/settings_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/account_page.h"
#include "app/header_models.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/queue_views.h"
#include "app/server_dialog.h"
#include "app/skins.h"
#include "app/text.h"
#include "common/configuration.h"
#include "controllers/settings_saver.h"
#include "gui/gui_fixture.h"
#include "platform/settings.h"
#include "platform/settings_store.h"
#include "queue/header_queue.h"
#include "store/header_list.h"
#include "store/header_manager.h"
#include "store/news_group.h"
#include "support/test_news_server.h"

namespace quillet::test {
namespace {

using app::TSettingsDialog;

// Fixture for the settings dialog tests; its helpers read a setting from the live configuration
// and from the settings file, so a test can check both after Apply.
class SettingsDialogTest : public TGuiSandbox {
 protected:
  // Calls Start() itself, so a test that uses Open must not call Start as well; the dialog gets
  // empty targets, is parented to the main window, and is owned by the caller.
  std::unique_ptr<TSettingsDialog> Open(int page) {
    auto& p = Start();
    return std::make_unique<TSettingsDialog>(p.Env(), TSettingsDialog::TTargets{}, page, &p.Window());
  }
  // FindSetting's result is dereferenced unchecked, so name must be a known setting.
  std::string Value(const char* name) { return Core().config->ValueText(*TConfiguration::FindSetting(name)); }
  // Every stored setting's value, to see that nothing changed.
  std::vector<std::string> AllValues() {
    std::vector<std::string> out;
    // Values come in StoredSettings order, so two snapshots compare element by element and any
    // single change makes them differ.
    for (const auto& s : TConfiguration::StoredSettings()) out.push_back(Core().config->ValueText(s));
    return out;
  }
  // The value of a setting as the settings file holds it now.
  std::string StoredText(const char* name) {
    // Flush first so writes the saver still holds reach the file; a fresh store opened on the same
    // folder then reads what Apply stored rather than an older value.
    EXPECT_TRUE(program_->Env().saver->Flush());
    TSettingsStore fresh(program_->Env().store.Dir());
    TSettingsValue v;
    // "(none)" stands for a key the file does not hold, which never equals a real value in a row.
    if (!fresh.GetValue(Core().config->regKey, TConfiguration::FindSetting(name)->key, &v)) return "(none)";
    // String values come back as stored. Any other value is read as a 32-bit integer from its
    // first four bytes or fewer, zero-filled when shorter, and printed signed so skin -1 reads
    // back as "-1".
    if (v.type == TValueType::kSz) return v.data;
    uint32_t d = 0;
    std::memcpy(&d, v.data.data(), std::min<size_t>(4, v.data.size()));
    return std::to_string(static_cast<int32_t>(d));
  }
};

// What a control shows, as the setting's text.
std::string Shown(QWidget* w, const std::string& radioValue) {
  // A radio button reports radioValue only while checked. A combo box reports index plus one
  // because its settings count from 1, e.g. index 2 shows "3" for numthreads.
  if (auto* r = qobject_cast<QRadioButton*>(w)) return r->isChecked() ? radioValue : "(other)";
  if (auto* c = qobject_cast<QCheckBox*>(w)) return c->isChecked() ? "1" : "0";
  if (auto* c = qobject_cast<QComboBox*>(w)) return std::to_string(c->currentIndex() + 1);
  if (auto* s = qobject_cast<QSpinBox*>(w)) return std::to_string(s->value());
  if (auto* e = qobject_cast<QLineEdit*>(w)) return app::ToBytes(e->text());
  return "(unknown control)";
}

// Changes a control to show value (a radio button is clicked).
void Enter(QWidget* w, const std::string& value) {
  // For a radio button, value is not read: clicking the button is what selects its value. A combo
  // box takes value minus one, e.g. "7" selects index 6. std::stoi throws on text that is not a
  // number.
  if (auto* r = qobject_cast<QRadioButton*>(w)) {
    r->click();
  } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
    c->setChecked(value == "1");
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->setCurrentIndex(std::stoi(value) - 1);
  } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
    s->setValue(std::stoi(value));
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(app::FromBytes(value));
  }
}

// Each row sets a value, opens the dialog on a page, checks that the control shows the value,
// enters a new one, applies it, and checks both the configuration and the file.
TEST_F(SettingsDialogTest, EachPageReadsAndWritesItsSettings) {
  // A folder two levels below dir_ that does not exist yet, so Apply has to make it together with
  // its parents; the loop at the end checks this.
  const std::string folder = (dir_ / "chosen" / "deep").string();
  // An empty before leaves the setting as it is, and the control is then compared with the
  // configuration's current text.
  struct Row {
    int page;
    const char* control;
    const char* setting;
    std::string before, after;
  };
  // The classify and skin rows name one radio button each, the button of the after value, within a
  // family of buttons that share one setting.
  std::vector<Row> rows = {
      {1, "downloadDir", "downloadDir", "", folder + "/dl"},
      {2, "classify0", "classifyMode", "1", "0"},
      {2, "classify2", "classifyMode", "1", "2"},
      {2, "classify1", "classifyMode", "2", "1"},
      {3, "numthreads", "numthreads", "3", "7"},
      {3, "numpostthreads", "numpostthreads", "1", "3"},
      {4, "savedebuglog", "savedebuglog", "0", "1"},
      {5, "retrycount", "retrycount", "2", "9"},
      {5, "connectretrycount", "connectretrycount", "16", "100"},
      {5, "connectdelay", "connectdelay", "1", "0"},
      {6, "groupDir", "groupDir", "", folder + "/groups"},
      {6, "workDir", "workDir", "", folder + "/work"},
      {7, "savemainsize", "savemainsize", "1", "0"},
      {7, "savemainpos", "savemainpos", "1", "0"},
      {7, "recycle", "recycle", "1", "0"},
      {8, "savegrouplistcol", "savegrouplistcol", "1", "0"},
      {8, "savechoosercol", "savechoosercol", "1", "0"},
      {8, "savequeuecol", "savequeuecol", "1", "0"},
      {9, "skin3", "skin", "-1", "3"},
      {9, "skin-1", "skin", "4", "-1"},
      {10, "privChooser", "privChooser", "1", "0"},
      {10, "privFrom", "privFrom", "1", "0"},
      {10, "privSubject", "privSubject", "1", "0"},
      {10, "privAddGroup", "privAddGroup", "1", "0"},
      {10, "privGlobalSearch", "privGlobalSearch", "1", "0"},
      {10, "privHistory", "privHistory", "1", "0"},
      {11, "warnIncomplete", "warnIncomplete", "1", "0"},
      {11, "deleteIncomplete", "deleteIncomplete", "0", "1"},
      {12, "enablelimitheaderspergroup", "enablelimitheaderspergroup", "0", "1"},
      {12, "limitheaderspergroup", "limitheaderspergroup", "1000000", "5000"},
  };
  // Post-processing rows are added only where that page exists, so the table matches the pages
  // this build offers.
  if (TSettingsDialog::PageAvailable(TSettingsDialog::kPagePostProcessing)) {
    for (const char* name : {"postProcess", "postUnpack", "postDeleteAfter"})
      rows.push_back({TSettingsDialog::kPagePostProcessing, name, name, "1", "0"});
  }
  auto& p = Start();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.control) + " -> " + r.after);
    std::string error;
    // The value is set before the dialog is built, because the dialog reads the configuration when
    // it is created.
    if (!r.before.empty()) {
      ASSERT_TRUE(Core().config->SetByName(r.setting, r.before, &error)) << error;
    }
    // A fresh dialog for each row, so it shows the configuration as the previous row's Apply left
    // it.
    TSettingsDialog d(p.Env(), {}, r.page, &p.Window());
    EXPECT_EQ(d.CurrentPage(), r.page);
    QWidget* control = d.Control(QString::fromLatin1(r.control));
    ASSERT_NE(control, nullptr);
    // For a radio row, the check is on the button of the before value. Its name is the family plus
    // before, after a trailing number (minus sign included) is cut off: "skin-1" becomes "skin",
    // then "skin4".
    if (auto* radio = qobject_cast<QRadioButton*>(control)) {
      // The radio button of the value before is the one ticked.
      const QString family = radio->objectName().remove(QRegularExpression(QStringLiteral("-?\\d+$")));
      EXPECT_EQ(Shown(d.Control(family + QString::fromStdString(r.before)), r.before), r.before);
    } else {
      EXPECT_EQ(Shown(control, r.before), r.before.empty() ? Value(r.setting) : r.before);
    }
    // Apply has to succeed before the new value is compared with the configuration and then,
    // through StoredText, with the flushed file.
    Enter(control, r.after);
    ASSERT_TRUE(d.Apply());
    EXPECT_EQ(Value(r.setting), r.after);
    EXPECT_EQ(StoredText(r.setting), r.after);
  }
  // The folders were made, with their parents.
  for (const char* sub : {"/dl", "/groups", "/work"})
    EXPECT_TRUE(std::filesystem::is_directory(folder + sub)) << sub;
}

TEST_F(SettingsDialogTest, RefusedInputShowsWhyAndChangesNothing) {
  // A plain file, so any path below it can never be a directory; the downloadDir case uses this.
  std::ofstream(dir_ / "a-file") << "x";
  // Each case gives the page, the control, the text entered, and a fragment the refusal box must
  // contain.
  const struct {
    int page;
    const char* control;
    std::string text;
    const char* says;
  } cases[] = {
      {12, "limitheaderspergroup", "abc", "limitheaderspergroup must be a whole number from 0 to"},
      {12, "limitheaderspergroup", "-5", "limitheaderspergroup must be a whole number"},
      {12, "limitheaderspergroup", "99999999999", "limitheaderspergroup must be a whole number"},
      {5, "retrycount", "", "retrycount must be a whole number from 0 to 100"},
      {1, "downloadDir", (dir_ / "a-file" / "sub").string(), "Not a directory"},
      {6, "workDir", "relative/work", "not a full path"},
  };
  auto& p = Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.control) + "=" + c.text);
    TSettingsDialog d(p.Env(), {}, c.page, &p.Window());
    d.show();
    // Something else changed as well: it must not land either.
    static_cast<QCheckBox*>(d.Control(QStringLiteral("savedebuglog")))->setChecked(true);
    static_cast<QComboBox*>(d.Control(QStringLiteral("numthreads")))->setCurrentIndex(8);
    auto* control = d.Control(QString::fromLatin1(c.control));
    // A spin box's inner editor is emptied, so it holds no number; other controls get the case's
    // text.
    if (auto* spin = qobject_cast<QSpinBox*>(control)) {
      spin->findChild<QLineEdit*>()->clear();
    } else {
      static_cast<QLineEdit*>(control)->setText(app::FromBytes(c.text));
    }
    // Taken after the widgets were edited but before Apply: widget edits do not touch the
    // configuration, so an equal snapshot afterwards means nothing landed.
    const std::vector<std::string> before = AllValues();
    QString box;
    // The box that Apply raises is answered with Ok, and its text is kept in box for the check
    // below.
    AnswerNextBox(QMessageBox::Ok, &box);
    EXPECT_FALSE(d.Apply());
    EXPECT_TRUE(box.contains(QString::fromLatin1(c.says))) << box.toStdString();
    EXPECT_EQ(AllValues(), before);
    EXPECT_EQ(Core().config->saveDebugLog, 0);
  }
}

TEST_F(SettingsDialogTest, PostingThreadsStayAtOrBelowDownloadThreads) {
  auto d = Open(TSettingsDialog::kPageThreads);
  auto* download = static_cast<QComboBox*>(d->Control(QStringLiteral("numthreads")));
  auto* posting = static_cast<QComboBox*>(d->Control(QStringLiteral("numpostthreads")));
  // Index 9 is 10 download threads and index 4 is 5 posting threads, which is allowed while
  // download threads are higher.
  download->setCurrentIndex(9);
  posting->setCurrentIndex(4);
  EXPECT_EQ(posting->currentText(), QStringLiteral("5 Threads (best upload performance)"));
  // Lowering download threads to 2 (index 1) pulls posting threads down to 2 as well, because
  // posting may not exceed downloading.
  download->setCurrentIndex(1);
  EXPECT_EQ(download->currentText(), QStringLiteral("2 Threads (default)"));
  EXPECT_EQ(posting->currentText(), QStringLiteral("2 Threads "));
  posting->setCurrentIndex(3);  // above the download threads: brought back
  EXPECT_EQ(posting->currentIndex(), 1);
  ASSERT_TRUE(d->Apply());
  EXPECT_EQ(Core().config->numThreads, 2);
  EXPECT_EQ(Core().config->numPostThreads, 2);

  // A count outside a drop-down selects nothing and is kept.
  Core().config->numThreads = 12;
  // Page 3 is the threads page, as in the table of the first test.
  TSettingsDialog again(program_->Env(), {}, 3, &Window());
  // No item matches 12, so nothing is selected; Apply must then keep 12 and not write a value from
  // the empty selection.
  EXPECT_EQ(static_cast<QComboBox*>(again.Control(QStringLiteral("numthreads")))->currentIndex(), -1);
  ASSERT_TRUE(again.Apply());
  EXPECT_EQ(Core().config->numThreads, 12);
}

// The limit box is enabled only while its check box is ticked, and the check box starts unticked.
TEST_F(SettingsDialogTest, HeaderLimitBoxFollowsItsCheckBox) {
  auto d = Open(TSettingsDialog::kPageHeaderLimits);
  auto* check = static_cast<QCheckBox*>(d->Control(QStringLiteral("enablelimitheaderspergroup")));
  QWidget* box = d->Control(QStringLiteral("limitheaderspergroup"));
  EXPECT_FALSE(check->isChecked());
  EXPECT_FALSE(box->isEnabled());
  check->click();
  EXPECT_TRUE(box->isEnabled());
  check->click();
  EXPECT_FALSE(box->isEnabled());
}

TEST_F(SettingsDialogTest, LinksShowTheirPageInBoldAndMenusOpenTheirPage) {
  auto& p = Start();
  TSettingsDialog d(p.Env(), {}, 0, &p.Window());  // no such page: the first
  // A page number of 0 falls back to page 1.
  EXPECT_EQ(d.CurrentPage(), 1);
  int last = 0;
  // A page that is not available has no link and is skipped; last keeps the highest available page
  // for the out-of-range check below.
  for (int page = 1; page <= TSettingsDialog::kPageCount; ++page) {
    ASSERT_EQ(d.Link(page) != nullptr, TSettingsDialog::PageAvailable(page)) << page;
    if (d.Link(page) == nullptr) continue;
    d.Link(page)->click();
    EXPECT_EQ(d.CurrentPage(), page);
    last = page;
    // Only the link of the current page is bold.
    for (int other = 1; other <= TSettingsDialog::kPageCount; ++other) {
      if (d.Link(other) == nullptr) continue;
      EXPECT_EQ(d.Link(other)->font().bold(), other == page) << page << " " << other;
    }
  }
  // A page past kPageCount is ignored, so the dialog stays on the last page shown.
  d.ShowPage(TSettingsDialog::kPageCount + 1);
  EXPECT_EQ(d.CurrentPage(), last);

  // Every Settings menu entry opens the dialog on its page; Cancel closes it.
  std::map<QString, int> expected = {{QStringLiteral("Configuration Wizard"), 1},
                                           {QStringLiteral("Download Dir"), 1},
                                           {QStringLiteral("Download Classification"), 2},
                                           {QStringLiteral("Lists/Queues"), 8},
                                           {QStringLiteral("Misc"), 7},
                                           {QStringLiteral("Skin"), 9},
                                           {QStringLiteral("Threads and Parallelism"), 3},
                                           {QStringLiteral("Header Limits"), 12},
                                           {QStringLiteral("Debugging"), 4},
                                           {QStringLiteral("Incomplete Files"), 11},
                                           {QStringLiteral("Privacy and Cleanup"), 10},
                                           {QStringLiteral("Program Directories"), 6},
                                           {QStringLiteral("Timeouts and Retries"), 5}};
  if (TSettingsDialog::PageAvailable(TSettingsDialog::kPagePostProcessing))
    expected[QStringLiteral("Post-processing")] = TSettingsDialog::kPagePostProcessing;
  std::map<QString, int> seen;
  // Walks submenus depth first and skips separators, so every leaf entry under Settings is
  // triggered once.
  std::function<void(QMenu*)> walk = [&](QMenu* menu) {
    for (QAction* a : menu->actions()) {
      if (a->menu() != nullptr) {
        walk(a->menu());
        continue;
      }
      if (a->isSeparator()) continue;
      EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
      int page = -1;
      // trigger() opens the dialog modally and does not return until it closes. The zero-delay
      // timer runs inside that modal loop, waits for the dialog, records its page and rejects it.
      // If no dialog opens, page stays -1 and the map differs.
      QTimer::singleShot(0, [&] {
        ASSERT_TRUE(
            WaitUntil([] { return qobject_cast<TSettingsDialog*>(QApplication::activeModalWidget()); }));
        auto* open = qobject_cast<TSettingsDialog*>(QApplication::activeModalWidget());
        page = open->CurrentPage();
        EXPECT_TRUE(open->Link(page)->font().bold());
        open->reject();
      });
      a->trigger();
      seen[a->text()] = page;
    }
  };
  // Only the top-level "&Settings" menu is walked.
  for (QAction* a : p.Window().menuBar()->actions())
    if (a->text() == QStringLiteral("&Settings")) walk(a->menu());
  // The maps must be equal, so a missing entry, an extra entry or a wrong page all fail.
  EXPECT_EQ(seen, expected);

  // "Advanced Settings" on the start page: the first page.
  QPushButton* advanced = nullptr;
  // The last button with this text is the one clicked.
  for (QPushButton* b : p.Window().findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Advanced Settings")) advanced = b;
  ASSERT_NE(advanced, nullptr);
  EXPECT_TRUE(advanced->isEnabled());
  int page = -1;
  // The same zero-delay timer closes the modal dialog that the click opens.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(WaitUntil([] { return qobject_cast<TSettingsDialog*>(QApplication::activeModalWidget()); }));
    auto* open = qobject_cast<TSettingsDialog*>(QApplication::activeModalWidget());
    page = open->CurrentPage();
    open->reject();
  });
  advanced->click();
  EXPECT_EQ(page, 1);
}

TEST_F(SettingsDialogTest, CleanUpNowClearsEachHistoryEvenWhenCancelled) {
  auto& p = Start();
  TCoreContext& core = Core();
  core.config->warnIncomplete = 0;
  // A downloaded file in the history, and its file on disk.
  TNewsGroup* g = core.groups->AddGroup("alt.binaries.cleanup");
  g->Headers().AddOverviewLine("10\tpicture.jpg (1/1)\tposter\t11 Dec 2012 23:40:12 GMT\t<p@x>\t\t900");
  const QString name = QStringLiteral("alt.binaries.cleanup");
  // The group appears in the chooser's list only after it has been built, so the test waits before
  // selecting it.
  ASSERT_TRUE(WaitUntil([&] { return p.Window().Chooser().GroupBox()->findText(name) >= 0; }));
  p.Window().Chooser().GroupBox()->setCurrentIndex(p.Window().Chooser().GroupBox()->findText(name));
  // Rebuild lists the single header; selecting all and picking queues exactly one entry.
  p.Window().Chooser().Rebuild();
  p.Window().Chooser().List()->selectAll();
  ASSERT_EQ(p.Window().Chooser().Pick(false), 1);
  // Taking the entry and finishing it puts it in the download history, which now has one entry.
  TQueueEntry* e = core.queue->TakeNext();
  ASSERT_NE(e, nullptr);
  core.queue->Finish(e);
  ASSERT_EQ(core.history->Count(), 1);
  // Saving the queues writes the history file to disk, and Clean-up must remove that file.
  core.SaveQueues();
  ASSERT_TRUE(std::filesystem::exists(core.config->historyPath));
  // The search histories.
  const char* keys[] = {"comboboxchoosersearch", "writer_from_combo", "write_subj_combo",
                        "comboboxgroupsearch", "comboboxchoosersearch_global"};
  // Each search history key gets one remembered item, so each button's effect shows up as its own
  // key disappearing.
  for (const char* key : keys) {
    TSettingsKey k = OpenSettings(p.Env().store, core.config->regKey + "\\" + key);
    WriteInt(k, "count", 1);
    WriteString(k, "item0", "remembered");
  }
  // The chooser's search box keeps its own items; the dialog reaches it only through the
  // clearChooserSearch target.
  p.Window().Chooser().SearchBox()->addItem(QStringLiteral("remembered"));

  TSettingsDialog::TTargets targets;
  targets.clearChooserSearch = [&] { p.Window().Chooser().SearchBox()->clear(); };
  TSettingsDialog d(p.Env(), targets, TSettingsDialog::kPagePrivacy, &p.Window());
  // Buttons 0 to 4 follow the order of keys. Each click removes its own key at once and leaves
  // every later key in place.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(keys[i]);
    d.CleanUpButton(i)->click();
    EXPECT_FALSE(p.Env().store.KeyExists(core.config->regKey + "\\" + keys[i]));
    for (int j = i + 1; j < 5; ++j)
      EXPECT_TRUE(p.Env().store.KeyExists(core.config->regKey + "\\" + keys[j]));
  }
  // One of those buttons cleared the chooser's box through the target.
  EXPECT_EQ(p.Window().Chooser().SearchBox()->count(), 0);
  // The search buttons leave the download history alone.
  EXPECT_EQ(core.history->Count(), 1);
  // Button 5 clears the download history. The dialog is then cancelled, yet the history, its file
  // and the history page's rows are gone anyway.
  d.CleanUpButton(5)->click();
  d.reject();
  EXPECT_EQ(core.history->Count(), 0);
  EXPECT_FALSE(std::filesystem::exists(core.config->historyPath));
  EXPECT_TRUE(WaitUntil([&] { return p.Window().History().Model()->rowCount() == 0; }));
}

TEST_F(SettingsDialogTest, SkinPicturesSelectTheirLookAndOkAppliesIt) {
  auto& p = Start();
  TSettingsDialog d(p.Env(), {}, TSettingsDialog::kPageSkin, &p.Window());
  QObject::connect(&d, &TSettingsDialog::Applied, &p.Window(), [&] { p.Window().ApplyConfiguredSkin(); });
  // Indexed skin + 1, because skins run from -1 to 4.
  QImage previews[6];
  for (int skin = -1; skin < 5; ++skin) {
    QLabel* picture = d.SkinPicture(skin);
    ASSERT_FALSE(picture->pixmap().isNull()) << skin;
    previews[skin + 1] = picture->pixmap().toImage();
    // Clicking a picture ticks the radio button named after its skin, e.g. "skin-1" for skin -1.
    QTest::mouseClick(picture, Qt::LeftButton);
    EXPECT_TRUE(static_cast<QRadioButton*>(d.Control(QStringLiteral("skin%1").arg(skin)))->isChecked());
  }
  // Each look draws differently.
  for (int a = 0; a < 6; ++a)
    for (int b = a + 1; b < 6; ++b) EXPECT_NE(previews[a], previews[b]) << a << " " << b;
  // The Applied signal is connected above to the main window's ApplyConfiguredSkin, so Apply
  // restyles the whole application.
  static_cast<QRadioButton*>(d.Control(QStringLiteral("skin4")))->click();
  ASSERT_TRUE(d.Apply());
  EXPECT_EQ(p.Window().AppliedSkin(), 4);
  EXPECT_EQ(qApp->styleSheet(), app::SkinStyleSheet(4));
  // Afterwards the application is put back on skin -1, so the style sheet set here does not carry
  // into later tests.
  int applied = 4;
  app::ApplySkin(*qApp, -1, &applied);
}

// The Servers page is the account page's list: a server added there is in
// the configuration and on the account page at once, and its Test button
// tests that server, the result on the page.
TEST_F(SettingsDialogTest, TheServersPageAddsAndTestsServersAsTheAccountPageDoes) {
  TTestNewsServer fill;
  ASSERT_TRUE(fill.Start());
  auto& p = Start();
  // No server is started on port 1, so a connection test against server 1 fails.
  Core().config->hostname = "127.0.0.1:1";  // server 1: nothing listens there
  Core().config->Publish();
  // Fill reloads the account page from the published configuration, so its list shows server 1.
  p.Window().Account().Fill();
  // Checks inside the modal callback are collected and reported only after the dialog has closed.
  // This way the callback always goes on to d->reject() and cannot leave the dialog open.
  std::vector<std::string> failures;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  };
  QString serverOneResult, fillResult;
  int accountRows = 0;
  // The callback runs on the next settings dialog shown modally; ShowSettings below blocks until
  // that dialog is closed.
  OnNextModal<TSettingsDialog>([&](TSettingsDialog* d) {
    check(d->CurrentPage() == TSettingsDialog::kPageServers, "opens on the Servers page");
    app::TServerList& list = *d->Servers();
    check(list.Tree()->topLevelItemCount() == 1, "server 1 listed");
    // The server dialog is filled in and accepted here instead of waiting for the user; the
    // function's result tells the list whether to add the server.
    list.SetAsk([&](app::TServerDialog& sd) {
      sd.NameEdit()->setText(QStringLiteral("fill"));
      sd.HostEdit()->setText(QStringLiteral("127.0.0.1"));
      sd.PortSpin()->setValue(fill.Port());
      sd.accept();
      return sd.result() == QDialog::Accepted;
    });
    list.AddButton()->click();
    // Counted while the settings dialog is still open, to show that the account page follows the
    // list at once and not only on Apply.
    accountRows = p.Window().Account().Servers()->Tree()->topLevelItemCount();
    // Server 1 fails, the new one answers; one test at a time.
    app::TConnTester& tester = *d->ServerTester();
    list.Tree()->setCurrentItem(list.Tree()->topLevelItem(0));
    list.TestButton()->click();
    check(tester.Running(), "the test runs");
    // Start(1) is refused while the first test runs, so only one test is in flight at a time.
    check(!tester.Start(1), "a second test waits for the first");
    check(WaitUntil([&] { return !tester.Running(); }), "server 1's test ends");
    serverOneResult = tester.Result()->text();
    list.Tree()->setCurrentItem(list.Tree()->topLevelItem(1));
    list.TestButton()->click();
    check(WaitUntil([&] { return !tester.Running(); }), "the fill server's test ends");
    fillResult = tester.Result()->text();
    // The log's second line names the server that was tested last.
    check(tester.Log()->List()->Count() >= 2 && tester.Log()->List()->Line(1) == "Server: fill",
          "the log names the server");
    d->reject();  // Cancel keeps what the list did at once
  });
  app::ShowSettings(p.Env(), &p.Window(), TSettingsDialog::kPageServers);
  for (const auto& f : failures) ADD_FAILURE() << f;
  // Two servers after Cancel: the list's add was kept.
  const auto all = Core().config->AllServers();
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[1].name, "fill");
  EXPECT_EQ(all[1].HostSpec(), "127.0.0.1:" + std::to_string(fill.Port()));
  EXPECT_EQ(accountRows, 2) << "the account page follows the dialog's list";
  // The results show the failure against port 1 and the success against the fill server.
  EXPECT_TRUE(serverOneResult.startsWith(QStringLiteral("error"))) << serverOneResult.toStdString();
  EXPECT_TRUE(fillResult.startsWith(QStringLiteral("success"))) << fillResult.toStdString();
  // At least one accepted connection shows that the test really reached the fill server.
  EXPECT_GE(fill.ConnectionsAccepted(), 1);
}

}  // namespace
}  // namespace quillet::test
