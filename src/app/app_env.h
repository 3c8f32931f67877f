// What every window of the desktop program is handed: the core's
// process-wide objects and the settings store they live in.
#pragma once

#include <string>

namespace quillet {
class TCoreContext;
class TSettingsSaver;
class TSettingsStore;
}  // namespace quillet

namespace quillet::app {

struct TAppEnv {
  TCoreContext& core;
  TSettingsStore& store;
  // Saves the configuration after an edit, debounced and off the GUI thread
  // (null: none; then pages save with TConfiguration::Save).
  TSettingsSaver* saver = nullptr;
  // The program key of the configuration ("qlt" unless -regkey named another).
  const std::string& RegKey() const;
};

}  // namespace quillet::app
