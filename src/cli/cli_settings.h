// The settings alone, for the commands that read or change them without
// opening the data folder ("config", "server"): the settings store of the
// user's settings folder, the secret store beside it, and the configuration
// of the command's registry key loaded over both.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "common/configuration.h"
#include "platform/paths.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"

namespace quillet::cli {

struct TCliSettings {
  TSettingsStore store{ConfigDirPath()};
  std::unique_ptr<TSecretStore> secrets{OpenSecretStore(TSecretBackend::kAuto, store)};
  TConfiguration cfg;

  explicit TCliSettings(const TCliArgs& args, std::string programDir)
      : cfg(store, std::move(programDir), secrets.get()) {
    if (!args.regKey.empty()) cfg.SetRegKey(args.regKey);
    cfg.Load();
  }
  TCliSettings(const TCliSettings&) = delete;
  TCliSettings& operator=(const TCliSettings&) = delete;
};

// Makes the program folder and loads the settings; null, said on the error
// output, when the folder cannot be made.
inline std::unique_ptr<TCliSettings> OpenCliSettings(const TCliArgs& args) {
  std::string dir = EnsureProgramDir();
  if (dir.empty()) {
    std::fprintf(stderr, "%s: cannot create the program folder %s\n", args.program.c_str(),
                 ProgramDirPath().c_str());
    return nullptr;
  }
  return std::make_unique<TCliSettings>(args, std::move(dir));
}

}  // namespace quillet::cli
