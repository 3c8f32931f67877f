// quillet-cli category list | add NAME [FOLDER] | remove NAME
// The categories jobs of the service go by: each a name and a folder below
// the complete folder (the name when no folder is given). "*", the
// default, is always there and files its jobs in the complete folder itself.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/cli_session.h"
#include "common/configuration.h"
#include "common/service_settings.h"
#include "platform/paths.h"
#include "platform/settings_store.h"
#include "platform/terminal_text.h"

namespace quillet::cli {
namespace {

int RunCategory(const TCliArgs& args) {
  const auto& w = args.words;
  const char* synopsis = "category list | add NAME [FOLDER] | remove NAME";
  const bool list = w.size() == 1 && w[0] == "list";
  const bool add = (w.size() == 2 || w.size() == 3) && w[0] == "add";
  const bool remove = w.size() == 2 && w[0] == "remove";
  if (!list && !add && !remove) return PrintUsage(args, synopsis);
  TSettingsStore store(ConfigDirPath());
  TServiceSettings settings(store, args.regKey.empty() ? TConfiguration::kDefaultRegKey : args.regKey);
  std::string why;
  if (list) {
    for (const TCategory& c : settings.Categories()) {
      const std::string folder = TServiceSettings::CategoryFolder(c);
      std::printf("%s\t%s\n", EscapeControlChars(c.name).c_str(),
                  folder.empty() ? "(the complete folder)" : EscapeControlChars(folder).c_str());
    }
    return kExitOk;
  }
  if (add) {
    const TCategory c{w[1], w.size() == 3 ? w[2] : std::string()};
    if (!settings.AddCategory(c, &why)) {
      std::fprintf(stderr, "Error: %s\n", why.c_str());
      return kExitFailed;
    }
    std::printf("%s added\n", EscapeControlChars(c.name).c_str());
    return kExitOk;
  }
  if (!settings.RemoveCategory(w[1], &why)) {
    std::fprintf(stderr, "Error: %s\n", why.c_str());
    return kExitFailed;
  }
  std::printf("%s removed\n", EscapeControlChars(w[1]).c_str());
  return kExitOk;
}

}  // namespace

QUILLET_CLI_COMMAND("category", "category list | add NAME [FOLDER] | remove NAME",
                    "list, add or remove the categories of the service's jobs", RunCategory);

}  // namespace quillet::cli
