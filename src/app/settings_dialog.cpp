/*
 * Builds the settings dialog: a column of links grouped by heading on the left, and a stack with
 * one page per setting area on the right. BuildPages creates every page and names many controls
 * after their setting, so Fill, Apply and Control can find them with findChild. Fill copies the
 * configuration into the controls once at construction; Ok runs Apply, which sends every value to
 * the configuration in one SetMany call and closes the dialog only when all are accepted. The
 * Servers page is the exception: its changes are stored at once through StoreServerList, and its
 * connection tester gets its reports through OnConnTestResult.
 */
#include "app/settings_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/account_page.h"
#include "app/chooser_page.h"
#include "app/groups_page.h"
#include "app/main_window.h"
#include "app/message_port.h"
#include "app/queue_pages.h"
#include "app/queue_views.h"
#include "app/server_dialog.h"
#include "app/skins.h"
#include "app/small_dialogs.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/settings_saver.h"
#include "queue/header_queue.h"

namespace quillet::app {

namespace {

// A picture that clicks its radio button.
class TClickPicture final : public QLabel {
 public:
  // Clicking the picture is forwarded as a click on the target button, so a skin can be chosen by
  // its preview.
  TClickPicture(QAbstractButton* target, QWidget* parent) : QLabel(parent), target_(target) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Only the left button counts; other buttons do nothing.
    if (event->button() == Qt::LeftButton) target_->click();
  }

 private:
  QAbstractButton* target_;
};

// Explanation text under a control, indented 22 pixels so it lines up under the control's caption.
QLabel* Explain(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setIndent(22);
  // Softer than the captions, still readable.
  QPalette pal = l->palette();
  QColor soft = pal.color(QPalette::WindowText);
  // The window text color at 72% opacity.
  soft.setAlphaF(0.72f);
  pal.setColor(QPalette::WindowText, soft);
  l->setPalette(pal);
  return l;
}

// One heading of the link column and its links, each a caption with its page number.
struct TLinkGroup {
  const char* title;
  std::vector<std::pair<const char*, int>> links;
};

// Built once as a static; the order here is the order of headings and links in the link column.
const std::vector<TLinkGroup>& LinkGroups() {
  using D = TSettingsDialog;
  static const std::vector<TLinkGroup> groups = {
      {"Download Settings",
       {{"Download Directory", D::kPageDownloadDir},
        {"Classification", D::kPageClassification},
        {"Post-processing", D::kPagePostProcessing}}},
      {"User Interface", {{"Lists / Queues", D::kPageLists}, {"Misc", D::kPageMisc}, {"Skin", D::kPageSkin}}},
      {"Article & Header Retrieval",
       {{"Servers", D::kPageServers},
        {"Threads / Parallelism", D::kPageThreads},
        {"Header Limits", D::kPageHeaderLimits}}},
      {"Advanced",
       {{"Debugging Options", D::kPageDebugging},
        {"Incomplete Files", D::kPageIncomplete},
        {"Privacy and Cleanup", D::kPagePrivacy},
        {"Program Directories", D::kPageProgramDirs},
        {"Timeouts and Retries", D::kPageTimeouts}}},
  };
  return groups;
}

// The privacy rows: caption, the setting, the history it clears.
struct TPrivacyRow {
  const char* caption;
  const char* setting;
  TConfiguration::TPrivacyItem item;
};
// Each row's index is also the index CleanUp receives from its button.
constexpr TPrivacyRow kPrivacyRows[] = {
    {"Article chooser search box history", "privChooser", TConfiguration::TPrivacyItem::kChooserSearch},
    {"Message composer \"from\" line", "privFrom", TConfiguration::TPrivacyItem::kFrom},
    {"Message composer \"subject\" line", "privSubject", TConfiguration::TPrivacyItem::kSubject},
    {"Add newsgroup dialog search history", "privAddGroup", TConfiguration::TPrivacyItem::kAddGroupSearch},
    {"Multi-newsgroup search history", "privGlobalSearch", TConfiguration::TPrivacyItem::kGlobalSearch},
    {"Downloaded article/file history", "privHistory", TConfiguration::TPrivacyItem::kHistory},
};

// The check boxes, by page: caption and setting.
struct TCheckRow {
  int page;
  const char* caption;
  const char* setting;
};
// Each check box lands on the page named in its row, in the order listed here.
constexpr TCheckRow kChecks[] = {
    {TSettingsDialog::kPageDebugging, "Save a debug log (.debug file) for each downloaded file",
     "savedebuglog"},
    {TSettingsDialog::kPageMisc, "Main window size", "savemainsize"},
    {TSettingsDialog::kPageMisc, "Main window position", "savemainpos"},
    {TSettingsDialog::kPageMisc, "Send files to recycle bin when delete command used", "recycle"},
    {TSettingsDialog::kPageIncomplete, "Pop up a warning Dialog when incomplete files are added to the Queue",
     "warnIncomplete"},
    {TSettingsDialog::kPageIncomplete, "Delete incomplete files if they are downloaded", "deleteIncomplete"},
    {TSettingsDialog::kPagePostProcessing,
     "Post-process downloaded sets (verify and repair with par2, rename, join, unpack)", "postProcess"},
    {TSettingsDialog::kPagePostProcessing, "Unpack archives (RAR, 7z, zip)", "postUnpack"},
    {TSettingsDialog::kPagePostProcessing,
     "Delete the archives and par2 files after a set was repaired and unpacked", "postDeleteAfter"},
    {TSettingsDialog::kPagePostProcessing,
     "Answer media managers (Sonarr, Radarr) over the API while the program runs (from the next start)",
     "desktopApi"},
};

// A check box whose setting this build knows.
bool Known(const TCheckRow& c) {
  // Fill and Apply skip any row whose setting FindSetting does not find.
  return TConfiguration::FindSetting(c.setting) != nullptr;
}

int IntSetting(const TConfiguration& cfg, const char* name) {
  // Reads the setting's value through its int member pointer in the configuration.
  return cfg.*(TConfiguration::FindSetting(name)->intField);
}

}  // namespace

TSettingsDialog::TSettingsDialog(const TAppEnv& env, TTargets targets, int page, QWidget* parent)
    : QDialog(parent), env_(env), targets_(std::move(targets)) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* outer = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  outer->addLayout(body, 1);

  auto* linkColumn = new QWidget(this);
  linkColumn->setObjectName(QStringLiteral("settingsLinks"));
  auto* links = new QVBoxLayout(linkColumn);
  links->setSpacing(1);
  // One link slot per page, indexed by page number minus 1; a page that is not available keeps a
  // null slot.
  links_.assign(kPageCount, nullptr);
  for (const TLinkGroup& g : LinkGroups()) {
    auto* heading = new QLabel(QString::fromLatin1(g.title), linkColumn);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    // No spacing above the first heading, 8 pixels above each later one.
    links->addSpacing(links->count() == 0 ? 0 : 8);
    links->addWidget(heading);
    for (const auto& [caption, number] : g.links) {
      // An unavailable page gets no link, so it can only be reached if some other code shows it.
      if (!PageAvailable(number)) continue;
      auto* link = new QPushButton(QString::fromLatin1(caption), linkColumn);
      link->setFlat(true);
      link->setCursor(Qt::PointingHandCursor);
      const int target = number;
      connect(link, &QPushButton::clicked, this, [this, target] { ShowPage(target); });
      links->addWidget(link);
      links_[static_cast<size_t>(number - 1)] = link;
    }
  }
  links->addStretch(1);
  linkColumn->setFixedWidth(200);
  body->addWidget(linkColumn);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  body->addWidget(line);
  stack_ = new QStackedWidget(this);
  body->addWidget(stack_, 1);
  pages_.assign(kPageCount, nullptr);
  // BuildPages needs links_ and pages_ sized first, since AddPage and the link loop write into
  // them by index.
  BuildPages();

  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
  ok_->setDefault(true);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  // Ok closes the dialog only when Apply accepts every value; otherwise it stays open with the
  // message shown.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Apply()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  outer->addWidget(buttons);

  // Fill must run after BuildPages, because it looks up the controls BuildPages created.
  Fill();
  // A page number outside 1..kPageCount opens page 1.
  ShowPage(page >= 1 && page <= kPageCount ? page : 1);
  // The size is fixed, at least 720 by 460, so switching pages never resizes the dialog.
  setFixedSize(sizeHint().expandedTo(QSize(720, 460)));
}

void TSettingsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Link blue on a light look, a light blue on a dark one (the look's
  // style sheet has set the dialog's palette by now).
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  const QString sheet = QStringLiteral(
                            "QPushButton { text-align: left; padding: 2px 4px 2px 14px; border: 0;"
                            " background: transparent; color: %1; }"
                            "QPushButton:hover { text-decoration: underline; }")
                            .arg(dark ? QStringLiteral("#8ab4f8") : QStringLiteral("#1a4f9c"));
  // Only the links get this sheet; slots of unavailable pages are null and skipped.
  for (QAbstractButton* link : links_)
    if (link != nullptr) link->setStyleSheet(sheet);
}

QWidget* TSettingsDialog::AddPage(int page, const QString& title) {
  auto* w = new QWidget(stack_);
  auto* layout = new QVBoxLayout(w);
  auto* heading = new QLabel(title, w);
  QFont f = heading->font();
  f.setBold(true);
  // The page heading is 1.3 times the normal font size.
  f.setPointSizeF(f.pointSizeF() * 1.3);
  heading->setFont(f);
  layout->addWidget(heading);
  auto* rule = new QFrame(w);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  layout->addWidget(rule);
  // Registers the page by number so ShowPage can find it; a number not registered here stays null
  // and ShowPage ignores it.
  pages_[static_cast<size_t>(page - 1)] = w;
  stack_->addWidget(w);
  return w;
}

void TSettingsDialog::BuildPages() {
  auto layoutOf = [](QWidget* w) { return static_cast<QVBoxLayout*>(w->layout()); };
  // Adds a caption, an edit and a Browse button; the new edit is returned through *edit. The edit
  // is named after the setting and limited to the configuration's text length.
  auto folderRow = [this](QWidget* page, const QString& caption, const char* name, QLineEdit** edit) {
    auto* l = static_cast<QVBoxLayout*>(page->layout());
    l->addWidget(new QLabel(caption, page));
    auto* row = new QHBoxLayout;
    *edit = new QLineEdit(page);
    (*edit)->setObjectName(QString::fromLatin1(name));
    (*edit)->setMaxLength(static_cast<int>(TConfiguration::kMaxText));
    auto* browse = new QPushButton(QStringLiteral("Browse"), page);
    QLineEdit* target = *edit;
    // The lambda captures the edit itself, so each Browse button fills its own field.
    connect(browse, &QPushButton::clicked, this, [this, target] { BrowseInto(target); });
    row->addWidget(*edit, 1);
    row->addWidget(browse);
    l->addLayout(row);
  };

  // 1: download directory.
  {
    QWidget* p = AddPage(kPageDownloadDir, QStringLiteral("Download Directory"));
    layoutOf(p)->addWidget(Explain(
        QStringLiteral("Decoded files are saved in this folder (in sub-folders when classification is on). "
                       "A folder that does not exist yet is created, with the folders above it."),
        p));
    folderRow(p, QStringLiteral("Download Directory:"), "downloadDir", &downloadDir_);
    layoutOf(p)->addStretch(1);
  }
  // 2: classification.
  {
    QWidget* p = AddPage(kPageClassification, QStringLiteral("Classification"));
    classify_ = new QButtonGroup(this);
    const struct {
      const char* caption;
      int mode;
      const char* explain;
    } choices[] = {
        {"One Big Directory", 0, "Every file goes straight into the download directory."},
        {"Classify by newsgroup name [Full newsgroup name]", 2,
         "A sub-folder per newsgroup, named after the whole group, e.g. \"alt.binaries.pictures\"."},
        {"Classify by newsgroup name [Shortened]", 1,
         "A sub-folder per newsgroup with a shortened name, e.g. \"pictures\" for alt.binaries.pictures."},
    };
    for (const auto& c : choices) {
      auto* radio = new QRadioButton(QString::fromLatin1(c.caption), p);
      // The radio's button id is the mode value, so checkedId() gives the mode directly; the order
      // on screen (0, 2, 1) differs from the numbers.
      radio->setObjectName(QStringLiteral("classify%1").arg(c.mode));
      classify_->addButton(radio, c.mode);
      layoutOf(p)->addWidget(radio);
      layoutOf(p)->addWidget(Explain(QString::fromLatin1(c.explain), p));
    }
    layoutOf(p)->addStretch(1);
  }
  // 3: threads.
  {
    QWidget* p = AddPage(kPageThreads, QStringLiteral("Threads / Parallelism"));
    layoutOf(p)->addWidget(new QLabel(QStringLiteral("Number of simultaneous threads:"), p));
    threads_ = new QComboBox(p);
    threads_->setObjectName(QStringLiteral("numthreads"));
    threads_->addItems({QStringLiteral("1 Thread (best compatibility)"),
                        QStringLiteral("2 Threads (default)"), QStringLiteral("3 Threads"),
                        QStringLiteral("4 Threads"),
                        QStringLiteral("5 Threads (recommended for best performance)")});
    // The list has 10 entries, and the index is the thread count minus 1.
    for (int i = 6; i <= 10; ++i) threads_->addItem(QStringLiteral("%1 Threads").arg(i));
    layoutOf(p)->addWidget(threads_);
    layoutOf(p)->addWidget(Explain(
        QStringLiteral("Each thread is one connection to the news server. Use no more than your provider "
                       "allows."),
        p));
    layoutOf(p)->addSpacing(10);
    layoutOf(p)->addWidget(new QLabel(
        QStringLiteral("Maximum number of 'posting' threads: (for posting files to newsgroups)"), p));
    postThreads_ = new QComboBox(p);
    postThreads_->setObjectName(QStringLiteral("numpostthreads"));
    postThreads_->addItems(
        {QStringLiteral("1 Thread (recommended value, least performance impact on other tasks)"),
         QStringLiteral("2 Threads "), QStringLiteral("3 Threads"), QStringLiteral("4 Threads"),
         QStringLiteral("5 Threads (best upload performance)")});
    layoutOf(p)->addWidget(postThreads_);
    layoutOf(p)->addWidget(
        Explain(QStringLiteral("Posting threads are never more than the download threads."), p));
    layoutOf(p)->addStretch(1);
    // Either drop-down changing re-checks that posting threads stay within the download threads.
    connect(threads_, &QComboBox::currentIndexChanged, this, [this] { ThreadsChanged(); });
    connect(postThreads_, &QComboBox::currentIndexChanged, this, [this] { ThreadsChanged(); });
  }
  // 5: timeouts and retries.
  {
    QWidget* p = AddPage(kPageTimeouts, QStringLiteral("Timeouts and Retries"));
    auto* grid = new QGridLayout;
    const struct {
      const char* caption;
      const char* setting;
      QSpinBox** spin;
      const char* explain;
    } rows[] = {
        {"Generic retry count", "retrycount", &retry_, "How often a failed article is tried again."},
        {"Connect retry count", "connectretrycount", &connectRetry_,
         "How often a connection that failed is tried again."},
        {"Delay: (seconds)", "connectdelay", &connectDelay_, "The wait before a connection is tried again."},
    };
    int r = 0;
    for (const auto& row : rows) {
      // Each spin box takes its range and tooltip from the setting's own limits, so the box cannot
      // hold a value the setting's range excludes.
      const TConfiguration::TSettingInfo* s = TConfiguration::FindSetting(row.setting);
      auto* spin = new QSpinBox(p);
      spin->setObjectName(QString::fromLatin1(row.setting));
      spin->setRange(static_cast<int>(s->min), static_cast<int>(s->max));
      spin->setToolTip(QStringLiteral("%1 to %2").arg(s->min).arg(s->max));
      *row.spin = spin;
      grid->addWidget(new QLabel(QString::fromLatin1(row.caption), p), r, 0);
      grid->addWidget(spin, r, 1);
      grid->addWidget(Explain(QString::fromLatin1(row.explain), p), r, 2);
      ++r;
    }
    grid->setColumnStretch(2, 1);
    layoutOf(p)->addLayout(grid);
    layoutOf(p)->addStretch(1);
  }
  // 6: program directories.
  {
    QWidget* p = AddPage(kPageProgramDirs, QStringLiteral("Program Directories"));
    folderRow(p, QStringLiteral("Group/Header Directory (Contains headers of newsgroups)"), "groupDir",
              &groupDir_);
    layoutOf(p)->addSpacing(8);
    folderRow(p, QStringLiteral("Work Directory (Contains messages while they're being downloaded)"),
              "workDir", &workDir_);
    layoutOf(p)->addWidget(Explain(
        QStringLiteral("Folders that do not exist yet are created, with the folders above them."), p));
    layoutOf(p)->addStretch(1);
  }
  // 8: lists and queues.
  {
    QWidget* p = AddPage(kPageLists, QStringLiteral("Lists / Queues"));
    layoutOf(p)->addWidget(Explain(
        QStringLiteral("Choose the columns' captions, widths, alignment and order. A ticked box keeps the "
                       "layout when the program ends."),
        p));
    const struct {
      const char* caption;
      const char* setting;
    } rows[] = {
        {"Configure Newsgroup List Fields", "savegrouplistcol"},
        {"Configure Article Chooser Fields", "savechoosercol"},
        {"Configure Queue Fields", "savequeuecol"},
    };
    auto* grid = new QGridLayout;
    int r = 0;
    for (const auto& row : rows) {
      auto* button = new QPushButton(QString::fromLatin1(row.caption), p);
      auto* save = new QCheckBox(QStringLiteral("Auto-save fields on program exit"), p);
      save->setObjectName(QString::fromLatin1(row.setting));
      // The row index is also the index into targets_.lists: groups, chooser, queue.
      const int list = r;
      // Without the matching list view the button is disabled; the click handler checks again
      // before customizing.
      button->setEnabled(targets_.lists[static_cast<size_t>(list)] != nullptr);
      connect(button, &QPushButton::clicked, this, [this, list] {
        if (QTableView* view = targets_.lists[static_cast<size_t>(list)]) CustomizeColumns(this, view);
      });
      customize_.push_back(button);
      grid->addWidget(button, r, 0);
      grid->addWidget(save, r, 1);
      ++r;
    }
    grid->setColumnStretch(2, 1);
    layoutOf(p)->addLayout(grid);
    layoutOf(p)->addStretch(1);
  }
  // 9: skin.
  {
    QWidget* p = AddPage(kPageSkin, QStringLiteral("Skin"));
    skins_ = new QButtonGroup(this);
    auto* grid = new QGridLayout;
    const char* captions[] = {"Standard Windows", "Dark Silver", "Bright Silver",
                              "XP Style",         "Steel",       "Colorful"};
    // Skin -1 is the first choice, so every index is shifted by 1: for button ids, captions and
    // grid cells. Three per row: skin -1 goes to cell 0 (row 0, column 0), skin 3 to cell 4 (row
    // 1, column 1).
    for (int skin = -1; skin < kSkinCount; ++skin) {
      auto* radio = new QRadioButton(QString::fromLatin1(captions[skin + 1]), p);
      radio->setObjectName(QStringLiteral("skin%1").arg(skin));
      skins_->addButton(radio, skin + 1);
      auto* picture = new TClickPicture(radio, p);
      picture->setPixmap(SkinPreview(skin));
      picture->setToolTip(QString::fromLatin1(captions[skin + 1]));
      skinPictures_.push_back(picture);
      const int cell = skin + 1;
      auto* box = new QVBoxLayout;
      box->addWidget(picture);
      box->addWidget(radio);
      grid->addLayout(box, cell / 3, cell % 3);
    }
    layoutOf(p)->addLayout(grid);
    layoutOf(p)->addStretch(1);
  }
  // 10: privacy and clean-up.
  {
    QWidget* p = AddPage(kPagePrivacy, QStringLiteral("Privacy and Cleanup"));
    layoutOf(p)->addWidget(Explain(
        QStringLiteral("A ticked box keeps that history between runs. \"Clean-up Now\" erases it at once."),
        p));
    auto* grid = new QGridLayout;
    int r = 0;
    for (const TPrivacyRow& row : kPrivacyRows) {
      auto* check = new QCheckBox(QString::fromLatin1(row.caption), p);
      check->setObjectName(QString::fromLatin1(row.setting));
      auto* button = new QPushButton(QStringLiteral("Clean-up Now"), p);
      const int index = r;
      // The index ties the button to its row in kPrivacyRows.
      connect(button, &QPushButton::clicked, this, [this, index] { CleanUp(index); });
      cleanUp_.push_back(button);
      grid->addWidget(check, r, 0);
      grid->addWidget(button, r, 1);
      ++r;
    }
    grid->setColumnStretch(0, 1);
    layoutOf(p)->addLayout(grid);
    layoutOf(p)->addStretch(1);
  }
  // 12: header limits.
  {
    QWidget* p = AddPage(kPageHeaderLimits, QStringLiteral("Header Limits"));
    layoutOf(p)->addWidget(
        Explain(QStringLiteral(
                    "Big groups hold millions of headers. With a limit, only the newest headers of a group "
                    "are kept."),
                p));
    auto* row = new QHBoxLayout;
    limitHeaders_ = new QCheckBox(QStringLiteral("Limit the number of headers per newsgroup to:"), p);
    limitHeaders_->setObjectName(QStringLiteral("enablelimitheaderspergroup"));
    headerLimit_ = new QLineEdit(p);
    headerLimit_->setObjectName(QStringLiteral("limitheaderspergroup"));
    headerLimit_->setMaximumWidth(120);
    row->addWidget(limitHeaders_);
    row->addWidget(headerLimit_);
    row->addWidget(new QLabel(QStringLiteral("headers"), p));
    row->addStretch(1);
    layoutOf(p)->addLayout(row);
    layoutOf(p)->addStretch(1);
    // The limit field follows the box while the dialog is open; Fill sets its first state.
    connect(limitHeaders_, &QCheckBox::toggled, headerLimit_, &QWidget::setEnabled);
  }
  // 14: servers (the account page's list; each change is taken at once).
  {
    QWidget* p = AddPage(kPageServers, QStringLiteral("Servers"));
    layoutOf(p)->addWidget(Explain(
        QStringLiteral("Server 1 is the account. Articles it has not got are asked of the other servers, "
                       "level by level (backup or \"fill\" servers). Changes here are saved at once."),
        p));
    // The list reads the servers straight from the configuration and stores each change at once;
    // ServersChanged is emitted only when the store succeeds.
    servers_ = new TServerList(
        [this] { return env_.core.config->AllServers(); },
        [this](const std::vector<TServerConfig>& all, std::string* why) {
          if (!StoreServerList(env_, all, why)) return false;
          emit ServersChanged();
          return true;
        },
        [this](int index) { tester_->Start(index); }, p);
    layoutOf(p)->addWidget(servers_, 2);
    layoutOf(p)->addWidget(new QLabel(QStringLiteral("Connection Test:"), p));
    tester_ = new TConnTester(env_, targets_.resultWindow, p);
    layoutOf(p)->addWidget(tester_, 1);
  }
  // The pages of check boxes only: 4, 7, 11, 13.
  for (int page : {kPageDebugging, kPageMisc, kPageIncomplete, kPagePostProcessing}) {
    if (!PageAvailable(page)) continue;
    // Indexed by the page number itself, so each title sits at its page's position and the other
    // entries stay empty.
    const char* titles[] = {"", "", "", "", "Debugging Options", "", "", "Misc", "", "", "", "Incomplete Files",
                            "", "Post-processing"};
    QWidget* p = AddPage(page, QString::fromLatin1(titles[page]));
    if (page == kPageMisc) layoutOf(p)->addWidget(new QLabel(QStringLiteral("Remember on exit:"), p));
    for (const TCheckRow& c : kChecks) {
      if (c.page != page) continue;
      // An extra gap sets the recycle box apart from the "Remember on exit" boxes above it.
      if (page == kPageMisc && std::string_view(c.setting) == "recycle") layoutOf(p)->addSpacing(10);
      auto* check = new QCheckBox(QString::fromLatin1(c.caption), p);
      check->setObjectName(QString::fromLatin1(c.setting));
      layoutOf(p)->addWidget(check);
    }
    if (page == kPageDebugging)
      layoutOf(p)->addWidget(Explain(
          QStringLiteral("The log tells what the server said for each part; useful when a file comes out "
                         "damaged."),
          p));
    if (page == kPageIncomplete)
      layoutOf(p)->addWidget(Explain(
          QStringLiteral("A file is incomplete when the server no longer has some of its parts."), p));
    if (page == kPagePostProcessing) {
      layoutOf(p)->addWidget(Explain(
          QStringLiteral("A set is the files of one NZB, or picked files that share a name with a .par2 file. "
                         "Deleted files go to the trash when \"Send files to recycle bin\" is on (Misc)."),
          p));
      // Unpacking and deleting happen only as part of post-processing.
      auto* on = findChild<QCheckBox*>(QStringLiteral("postProcess"));
      // Unpack and delete-after follow the post-process box while the dialog is open; Fill sets
      // their first state.
      for (const char* name : {"postUnpack", "postDeleteAfter"})
        connect(on, &QCheckBox::toggled, findChild<QCheckBox*>(QString::fromLatin1(name)), &QWidget::setEnabled);
    }
    layoutOf(p)->addStretch(1);
  }
}

bool TSettingsDialog::PageAvailable(int page) {
  // The post-processing page exists only when the configuration knows the "postProcess" setting;
  // every other page in 1..kPageCount is always available.
  if (page == kPagePostProcessing) return TConfiguration::FindSetting("postProcess") != nullptr;
  return page >= 1 && page <= kPageCount;
}

// Finds a control by object name, which BuildPages sets to the setting's name for many controls.
QWidget* TSettingsDialog::Control(const QString& name) const {
  return findChild<QWidget*>(name);
}

void TSettingsDialog::Fill() {
  const TConfiguration& cfg = *env_.core.config;
  downloadDir_->setText(FromBytes(cfg.downloadDir));
  groupDir_->setText(FromBytes(cfg.groupDir));
  workDir_->setText(FromBytes(cfg.workDir));
  // Any mode other than 0 or 2 selects the shortened choice (1); a stored mode of 5, for example,
  // shows as Shortened.
  if (QAbstractButton* b = classify_->button(cfg.classifyMode == 0 ? 0 : cfg.classifyMode == 2 ? 2 : 1))
    b->setChecked(true);
  {
    // A count outside a drop-down selects nothing there.
    const QSignalBlocker a(threads_), b(postThreads_);
    // A stored count of 3 selects index 2; a count of 0, or 11 and up, selects nothing.
    threads_->setCurrentIndex(cfg.numThreads >= 1 && cfg.numThreads <= threads_->count() ? cfg.numThreads - 1
                                                                                         : -1);
    postThreads_->setCurrentIndex(
        cfg.numPostThreads >= 1 && cfg.numPostThreads <= postThreads_->count() ? cfg.numPostThreads - 1 : -1);
  }
  retry_->setValue(cfg.retryCount);
  connectRetry_->setValue(cfg.connectRetryCount);
  connectDelay_->setValue(cfg.connectDelay);
  for (const TCheckRow& c : kChecks)
    if (Known(c)) findChild<QCheckBox*>(QString::fromLatin1(c.setting))->setChecked(IntSetting(cfg, c.setting) != 0);
  // setChecked sends no toggled signal when the state does not change, so the enabled state of the
  // dependent boxes is set here directly.
  if (auto* on = findChild<QCheckBox*>(QStringLiteral("postProcess")))
    for (const char* name : {"postUnpack", "postDeleteAfter"})
      findChild<QCheckBox*>(QString::fromLatin1(name))->setEnabled(on->isChecked());
  for (const TPrivacyRow& r : kPrivacyRows)
    findChild<QCheckBox*>(QString::fromLatin1(r.setting))->setChecked(IntSetting(cfg, r.setting) != 0);
  for (const char* s : {"savegrouplistcol", "savechoosercol", "savequeuecol"})
    findChild<QCheckBox*>(QString::fromLatin1(s))->setChecked(IntSetting(cfg, s) != 0);
  // Skin ids are shifted by 1: a stored skin of -1 checks button 0. An id with no button checks
  // nothing.
  if (QAbstractButton* b = skins_->button(cfg.skin + 1)) b->setChecked(true);
  limitHeaders_->setChecked(cfg.limitHeadersEnabled != 0);
  headerLimit_->setText(QString::number(cfg.limitHeadersPerGroup));
  // Set here directly, since setChecked only signals toggled when the state changes.
  headerLimit_->setEnabled(limitHeaders_->isChecked());
}

void TSettingsDialog::ShowPage(int page) {
  // Pages that were never built, and numbers out of range, are ignored.
  if (page < 1 || page > kPageCount || pages_[static_cast<size_t>(page - 1)] == nullptr) return;
  current_ = page;
  stack_->setCurrentWidget(pages_[static_cast<size_t>(page - 1)]);
  for (int i = 0; i < kPageCount; ++i) {
    QAbstractButton* link = links_[static_cast<size_t>(i)];
    if (link == nullptr) continue;
    QFont f = link->font();
    // Only the current page's link is bold.
    f.setBold(i == page - 1);
    link->setFont(f);
  }
}

void TSettingsDialog::ThreadsChanged() {
  // Posting threads never above the download threads.
  const int download = threads_->currentIndex();
  // Only lowers the posting count. Example: download index 1 (2 threads) with posting index 4 (5
  // threads) sets posting to index 1. Nothing happens when no download count is shown.
  if (download >= 0 && postThreads_->currentIndex() > download) {
    // Blocked so this change does not call ThreadsChanged again.
    const QSignalBlocker block(postThreads_);
    postThreads_->setCurrentIndex(std::min(download, postThreads_->count() - 1));
  }
}

void TSettingsDialog::BrowseInto(QLineEdit* edit) {
  BrowseForDirectory(this, edit);
}

void TSettingsDialog::CleanUp(int index) {
  const TPrivacyRow& row = kPrivacyRows[index];
  TConfiguration& cfg = *env_.core.config;
  // The downloaded-file history lives in the core's history, so it is cleared there.
  if (row.item == TConfiguration::TPrivacyItem::kHistory) env_.core.history->ClearAll();
  // The chooser's search box is cleared only when the owner gave a function for it.
  if (row.item == TConfiguration::TPrivacyItem::kChooserSearch && targets_.clearChooserSearch)
    targets_.clearChooserSearch();
  // Runs for every row, after any of the clears above.
  cfg.CleanUpNow(row.item);
}

bool TSettingsDialog::Apply() {
  TConfiguration& cfg = *env_.core.config;
  // Every value is gathered as text and sent together, so one refused value keeps all of them from
  // being saved.
  std::vector<std::pair<std::string, std::string>> values;
  // The caption each setting is known by in this dialog, for the message.
  std::vector<QString> captions;
  auto add = [&](const char* name, const QString& value, const QString& caption) {
    values.emplace_back(name, ToBytes(value));
    captions.push_back(caption);
  };
  auto flag = [](QWidget* w) {
    return static_cast<QAbstractButton*>(w)->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
  };
  add("downloadDir", downloadDir_->text(), QStringLiteral("Download Directory"));
  add("groupDir", groupDir_->text(), QStringLiteral("Group/Header Directory"));
  add("workDir", workDir_->text(), QStringLiteral("Work Directory"));
  const int mode = classify_->checkedId();
  // Any id other than 0 or 2 is sent as 1, including -1 when no radio is checked.
  add("classifyMode", QString::number(mode == 0 ? 0 : mode == 2 ? 2 : 1), QStringLiteral("Classification"));
  // A drop-down that shows nothing keeps its setting.
  if (threads_->currentIndex() >= 0)
    add("numthreads", QString::number(threads_->currentIndex() + 1),
        QStringLiteral("Number of simultaneous threads"));
  if (postThreads_->currentIndex() >= 0)
    add("numpostthreads", QString::number(postThreads_->currentIndex() + 1),
        QStringLiteral("Maximum number of 'posting' threads"));
  // cleanText gives the number without prefix or suffix.
  add("retrycount", retry_->cleanText(), QStringLiteral("Generic retry count"));
  add("connectretrycount", connectRetry_->cleanText(), QStringLiteral("Connect retry count"));
  add("connectdelay", connectDelay_->cleanText(), QStringLiteral("Delay: (seconds)"));
  // Only check boxes whose setting is known are sent, matching Fill.
  for (const TCheckRow& c : kChecks)
    if (Known(c)) add(c.setting, flag(Control(QString::fromLatin1(c.setting))), QString::fromLatin1(c.caption));
  for (const TPrivacyRow& r : kPrivacyRows)
    add(r.setting, flag(Control(QString::fromLatin1(r.setting))), QString::fromLatin1(r.caption));
  for (const char* s : {"savegrouplistcol", "savechoosercol", "savequeuecol"})
    add(s, flag(Control(QString::fromLatin1(s))), QStringLiteral("Auto-save fields on program exit"));
  add("enablelimitheaderspergroup", flag(limitHeaders_), limitHeaders_->text());
  add("limitheaderspergroup", headerLimit_->text().trimmed(), limitHeaders_->text());
  // Takes back the shift of 1 from BuildPages: button 0 is sent as -1. Nothing checked sends no
  // skin.
  if (skins_->checkedId() >= 0) add("skin", QString::number(skins_->checkedId() - 1), QStringLiteral("Skin"));

  // Which value was refused: the one whose setting the message names first.
  std::string error;
  // The position of each setting's key in the error text is searched; the earliest match gives the
  // caption shown. Keys found at 20 and at 5 show the caption of the one at 5; on a tie the
  // earlier value wins.
  if (!cfg.SetMany(values, &error)) {
    QString caption;
    size_t at = std::string::npos;
    for (size_t i = 0; i < values.size(); ++i) {
      const size_t pos = error.find(TConfiguration::FindSetting(values[i].first)->key);
      if (pos != std::string::npos && pos < at) {
        at = pos;
        caption = captions[i];
      }
    }
    // When no key is found in the message, only the error text is shown, without caption.
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s%s%s",
                         caption.isEmpty() ? "" : ToBytes(caption).c_str(), caption.isEmpty() ? "" : ":\n",
                         error.c_str());
    return false;
  }
  // Saved only after all values were accepted, through the saver when there is one, otherwise
  // directly.
  if (env_.saver != nullptr) {
    env_.saver->Changed();
  } else {
    cfg.Save();
  }
  emit Applied();
  return true;
}

void TSettingsDialog::OnConnTestResult(const TTaskNotice& notice) {
  tester_->OnConnTestResult(notice);
}

// Runs the dialog modally, so it and its connections end when exec returns. Without an owner there
// are no list views, no chooser clearing and no window for test results.
void ShowSettings(const TAppEnv& env, TMainWindow* owner, int page) {
  TSettingsDialog::TTargets targets;
  if (owner != nullptr) {
    targets.lists = {owner->Groups().List(), owner->Chooser().List(), owner->Queue().List()};
    targets.clearChooserSearch = [owner] { owner->Chooser().SearchBox()->clear(); };
  }
  if (owner != nullptr) targets.resultWindow = owner->Port()->Handle();
  TSettingsDialog dialog(env, std::move(targets), page, owner);
  if (owner != nullptr) {
    QObject::connect(&dialog, &TSettingsDialog::Applied, owner, [owner] { owner->ApplyConfiguredSkin(); });
    // Connection-test reports that reach the owner's port are passed to the dialog's tester.
    QObject::connect(owner->Port(), &TMessagePort::ConnTestResult, &dialog, &TSettingsDialog::OnConnTestResult);
    // The account page shows server 1: it follows the list's changes.
    QObject::connect(&dialog, &TSettingsDialog::ServersChanged, owner, [owner] { owner->Account().Fill(); });
    PlaceOverOwner(owner, &dialog);
  }
  dialog.exec();
}

}  // namespace quillet::app
