// The shell's small dialogs on real widgets: stored servers through the
// account page, the list customizer, the folder browser, lines per part,
// the delete-folder confirmation and the about box.
#include "app/small_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/queue_views.h"
#include "app/server_dialog.h"
#include "app/text.h"
#include "common/configuration.h"
#include "common/server_recall.h"
#include "controllers/settings_saver.h"
#include "gui/gui_fixture.h"
#include "platform/secret_store.h"
#include "platform/settings.h"
#include "support/temp_dir.h"
#include "viewer/viewer_window.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
// Uses the GUI sandbox as it is; every test starts its own program through Start().
class SmallDialogsTest : public TGuiSandbox {};

// A stand-in for the desktop's secret store.
class TMemorySecrets final : public TSecretStore {
 public:
  // The name is what the configuration reports for this store.
  const char* Name() const override { return "desktop secret store"; }
  // Reports that secrets are not kept in the settings file, the case in which this test demands
  // that no password is written to any settings file.
  bool InSettingsFile() const override { return false; }
  // Entries are keyed as k + "|" + n, the form the test later rebuilds from regKey,
  // "\\server_recall" and SecretName(host).
  bool Read(const std::string& k, const std::string& n, std::string* s) override {
    auto it = items.find(k + "|" + n);
    if (it == items.end()) return false;
    *s = it->second;
    return true;
  }
  bool Write(const std::string& k, const std::string& n, const std::string& s) override {
    items[k + "|" + n] = s;
    return true;
  }
  // Erasing a missing entry still reports success.
  bool Erase(const std::string& k, const std::string& n) override {
    items.erase(k + "|" + n);
    return true;
  }
  // Public so the test can read what was stored.
  std::map<std::string, std::string> items;
};

TEST_F(SmallDialogsTest, StoredAccountsKeepTheirPasswordsOutOfTheSettingsFile) {
  auto& p = Start();
  TMemorySecrets secrets;
  // The previous store is saved so that it can be put back when the test ends.
  TSecretStore* const before = Core().config->Secrets();
  Core().config->SetSecrets(&secrets);
  // The destructor also runs when an ASSERT leaves early; it flushes pending saves while the
  // memory store is still installed, and only then restores the old one. secrets is declared
  // before restore, so it outlives that flush.
  struct TRestore {
    TGuiSandbox* t;
    TSecretStore* s;
    app::TDesktopProgram& p;
    ~TRestore() {
      p.Env().saver->Flush();
      p.Core().config->SetSecrets(s);
    }
  } restore{this, before, p};
  app::TAccountPage& page = p.Window().Account();
  const struct {
    const char* host;
    const char* user;
    const char* password;
    bool ssl;
  } accounts[] = {{"news.first.example", "ann", "first-password", false},
                  {"news.second.example:563", "bob", "second-password", true},
                  {"NEWS.FIRST.EXAMPLE", "ann", "newer-password", false}};
  for (const auto& a : accounts) {
    page.ServerEdit()->setText(QString::fromLatin1(a.host));
    page.UserEdit()->setText(QString::fromLatin1(a.user));
    page.PasswordEdit()->setText(QString::fromLatin1(a.password));
    {
      // The box is set without its signals, so no handler reacts to the toggle and only the
      // checked state is stored.
      const QSignalBlocker block(page.SslCheck());
      page.SslCheck()->setChecked(a.ssl);
    }
    ASSERT_TRUE(page.StoreAccount());
  }
  // Saves must be written before the files are searched, or a pending password could escape the
  // check.
  ASSERT_TRUE(p.Env().saver->Flush());
  // No password in any settings file.
  for (const auto& entry : fs::recursive_directory_iterator(p.Env().store.Dir())) {
    const std::string text = ReadFile(entry.path());
    for (const char* secret : {"first-password", "second-password", "newer-password"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << entry.path() << " holds " << secret;
    }
  }

  // The recall list: one row per server, the latest kept; "Recall" without a
  // selection says so; a chosen row fills the page.
  // They are in the secret store, one per server.
  const std::string path = Core().config->regKey + "\\server_recall|";
  // The lower-case lookup finds the newer password stored under "NEWS.FIRST.EXAMPLE", so the
  // secret name does not depend on the host's case.
  EXPECT_EQ(secrets.items[path + TServerRecall::SecretName("news.first.example")], "newer-password");
  EXPECT_EQ(secrets.items[path + TServerRecall::SecretName("news.second.example:563")], "second-password");
  TServerRecall recall(p.Env().store, secrets, Core().config->regKey);
  app::TRecallDialog d(recall.Load(), &p.Window());
  ASSERT_EQ(d.List()->rowCount(), 2);
  EXPECT_EQ(d.List()->item(0, 0)->text(), QStringLiteral("news.second.example:563"));
  // Column 3 shows the SSL choice of the second account.
  EXPECT_EQ(d.List()->item(0, 3)->text(), QStringLiteral("yes"));
  EXPECT_EQ(d.List()->item(1, 0)->text(), QStringLiteral("NEWS.FIRST.EXAMPLE"));
  QString box;
  // AnswerNextBox dismisses the next message box with Ok and copies its text into box.
  AnswerNextBox(QMessageBox::Ok, &box);
  d.Recall();
  EXPECT_EQ(box, QStringLiteral("Please select an item in the list first"));
  // With no selection Recall only warns and leaves the dialog unaccepted.
  EXPECT_EQ(d.result(), QDialog::Rejected);
  d.List()->selectRow(1);
  d.Recall();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.Chosen().password, "newer-password");

  page.ServerEdit()->setText(QStringLiteral("other.example"));
  // TakeAccount overwrites the typed host and also writes hostname and password into the
  // configuration.
  page.TakeAccount(d.Chosen());
  EXPECT_EQ(page.ServerEdit()->text(), QStringLiteral("NEWS.FIRST.EXAMPLE"));
  EXPECT_EQ(page.PasswordEdit()->text(), QStringLiteral("newer-password"));
  EXPECT_EQ(Core().config->hostname, "NEWS.FIRST.EXAMPLE");
  EXPECT_EQ(Core().config->password, "newer-password");

  // Delete needs a selection too; deleting keeps the other row.
  app::TRecallDialog d2(recall.Load(), &p.Window());
  AnswerNextBox(QMessageBox::Ok, &box);
  // box is cleared so that the check sees only the text of this warning.
  box.clear();
  d2.DeleteSelected();
  EXPECT_EQ(box, QStringLiteral("Please select an item in the list first"));
  d2.List()->selectRow(0);
  d2.DeleteSelected();
  ASSERT_EQ(d2.Rows().size(), 1u);
  EXPECT_EQ(d2.Rows()[0].host, "NEWS.FIRST.EXAMPLE");
}

// The first dialog is cancelled to show that edits stay in the dialog; the second applies the same
// edits, so the header moves, the width change and the alignment change can be checked on the real
// view.
TEST_F(SmallDialogsTest, ListCustomizerRenamesMovesAndResizesColumns) {
  auto& p = Start();
  QTableView* view = p.Window().Queue().List();
  QAbstractItemModel* model = view->model();
  const QString first = model->headerData(0, Qt::Horizontal).toString();
  // Qt::UserRole carries each column's code, which the customizer shows in its column 3 and which
  // must travel with its column when it moves.
  const int firstCode = model->headerData(0, Qt::Horizontal, Qt::UserRole).toInt();
  const QString second = model->headerData(1, Qt::Horizontal).toString();
  const int secondCode = model->headerData(1, Qt::Horizontal, Qt::UserRole).toInt();
  {
    app::TListCustomizer c(view, &p.Window());
    ASSERT_EQ(c.Table()->rowCount(), model->columnCount());
    EXPECT_EQ(c.Table()->item(0, 0)->text(), first);
    EXPECT_EQ(c.Table()->item(0, 3)->text(), QString::number(firstCode));
    c.Table()->selectRow(0);
    c.CaptionEdit()->setText(QStringLiteral("Name"));
    // QLineEdit::setText does not emit textEdited, so the signal is sent by hand to get the new
    // caption into the selected row.
    emit c.CaptionEdit()->textEdited(QStringLiteral("Name"));
    c.WidthBox()->setValue(222);
    c.AlignBox()->setCurrentIndex(1);
    // Down swaps rows 0 and 1, so the renamed row is now the second one.
    c.DownButton()->click();  // the first column moves behind the second
    EXPECT_EQ(c.Table()->item(1, 0)->text(), QStringLiteral("Name"));
    c.reject();  // Cancel: the list stays as it was
  }
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), first);
  {
    app::TListCustomizer c(view, &p.Window());
    c.Table()->selectRow(0);
    c.CaptionEdit()->setText(QStringLiteral("Name"));
    emit c.CaptionEdit()->textEdited(QStringLiteral("Name"));
    c.WidthBox()->setValue(222);
    c.AlignBox()->setCurrentIndex(1);
    c.DownButton()->click();
    // Applying writes captions, codes, order, width and alignment back to the view; alignment
    // index 1 shows up as Qt::AlignRight.
    c.ApplyToTarget();
  }
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), second);
  EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::UserRole).toInt(), secondCode);
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
  EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::UserRole).toInt(), firstCode);
  EXPECT_EQ(view->horizontalHeader()->sectionSize(1), 222);
  EXPECT_TRUE(model->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
}

// Nested names are created with their parents and become the current folder; a path through a
// plain file fails with the system's reason and leaves the current folder as it was.
TEST_F(SmallDialogsTest, DirectoryBrowserCreatesFoldersWithParentsOrSaysWhy) {
  Start();
  const fs::path base = dir_ / "browse";
  fs::create_directories(base);
  std::ofstream(base / "plain") << "x";
  app::TDirectoryBrowser b(QString::fromStdString(base.string()), &Window());
  EXPECT_EQ(b.DirectoryEdit()->text(), QString::fromStdString(base.string()));
  ASSERT_TRUE(b.CreateDirectory(QStringLiteral("new/inner")));
  EXPECT_TRUE(fs::is_directory(base / "new" / "inner"));
  EXPECT_EQ(b.DirectoryEdit()->text(), QString::fromStdString((base / "new" / "inner").string()));
  // Returns to base so that "plain/sub" is resolved under it.
  b.GoTo(QString::fromStdString(base.string()));
  QString box;
  AnswerNextBox(QMessageBox::Ok, &box);
  EXPECT_FALSE(b.CreateDirectory(QStringLiteral("plain/sub")));
  EXPECT_TRUE(box.contains(QStringLiteral("Not a directory"))) << box.toStdString();
  EXPECT_EQ(b.DirectoryEdit()->text(), QString::fromStdString(base.string()));

  // A folder that does not exist opens the home folder.
  app::TDirectoryBrowser home(QString::fromStdString((base / "missing").string()), &Window());
  // A start folder that does not exist falls back to the home folder.
  EXPECT_EQ(home.DirectoryEdit()->text(), QDir::homePath());
}

// The sizes follow lines times 45 for file bytes and times 60 for encoded bytes: 16000 gives
// 720000 and 960000, 100 gives 4500 and 6000.
TEST_F(SmallDialogsTest, LinesPerPartFollowsTheBoxAndIsKeptInRange) {
  Start();
  app::TLinesPerPartDialog d(16000, &Window());
  EXPECT_EQ(d.FileBytes()->text(), QStringLiteral("720000"));
  EXPECT_EQ(d.EncodedBytes()->text(), QStringLiteral("960000"));
  const struct {
    const char* typed;
    int stored;
  } cases[] = {{"10", 30}, {"50000", 32000}, {"5000", 5000}, {"abc", 30}, {"", 30}};
  for (const auto& c : cases) {
    d.LinesEdit()->setText(QString::fromLatin1(c.typed));
    EXPECT_EQ(d.Value(), c.stored) << c.typed;
  }
  d.LinesEdit()->setText(QStringLiteral("100"));
  EXPECT_EQ(d.FileBytes()->text(), QStringLiteral("4500"));
  EXPECT_EQ(d.EncodedBytes()->text(), QStringLiteral("6000"));
}

// The dialog deletes files and, when recursion is on, sub-folders, and stores both choices under
// the given key; with recycling on, recursion is switched off and disabled.
TEST_F(SmallDialogsTest, DeleteFolderConfirmationDeletesAsChosenAndRemembersTheChoice) {
  auto& p = Start();
  const std::string key = Core().config->regKey + "\\viewer";
  const fs::path folder = dir_ / "pictures";
  auto fill = [&] {
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "a.jpg") << "a";
    std::ofstream(folder / "sub" / "b.jpg") << "b";
  };
  fill();
  {
    // The fourth argument true removes the folder itself as well; the second dialog passes false
    // and keeps it.
    app::TDeleteFolderDialog d(p.Env().store, folder.string(), key, true, &Window());
    EXPECT_TRUE(d.RecycleCheck()->isChecked());  // the remembered defaults
    EXPECT_FALSE(d.RecurseCheck()->isChecked());
    EXPECT_FALSE(d.RecurseCheck()->isEnabled());
    d.RecycleCheck()->setChecked(false);
    EXPECT_TRUE(d.RecurseCheck()->isEnabled());
    // Without recursion the sub-folder stays, so the folder cannot go.
    QString box;
    AnswerNextBox(QMessageBox::Ok, &box);
    d.DeleteButton()->click();
    // Without recursion the files go, but removing the folder then fails with ENOTEMPTY because
    // "sub" is still in it, and the dialog stays open.
    EXPECT_EQ(box,
              QStringLiteral("An error (%1) occurred while trying to delete the folder.").arg(ENOTEMPTY));
    EXPECT_FALSE(fs::exists(folder / "a.jpg"));
    EXPECT_TRUE(fs::exists(folder / "sub" / "b.jpg"));
    d.RecurseCheck()->setChecked(true);
    d.DeleteButton()->click();
    EXPECT_FALSE(fs::exists(folder));
    // Once the second attempt succeeds the dialog is accepted.
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  {
    TSettingsKey k = OpenSettings(p.Env().store, key);
    // -1 as the fallback tells a missing value apart from a stored 0.
    EXPECT_EQ(ReadInt(k, "nukedir_recycle", -1), 0);
    EXPECT_EQ(ReadInt(k, "nukedir_recurse", -1), 1);
  }
  // The folder itself kept when the caller asks so; Cancel deletes nothing.
  fill();
  {
    app::TDeleteFolderDialog d(p.Env().store, folder.string(), key, false, &Window());
    // The new dialog starts from the stored choices, recycling off and recursion on.
    EXPECT_FALSE(d.RecycleCheck()->isChecked());
    EXPECT_TRUE(d.RecurseCheck()->isChecked());
    d.reject();
    EXPECT_TRUE(fs::exists(folder / "a.jpg"));
    // Delete still acts after reject and empties the folder; with false passed in, the folder
    // itself stays.
    d.DeleteButton()->click();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

// The viewer asks a plain question for an empty folder and uses the confirmation dialog for one
// that holds files.
TEST_F(SmallDialogsTest, TheViewersDeleteFolderUsesTheConfirmationForAFolderWithFiles) {
  auto& p = Start();
  const fs::path pictures = dir_ / "pictures";
  fs::create_directories(pictures / "empty");
  fs::create_directories(pictures / "full" / "deeper");
  std::ofstream(pictures / "a.jpg") << "a";
  std::ofstream(pictures / "full" / "b.jpg") << "b";
  std::ofstream(pictures / "full" / "deeper" / "c.jpg") << "c";
  viewer::TFormViewer* v = Window().OpenImageViewer((pictures / "a.jpg").string());
  ASSERT_NE(v, nullptr);
  auto select = [&](const QString& name) {
    const QList<QListWidgetItem*> found = v->FolderList()->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    v->FolderList()->setCurrentItem(found.front());
  };
  // An empty folder goes after the plain question, without the dialog.
  select("empty");
  QString question;
  // The question is answered Yes and its text is kept so the prompt can be checked.
  AnswerNextBox(QMessageBox::Yes, &question);
  v->DeleteFolder();
  EXPECT_TRUE(question.startsWith("Confirm: delete folder ")) << question.toStdString();
  EXPECT_FALSE(fs::exists(pictures / "empty"));

  // One with files in it: the delete-folder confirmation decides, with the
  // viewer's settings key, and deletes with its sub-folders when told to.
  select("full");
  AnswerNextBox(QMessageBox::Yes);
  bool seen = false;
  // The dialog runs modally inside DeleteFolder, so a timer already queued is the only way to act
  // on it; the lambda does nothing if no such dialog is up yet.
  QTimer::singleShot(50, [&] {
    auto* d = qobject_cast<app::TDeleteFolderDialog*>(QApplication::activeModalWidget());
    if (d == nullptr) return;
    seen = true;
    d->RecycleCheck()->setChecked(false);
    d->RecurseCheck()->setChecked(true);
    d->DeleteButton()->click();
  });
  // If the first timer did not find the dialog, this one rejects it after five seconds so that
  // DeleteFolder returns instead of hanging.
  QTimer::singleShot(5000, [] {
    if (auto* d = qobject_cast<app::TDeleteFolderDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  v->DeleteFolder();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(fs::exists(pictures / "full"));
  EXPECT_TRUE(fs::exists(pictures / "a.jpg"));
  // The deleted folder is also gone from the viewer's folder list.
  EXPECT_TRUE(v->FolderList()->findItems("full", Qt::MatchExactly).isEmpty());
  // The choice is stored under the viewer's own key, as in the previous test.
  TSettingsKey k = OpenSettings(p.Env().store, Core().config->regKey + "\\viewer");
  EXPECT_EQ(ReadInt(k, "nukedir_recurse", -1), 1);
  v->close();
}

TEST_F(SmallDialogsTest, AboutBoxAndConfirmBoxShowTheirTexts) {
  Start();
  app::TAboutBox about(&Window());
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Quillet Newsgroup Downloader"));
  QStringList lines;
  for (QLabel* l : about.findChildren<QLabel*>()) lines << l->text();
  // QUILLET_VERSION is joined to the literal at compile time, so it must expand to a string
  // literal.
  EXPECT_TRUE(lines.contains(QStringLiteral("Quillet Newsgroup Downloader ver " QUILLET_VERSION)));
  EXPECT_TRUE(lines.contains(QStringLiteral(
      "Free software under the GNU General Public License, version 3 or later (GPL-3.0-or-later).")));
  // The link opens in the desktop's browser on its own, with no handler in the box.
  EXPECT_TRUE(about.Link()->openExternalLinks());
  EXPECT_TRUE(about.Link()->text().contains(QString::fromLatin1(app::TAboutBox::kWebAddress)));

  app::TConfirmBox confirm(QStringLiteral("Delete 3 pictures?"), &Window());
  EXPECT_EQ(confirm.windowTitle(), QStringLiteral("Confirm!"));
  QStringList texts;
  for (QLabel* l : confirm.findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Confirm!")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Delete 3 pictures?")));
}

TEST_F(SmallDialogsTest, TheServersListAddsEditsMovesAndRemovesServers) {
  auto& p = Start();
  app::TAccountPage& page = p.Window().Account();
  app::TServerList& list = *page.Servers();
  TConfiguration& cfg = *Core().config;
  ASSERT_EQ(list.Tree()->topLevelItemCount(), 1);
  // With only server 1, which is the account itself, Remove is disabled.
  EXPECT_FALSE(list.RemoveButton()->isEnabled());  // server 1 is the account
  // The dialog answered as a user would: the fields filled, then OK; a
  // record the core refuses keeps the dialog open with the reason.
  struct TEntry {
    QString name, host;
    int port, connections, level;
  };
  TEntry next{};
  QString problem;
  // SetAsk replaces the interactive run of the server dialog: the callback fills the fields and
  // presses OK, and a record the core refuses leaves the dialog unaccepted with its reason, which
  // is copied into problem.
  list.SetAsk([&](app::TServerDialog& d) {
    d.NameEdit()->setText(next.name);
    d.HostEdit()->setText(next.host);
    d.PortSpin()->setValue(next.port);
    d.ConnectionsSpin()->setValue(next.connections);
    // The level box is only set while it is enabled.
    if (d.LevelSpin()->isEnabled()) d.LevelSpin()->setValue(next.level);
    d.PasswordEdit()->setText(QStringLiteral("pw-") + next.name);
    d.accept();
    problem = d.Problem()->isVisible() || !d.Problem()->text().isEmpty() ? d.Problem()->text() : QString();
    return d.result() == QDialog::Accepted;
  });
  // An empty host is refused with "needs a host" and nothing is added.
  next = {QStringLiteral("fill"), QString(), 0, 2, 1};
  list.AddServer();
  EXPECT_NE(problem.indexOf(QStringLiteral("needs a host")), -1) << app::ToBytes(problem);
  EXPECT_EQ(cfg.AllServers().size(), 1U);
  next = {QStringLiteral("fill"), QStringLiteral("fill.example"), 563, 2, 1};
  list.AddServer();
  next = {QStringLiteral("block"), QStringLiteral("block.example"), 0, 1, 2};
  list.AddServer();
  // "FILL" matches "fill" regardless of case, so it is refused as existing already; three servers
  // remain: the account, fill and block.
  next = {QStringLiteral("FILL"), QStringLiteral("x.example"), 0, 1, 1};
  list.AddServer();
  EXPECT_NE(problem.indexOf(QStringLiteral("exists already")), -1) << app::ToBytes(problem);
  ASSERT_EQ(list.Tree()->topLevelItemCount(), 3);
  // Column 2 shows host:port when a port is given; block, with port 0, keeps the bare host.
  EXPECT_EQ(list.Tree()->topLevelItem(1)->text(2), QStringLiteral("fill.example:563"));
  // "block" moves up before "fill"; server 1 cannot move.
  list.Tree()->setCurrentItem(list.Tree()->topLevelItem(2));
  EXPECT_TRUE(list.UpButton()->isEnabled());
  // -1 moves the selected server up one place, and its stored password moves with it.
  list.MoveServer(-1);
  auto all = cfg.AllServers();
  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all[1].name, "block");
  EXPECT_EQ(all[2].name, "fill");
  EXPECT_EQ(all[2].password, "pw-fill");
  // The snapshot changes in the same call, with no save or reload in between.
  EXPECT_EQ(cfg.Snapshot()->servers.size(), 3U);  // the workers see it at once
  list.Tree()->setCurrentItem(list.Tree()->topLevelItem(1));
  // Index 1 cannot go up, because that would put it in place of server 1.
  EXPECT_FALSE(list.UpButton()->isEnabled());
  // Editing server 1 changes the account the page shows.
  list.Tree()->setCurrentItem(list.Tree()->topLevelItem(0));
  next = {QStringLiteral("main"), QStringLiteral("main.example"), 119, 3, 0};
  // Editing server 1 rewrites the account: the page shows host:port and the configuration takes
  // the host and, from the connections box, numThreads.
  list.EditServer();
  EXPECT_EQ(page.ServerEdit()->text(), QStringLiteral("main.example:119"));
  EXPECT_EQ(cfg.hostname, "main.example:119");
  EXPECT_EQ(cfg.numThreads, 3);
  // Removing asks first.
  list.Tree()->setCurrentItem(list.Tree()->topLevelItem(2));
  // The removal question is answered Yes, so the removal goes through.
  AnswerNextBox(QMessageBox::Yes);
  list.RemoveServer();
  all = cfg.AllServers();
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[1].name, "block");
  // What was saved is what a second start reads.
  ASSERT_TRUE(p.Env().saver->Flush());
  // A second configuration built on the same store and secret store reads back two servers, with
  // the password taken from the secret store.
  TConfiguration again(p.Env().store, cfg.programDir, cfg.Secrets());
  again.SetRegKey(cfg.regKey);
  again.Load();
  ASSERT_EQ(again.AllServers().size(), 2U);
  EXPECT_EQ(again.AllServers()[1].HostSpec(), "block.example");
  EXPECT_EQ(again.AllServers()[1].level, 2);
  EXPECT_EQ(again.AllServers()[1].password, "pw-block");
}

}  // namespace
}  // namespace quillet::test
