// quillet-cli config: where the settings and data live and every effective
// setting; quillet-cli config set NAME VALUE: change one stored setting,
// checked against its type and range. The password is never taken from the
// command line: "config set password -" reads it from standard input.
// quillet-cli config cleanup NAME: erase one remembered history at once
// (what "Clean-up Now" does in the settings dialog).
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_settings.h"
#include "cli/command.h"
#include "cli/read_password.h"
#include "common/configuration.h"
#include "common/service_settings.h"
#include "platform/settings_format.h"
#include "platform/paths.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"

namespace quillet::cli {

namespace {

// Echo off while a password is typed at a terminal.
class TNoEcho {
 public:
  // Acts only when standard input is a terminal whose attributes could be read; active_ records
  // whether echo was really turned off, so the destructor restores the settings only then.
  TNoEcho() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~TNoEcho() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    // The typed Enter was not echoed, so a newline is written to keep the next output off the
    // prompt line.
    std::fputc('\n', stderr);
  }
  TNoEcho(const TNoEcho&) = delete;
  TNoEcho& operator=(const TNoEcho&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

// Prompts on standard error, and only at a terminal, so standard output stays clean. An empty line
// still counts as an answer and gives an empty password.
bool ReadPassword(std::string* out) {
  if (isatty(STDIN_FILENO)) std::fputs("Password: ", stderr);
  TNoEcho noEcho;
  // Fails only when nothing at all could be read; a last line without a newline before end of
  // input is still accepted.
  if (!std::getline(std::cin, *out) && out->empty()) return false;
  // Drops the carriage return left by CRLF input, so "secret\r\n" gives "secret".
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return true;
}

namespace {

// The password itself is never printed: "****" when one is stored, empty when there is none. Other
// values have their line breaks written as escapes, so "a\r\nb" prints as a\r\nb on one line.
std::string Shown(const TConfiguration& cfg, const TConfiguration::TSettingInfo& s) {
  if (s.kind == TConfiguration::TKind::kPassword) return cfg.password.empty() ? "" : "****";
  std::string text = cfg.ValueText(s);
  // One line per setting: show line breaks as escapes.
  std::string out;
  for (char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Prints the store and folder locations first, then one line per stored setting; extBlack is not
// among the stored settings and is printed after them as its texts joined by spaces.
void PrintAll(TConfiguration& cfg, const TSecretStore& secrets) {
  const TSettingsStore& store = cfg.Store();
  std::printf("Settings store:   %s (key \"%s\")\n", store.FilePath(cfg.regKey).c_str(), cfg.regKey.c_str());
  std::printf("Password store:   %s\n", secrets.Name());
  std::printf("Program folder:   %s\n", cfg.programDir.c_str());
  std::printf("Header files:     %s\n", cfg.groupDir.c_str());
  std::printf("Work folder:      %s\n", cfg.workDir.c_str());
  std::printf("Download folder:  %s\n", cfg.downloadDir.c_str());
  std::printf("Queue file:       %s\n", cfg.queuePath.c_str());
  std::printf("History file:     %s\n", cfg.historyPath.c_str());
  std::printf("Blacklist file:   %s\n", cfg.blacklistPath.c_str());
  std::printf("Group list file:  %s\n", cfg.newsrcPath.c_str());
  std::printf("Aborted logs:     %s\n", cfg.abortedLogDir.c_str());
  std::printf("\nSettings (change one with: config set NAME VALUE):\n");
  for (const auto& s : TConfiguration::StoredSettings())
    std::printf("  %-27s %s\n", s.key, Shown(cfg, s).c_str());
  std::string ext;
  for (const auto& e : cfg.extBlack.Texts()) ext += (ext.empty() ? "" : " ") + e;
  std::printf("  %-27s %s\n", "extBlack", ext.c_str());
}

int RunConfig(const TCliArgs& args) {
  const auto& w = args.words;
  const bool set = !w.empty() && w[0] == "set";
  const bool cleanup = !w.empty() && w[0] == "cleanup";
  const bool get = !w.empty() && w[0] == "get";
  // The accepted forms are no words at all, "set NAME VALUE", "get NAME" and "cleanup NAME".
  // Anything else prints the usage, with the history names joined by '|', and exits 2.
  if (!(w.empty() || (set && w.size() == 3) || (cleanup && w.size() == 2) || (get && w.size() == 2))) {
    std::string names;
    for (const auto& p : TConfiguration::PrivacyItems()) names += std::string(names.empty() ? "" : "|") + p.name;
    std::fprintf(stderr,
                 "usage: %s [-regkey NAME] config\n       %s [-regkey NAME] config set NAME VALUE\n"
                 "       %s [-regkey NAME] config get NAME|apikey\n"
                 "       %s [-regkey NAME] config cleanup %s\n",
                 args.program.c_str(), args.program.c_str(), args.program.c_str(), args.program.c_str(),
                 names.c_str());
    return 2;
  }
  // The history name is checked before the settings are opened, so an unknown name ends with 2 and
  // the store is never touched.
  const TConfiguration::TPrivacyInfo* history = cleanup ? TConfiguration::FindPrivacyItem(w[1]) : nullptr;
  if (cleanup && history == nullptr) {
    std::fprintf(stderr, "%s: no history named \"%s\"\n", args.program.c_str(), w[1].c_str());
    return 2;
  }
  // The password is checked for its source before anything is read or stored.
  const TConfiguration::TSettingInfo* s = set ? TConfiguration::FindSetting(w[1]) : nullptr;
  // s stays null for an unknown setting name; SetByName reports that case further on.
  const bool password = s && s->kind == TConfiguration::TKind::kPassword;
  // For the password, the value word must be "-", and the real value is read from standard input
  // later; any other word ends with 2 before the store is opened.
  if (password && w[2] != "-") {
    std::fprintf(stderr,
                 "%s: the password is not taken from the command line (others could read it there);\n"
                 "use \"config set password -\" and give it on standard input\n",
                 args.program.c_str());
    return 2;
  }
  const std::unique_ptr<TCliSettings> settings = OpenCliSettings(args);
  // Exits 1 when the settings or the secret store cannot be opened.
  if (!settings) return 1;
  TSettingsStore& store = settings->store;
  const std::unique_ptr<TSecretStore>& secrets = settings->secrets;
  TConfiguration& cfg = settings->cfg;
  if (get) {
    // The service's API key: made (and stored) here when there is none yet.
    if (NamesEqual(w[1], "apikey")) {
      bool ok = true;
      const std::string key = TServiceSettings(store, cfg.regKey).ApiKey(true, &ok);
      // Fails with 1 when the key could not be made or stored, or when it came back empty.
      if (!ok || key.empty()) {
        std::fprintf(stderr, "%s: the API key could not be made or stored\n", args.program.c_str());
        return 1;
      }
      std::printf("%s\n", key.c_str());
      return 0;
    }
    const TConfiguration::TSettingInfo* g = TConfiguration::FindSetting(w[1]);
    // An unknown name for "get" exits 1, not the usage status 2.
    if (!g) {
      std::fprintf(stderr, "%s: unknown setting \"%s\" (\"%s config\" lists every setting)\n",
                   args.program.c_str(), w[1].c_str(), args.program.c_str());
      return 1;
    }
    std::printf("%s\n", Shown(cfg, *g).c_str());
    return 0;
  }
  if (cleanup) {
    // Erases the named history at once, with no question asked.
    cfg.CleanUpNow(history->item);
    std::printf("%s history erased\n", history->name);
    return 0;
  }
  // No words at all: print everything and change nothing.
  if (!set) {
    PrintAll(cfg, *secrets);
    return 0;
  }

  const std::string& name = w[1];
  // The value is a copy so that ReadPassword can replace the "-" with what is read from standard
  // input; other settings keep the word as it was given.
  std::string value = w[2];
  if (password && !ReadPassword(&value)) {
    std::fprintf(stderr, "%s: no password on standard input\n", args.program.c_str());
    return 1;
  }
  std::string error;
  // SetByName checks the value against the setting's type and range. The hint to run "config" is
  // added only when the name was unknown.
  if (!cfg.SetByName(name, value, &error)) {
    std::fprintf(stderr, "%s: %s\n", args.program.c_str(), error.c_str());
    if (!s) std::fprintf(stderr, "(\"%s config\" lists every setting)\n", args.program.c_str());
    return 1;
  }
  // Only this one value is written, so a running program or another
  // quillet-cli that changed another setting meanwhile keeps its change.
  if (!cfg.SaveOne(*s)) {
    // Names the store that failed: the secret store for the password, the settings store for every
    // other setting.
    std::fprintf(stderr, "%s: %s could not be stored in the %s\n", args.program.c_str(), s->key,
                 s->kind == TConfiguration::TKind::kPassword ? secrets->Name() : "settings store");
    return 1;
  }
  // Echoes the stored value through Shown, so a newly set password prints as "****".
  std::printf("%s = %s\n", s->key, Shown(cfg, *s).c_str());
  return 0;
}

}  // namespace

// Registers the command under "config" with its synopsis and the one-line help text.
QUILLET_CLI_COMMAND("config", "config [set NAME VALUE | get NAME | cleanup HISTORY]",
                    "show where settings and data live and every setting; set one (password: - reads stdin); "
                    "erase a remembered history",
                    RunConfig);

}  // namespace quillet::cli
