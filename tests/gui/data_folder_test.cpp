// One desktop program per data folder: a second one finds the folder owned
// and stops before it makes a window or touches a file; once the first is
// closed the folder is free again. A message file left in the work folder
// by the running program stays.
#include <filesystem>
#include <string>

#include "app/desktop_program.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "gui/gui_fixture.h"

namespace quillet::test {
namespace {

using DataFolderGuiTest = TGuiSandbox;

TEST_F(DataFolderGuiTest, ASecondProgramOnTheSameFolderStopsWithTheReason) {
  Start();
  ASSERT_TRUE(Core().OwnsDataFolder());
  const std::string part = Core().config->workDir + "/downloading_1.msg";
  WriteFile(part, "article being written");
  try {
    app::TDesktopProgram second(*qApp, {});
    ADD_FAILURE() << "a second program started on the same data folder";
  } catch (const app::TDataFolderBusy& e) {
    const std::string why = e.what();
    EXPECT_NE(why.find("Quillet is already running with this data folder"), std::string::npos) << why;
  }
  EXPECT_TRUE(std::filesystem::exists(part));
  EXPECT_TRUE(Core().OwnsDataFolder());
  Close();
  // Free again: the next start owns the folder and cleans the work folder.
  Start();
  EXPECT_TRUE(Core().OwnsDataFolder());
  EXPECT_FALSE(std::filesystem::exists(part));
}

}  // namespace
}  // namespace quillet::test
