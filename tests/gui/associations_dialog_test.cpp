// The associations dialog over a desktop in temporary folders: ticking a box
// makes the program the default for its type, clearing it puts the earlier
// default back; the internal boxes go to the configuration; "Cancel" changes
// nothing.
#include "app/associations_dialog.h"

#include <QCheckBox>
#include <QTabWidget>
#include <filesystem>
#include <string>

#include "common/configuration.h"
#include "gui/gui_fixture.h"
#include "platform/associations.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

class AssociationsDialogTest : public TGuiSandbox {
 protected:
  void SetUp() override {
    TGuiSandbox::SetUp();
    places_ = {(dir_ / "xdg-data").string(), (dir_ / "xdg-config").string()};
    fs::create_directories(dir_ / "xdg-config");
    WriteFile(dir_ / "xdg-config" / "mimeapps.list", "[Default Applications]\nimage/gif=gifview.desktop;\n");
  }
  app::TAssociationsDialog* Open() {
    return new app::TAssociationsDialog(program_->Env(), places_, command_, &Window());
  }
  TAssocPlaces places_;
  std::string command_ = AssociationCommand("/usr/bin/quillet");
};

TEST_F(AssociationsDialogTest, OkChangesWhatChangedAndCancelNothing) {
  Start();
  TConfiguration& cfg = *Core().config;
  cfg.intBmp = 1;
  auto* d = Open();
  EXPECT_EQ(d->windowTitle(), "Configure File Associations");
  EXPECT_EQ(d->Pages()->currentIndex(), 0);
  EXPECT_EQ(d->Pages()->tabText(1), "External Associations");
  for (int i = 0; i < app::TAssociationsDialog::kExternal; ++i)
    EXPECT_FALSE(d->External(i)->isChecked()) << i;
  EXPECT_TRUE(d->Internal(3)->isChecked());
  d->External(2)->setChecked(true);  // GIF
  d->External(0)->setChecked(true);  // NZB
  d->Internal(3)->setChecked(false);
  d->reject();
  delete d;
  EXPECT_EQ(UserDefaultApplication(places_, "image/gif"), "gifview.desktop");
  EXPECT_EQ(cfg.intBmp, 1);

  d = Open();
  d->External(2)->setChecked(true);
  d->External(0)->setChecked(true);
  d->Internal(3)->setChecked(false);
  ASSERT_TRUE(d->Apply());
  delete d;
  EXPECT_TRUE(IsAssociated(places_, "image/gif", command_));
  EXPECT_TRUE(IsAssociated(places_, kNzbMimeType, command_));
  EXPECT_FALSE(IsAssociated(places_, "image/jpeg", command_));
  EXPECT_EQ(cfg.intBmp, 0);

  d = Open();
  EXPECT_TRUE(d->External(2)->isChecked());
  EXPECT_TRUE(d->External(0)->isChecked());
  EXPECT_FALSE(d->Internal(3)->isChecked());
  d->External(2)->setChecked(false);
  ASSERT_TRUE(d->Apply());
  delete d;
  EXPECT_EQ(UserDefaultApplication(places_, "image/gif"), "gifview.desktop");
  EXPECT_TRUE(IsAssociated(places_, kNzbMimeType, command_));
}

TEST_F(AssociationsDialogTest, AFolderThatCannotBeWrittenIsReported) {
  Start();
  // The data home is a file: no desktop entry can be written below it.
  WriteFile(dir_ / "xdg-data", "not a folder");
  auto* d = Open();
  d->External(1)->setChecked(true);
  QString text;
  AnswerNextBox(QMessageBox::Ok, &text);
  EXPECT_FALSE(d->Apply());
  delete d;
  EXPECT_TRUE(text.contains("JPG, JPEG")) << text.toStdString();
  EXPECT_EQ(UserDefaultApplication(places_, "image/jpeg"), "");
}

}  // namespace
}  // namespace quillet::test
