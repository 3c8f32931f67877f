// The chooser's "More Filters..." dialog on real widgets: its rules change
// the chooser's rows and counts, the size fields follow each other, and the
// blacklist edited in it is in "blacklist.txt" after a restart.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/filter_dialogs.h"
#include "app/header_models.h"
#include "common/configuration.h"
#include "gui/gui_fixture.h"
#include "queue/blacklist.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet::test {
namespace {

using app::TBlacklistItemDialog;
using app::TFiltersDialog;
using app::TMainWindow;

// Fills the item dialog and presses Ok.
void AnswerItem(const QString& text, int scope) {
  // The handler is registered before the click that opens the item dialog, because that dialog
  // runs modally inside the click. The scope number chooses one of the dialog's radio buttons.
  OnNextModal<TBlacklistItemDialog>([text, scope](TBlacklistItemDialog* d) {
    d->TextField()->setText(text);
    d->ScopeButton(scope)->setChecked(true);
    d->accept();
  });
}

// Builds one "text|scope" string per row from the first two columns, in the table's order.
QStringList Rows(const QTableWidget* t) {
  QStringList out;
  for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, 0)->text() + "|" + t->item(r, 1)->text();
  return out;
}

// The selection is cleared first, so only rows whose first column equals the text end up selected.
void SelectRow(QTableWidget* t, const QString& text) {
  t->clearSelection();
  for (int r = 0; r < t->rowCount(); ++r)
    if (t->item(r, 0)->text() == text) t->selectRow(r);
}

class FilterDialogTest : public TGuiSandbox {
 protected:
  // Four complete two-part files of 2000, 2002, 2004 and 2006 bytes by
  // poster0..poster3, and the incomplete "broken.zip" (500 bytes).
  void Fill(const std::string& name) {
    // Articles start at 1000. File f has two parts of 1000+f bytes, so its size is 2000+2f: 2000,
    // 2002, 2004 and 2006.
    TNewsGroup* g = Core().groups->AddGroup(name);
    int64_t article = 1000;
    for (int f = 0; f < 4; ++f) {
      for (int part = 1; part <= 2; ++part) {
        const std::string number = std::to_string(article++);
        g->Headers().AddOverviewLine(number + "\tfile" + std::to_string(100 + f) + ".rar (" +
                                     std::to_string(part) + "/2)\tposter" + std::to_string(f) +
                                     "\t11 Dec 2012 23:40:12 GMT\t<m" + number + "@x>\t\t" +
                                     std::to_string(1000 + f));
      }
    }
    // Only part 1 of 3 is posted, which makes broken.zip the incomplete record, article 1008.
    g->Headers().AddOverviewLine(std::to_string(article) +
                                 "\tbroken.zip (1/3)\tposter9\t11 Dec 2012 23:40:12 GMT\t<b@x>\t\t500");
    TMainWindow& w = Window();
    ASSERT_TRUE(
        WaitUntil([&] { return w.Chooser().GroupBox()->findText(QString::fromStdString(name)) >= 0; }));
    // Selecting the group fills the chooser with the four .rar files and broken.zip.
    w.Chooser().GroupBox()->setCurrentIndex(w.Chooser().GroupBox()->findText(QString::fromStdString(name)));
    ASSERT_EQ(w.Chooser().Model()->rowCount(), 5);
  }
  QStringList Subjects() {
    QStringList out;
    const auto* m = Window().Chooser().Model();
    // Column 2 holds the subject without its part counter, e.g. "file100.rar".
    for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 2).data().toString();
    return out;
  }
  // Opens the dialog from the chooser's button; edit runs on it, then Ok.
  void Filters(const std::function<void(TFiltersDialog*)>& edit, bool ok = true) {
    // The edit runs while the dialog is open and modal. Ok applies the rules to the chooser, and
    // Cancel drops them.
    OnNextModal<TFiltersDialog>([edit, ok](TFiltersDialog* d) {
      edit(d);
      if (ok)
        d->accept();
      else
        d->reject();
    });
    QPushButton* more = nullptr;
    for (QPushButton* b : Window().Chooser().findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("More Filters...")) more = b;
    ASSERT_NE(more, nullptr);
    ASSERT_TRUE(more->isEnabled());
    // The handler must already be armed, since this click returns only after the dialog has
    // closed.
    more->click();
  }
};

TEST_F(FilterDialogTest, EachRuleChangesTheChoosersRowsAndCounts) {
  Start();
  Fill("alt.binaries.filters");
  const QStringList all = {"file100.rar", "file101.rar", "file102.rar", "file103.rar", "broken.zip"};
  ASSERT_EQ(Subjects(), all);
  // Each step adds to the rules of the steps before it.
  struct TStep {
    const char* what;
    std::function<void(TFiltersDialog*)> edit;
    QStringList shown;
    // Matches the chooser's count label: the total number of records and how many of them the
    // rules hide.
    const char* counts;
  } steps[] = {
      {"hide incomplete",
       [](TFiltersDialog* d) { d->HideIncomplete()->setChecked(true); },
       {"file100.rar", "file101.rar", "file102.rar", "file103.rar"},
       "[5 total; 1 filtered]"},
      {"minimum size 2003 bytes",
       [](TFiltersDialog* d) {
         // A minimum of 2003 bytes keeps file102 (2004) and file103 (2006). With broken.zip
         // already hidden, 3 of 5 are filtered.
         d->SizeEnabled(TFiltersDialog::kMin)->setChecked(true);
         QLineEdit* bytes = d->SizeField(TFiltersDialog::kMin, TFiltersDialog::kBytes);
         bytes->clear();
         QTest::keyClicks(bytes, "2003");
       },
       {"file102.rar", "file103.rar"},
       "[5 total; 3 filtered]"},
      {"blacklisted author",
       [](TFiltersDialog* d) {
         d->BlacklistEnabled()->setChecked(true);
         // Author entries match case-insensitively. "POSTER3" hides poster3's file103 and is
         // stored as "poster3", the text SelectRow looks for in the next step.
         AnswerItem("POSTER3", kScopeAuthor);
         d->NewButton()->click();
       },
       {"file102.rar"},
       "[5 total; 4 filtered]"},
      {"size rule off, author entry deleted",
       [](TFiltersDialog* d) {
         // Dropping both rules leaves only hide-incomplete active, which brings the count back to
         // 1 filtered.
         d->SizeEnabled(TFiltersDialog::kMin)->setChecked(false);
         SelectRow(d->BlackList(), "poster3");
         d->DeleteButton()->click();
       },
       {"file100.rar", "file101.rar", "file102.rar", "file103.rar"},
       "[5 total; 1 filtered]"},
      {"hidden extension by its box",
       [](TFiltersDialog* d) {
         d->HideIncomplete()->setChecked(false);
         // Ticking the rar box hides all four files, and with hide-incomplete off broken.zip shows
         // again.
         d->ExtensionBox("rar")->setChecked(true);
       },
       {"broken.zip"},
       "[5 total; 4 filtered]"},
      {"group switch and custom text",
       [](TFiltersDialog* d) {
         d->ExtensionBox("rar")->setChecked(false);
         d->CustomEnabled()->setChecked(true);
         // Despite the spaces, dots and capitals, the custom text names rar, so the .rar files
         // stay hidden with their box unticked; the next step checks that img was blacklisted too.
         d->CustomText()->setText(" .RAR,iso, .img");
       },
       {"broken.zip"},
       "[5 total; 4 filtered]"},
      {"custom text cut down, the Archive group ticked",
       [this](TFiltersDialog* d) {
         EXPECT_TRUE(Core().config->IsExtBlacklisted("img"));
         d->CustomText()->setText("iso");
         // The Archive switch ticks and locks the zip box, so broken.zip goes as well and every
         // row is filtered.
         d->GroupSwitch("Archive")->setChecked(true);
         EXPECT_FALSE(d->ExtensionBox("zip")->isEnabled());
         EXPECT_TRUE(d->ExtensionBox("zip")->isChecked());
       },
       {},
       "[5 total; 5 filtered]"},
      {"everything off",
       [](TFiltersDialog* d) {
         // Unticking the group frees the zip box, and the rar box is still off, so with only "iso"
         // left in the custom text nothing listed is hidden.
         d->GroupSwitch("Archive")->setChecked(false);
         EXPECT_TRUE(d->ExtensionBox("zip")->isEnabled());
         EXPECT_FALSE(d->ExtensionBox("rar")->isChecked());
       },
       all, "[5 total; 0 filtered]"},
  };
  // Each step opens the dialog and closes it with Ok, so each check is of rules applied by Ok.
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.what);
    Filters(step.edit);
    EXPECT_EQ(Subjects(), step.shown);
    EXPECT_EQ(Window().Chooser().Counts()->text(), QString::fromLatin1(step.counts));
  }
  TConfiguration& cfg = *Core().config;
  EXPECT_TRUE(cfg.IsExtBlacklisted("iso"));
  EXPECT_FALSE(cfg.IsExtBlacklisted("rar"));
  // Named by the custom text once and no longer: shown again.
  EXPECT_FALSE(cfg.IsExtBlacklisted("img"));
  // The custom text is stored as it was last entered.
  EXPECT_EQ(cfg.extBlackCustom, "iso");
}

TEST_F(FilterDialogTest, SizeFieldsFollowEachOtherAndApplyAtOnce) {
  Start();
  // The dialog is built directly rather than run modally, so its fields can be typed into and
  // checked while it stays open.
  TFiltersDialog d(program_->Env(), &Window().Chooser().Session(), &Window());
  d.show();
  d.SizeEnabled(TFiltersDialog::kMax)->setChecked(true);
  // Typing in one unit rewrites the other two by whole division. 3 MB = 3145728 bytes = 3072 KB,
  // and 1 KB = 1024 bytes shows as 0 MB. Byte counts above 2000000000 are clamped there, which
  // gives 1953125 KB and 1907 MB.
  struct TCase {
    TFiltersDialog::TUnit unit;
    const char* typed;
    const char* bytes;
    const char* kilobytes;
    const char* megabytes;
  } cases[] = {
      {TFiltersDialog::kMegabytes, "3", "3145728", "3072", "3"},
      {TFiltersDialog::kMegabytes, "5000", "2000000000", "1953125", "5000"},
      {TFiltersDialog::kKilobytes, "1", "1024", "1", "0"},
      {TFiltersDialog::kBytes, "99999999999", "2000000000", "1953125", "1907"},
      {TFiltersDialog::kBytes, "", "0", "0", "0"},
  };
  // Only the two units not typed into are compared; the typed field keeps its own text.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.typed);
    QLineEdit* field = d.SizeField(TFiltersDialog::kMax, c.unit);
    // Typed over the whole text, as a user does.
    field->selectAll();
    // The empty case is a Delete over the selection, which leaves the field blank and the limit at
    // 0.
    if (*c.typed != '\0')
      QTest::keyClicks(field, c.typed);
    else
      QTest::keyClick(field, Qt::Key_Delete);
    // The typed field is cut at its maxLength, so the overlong byte count shows truncated.
    EXPECT_EQ(field->text(), QString::fromLatin1(c.typed).left(field->maxLength()));
    const char* expected[] = {c.bytes, c.kilobytes, c.megabytes};
    for (int u = 0; u < 3; ++u) {
      if (u == c.unit) continue;
      EXPECT_EQ(d.SizeField(TFiltersDialog::kMax, static_cast<TFiltersDialog::TUnit>(u))->text(),
                QString::fromLatin1(expected[u]));
    }
    // The configured limit follows each keystroke, without waiting for Ok.
    EXPECT_EQ(Core().config->chooserMaxSize, std::stoll(c.bytes));
  }
  // Not a digit: nothing typed.
  QLineEdit* bytes = d.SizeField(TFiltersDialog::kMax, TFiltersDialog::kBytes);
  bytes->selectAll();
  // Keys other than digits are refused, so only the 7 is entered.
  QTest::keyClicks(bytes, "-7x");
  EXPECT_EQ(bytes->text(), QStringLiteral("7"));
  // The limits and their switches stay when the dialog is cancelled.
  d.reject();
  // Cancel keeps the limit and its switch as typed: the maximum is on at 7 bytes.
  EXPECT_EQ(Core().config->chooserMaxSizeEnable, 1);
  EXPECT_EQ(Core().config->chooserMaxSize, 7);
}

TEST_F(FilterDialogTest, BlacklistEditedInTheDialogIsInTheFileAfterARestart) {
  Start();
  const std::string path = Core().blacklist->Path();
  Filters([](TFiltersDialog* d) {
    d->BlacklistEnabled()->setChecked(true);
    // Edit without a selection, and Ok on an empty text, are refused.
    QString text;
    // Edit with nothing selected shows an Ok box with this message instead of the item dialog.
    AnswerNextBox(QMessageBox::Ok, &text);
    d->EditButton()->click();
    EXPECT_EQ(text, QStringLiteral("Please select an item in the list"));
    OnNextModal<TBlacklistItemDialog>([](TBlacklistItemDialog* item) {
      QString error;
      // Accepting with an empty text field raises an error box and keeps the item dialog open. The
      // dialog is then cancelled, so nothing is added.
      AnswerNextBox(QMessageBox::Ok, &error);
      item->accept();
      EXPECT_EQ(error, QStringLiteral("Please fill in the text string field"));
      EXPECT_TRUE(item->isVisible());
      item->reject();
    });
    d->NewButton()->click();
    EXPECT_EQ(d->BlackList()->rowCount(), 0);

    // Scope 0 is Any Header, 1 is Author and 2 is Subject, as Rows shows. Texts are stored
    // lower-cased, and the table is sorted by text.
    AnswerItem("Joe", 0);
    d->NewButton()->click();
    AnswerItem("spam*", 2);
    d->NewButton()->click();
    AnswerItem("bob", 1);
    d->NewButton()->click();
    AnswerItem("x?z", 0);
    d->NewButton()->click();
    EXPECT_EQ(Rows(d->BlackList()),
              QStringList({"bob|Author", "joe|Any Header", "spam*|Subject", "x?z|Any Header"}));
    // Edit: the first selected row, its text and scope replaced.
    SelectRow(d->BlackList(), "bob");
    // Edit opens the item dialog filled with the selected row's text and scope.
    OnNextModal<TBlacklistItemDialog>([](TBlacklistItemDialog* item) {
      EXPECT_EQ(item->TextField()->text(), QStringLiteral("bob"));
      EXPECT_TRUE(item->ScopeButton(1)->isChecked());
      item->TextField()->setText("bobby");
      item->ScopeButton(2)->setChecked(true);
      item->accept();
    });
    d->EditButton()->click();
    SelectRow(d->BlackList(), "joe");
    d->DeleteButton()->click();
    EXPECT_EQ(Rows(d->BlackList()), QStringList({"bobby|Subject", "spam*|Subject", "x?z|Any Header"}));
  });
  // Ok writes the list out, so nothing is left marked modified when the program closes.
  EXPECT_FALSE(Core().blacklist->Modified());
  Close();

  std::ifstream in(path, std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  // Each entry is one line holding its scope, two -1 fields and the text, ending in CRLF, in the
  // table's sorted order.
  EXPECT_EQ(file.str(), "1\r\n1\r\n2\t-1\t-1\tbobby\r\n2\t-1\t-1\tspam*\r\n0\t-1\t-1\tx?z\r\n");

  Start();
  TBlackListManager& b = *Core().blacklist;
  EXPECT_TRUE(b.Enabled());
  ASSERT_EQ(b.Count(), 3);
  // "spam*" is a wildcard, matched against the subject regardless of case.
  EXPECT_TRUE(b.Match(kScopeSubject, "Spam and eggs"));
  // bobby became a Subject entry, so it no longer matches an author.
  EXPECT_FALSE(b.Match(kScopeAuthor, "bobby"));
  // x?z is an Any Header entry, so it matches an author, with "?" taking the y and case ignored.
  EXPECT_TRUE(b.Match(kScopeAuthor, "XyZ"));
  // The dialog shows what was stored; disabling greys the list.
  TFiltersDialog d(program_->Env(), &Window().Chooser().Session(), &Window());
  EXPECT_TRUE(d.BlacklistEnabled()->isChecked());
  EXPECT_EQ(d.BlackList()->rowCount(), 3);
  // Unticking the switch greys the list and New, and turns the manager off at once, before any Ok.
  d.BlacklistEnabled()->setChecked(false);
  EXPECT_FALSE(d.BlackList()->isEnabled());
  EXPECT_FALSE(d.NewButton()->isEnabled());
  EXPECT_FALSE(b.Enabled());
  d.reject();
}

}  // namespace
}  // namespace quillet::test
