// quillet: the desktop program.
#include <cstdio>
#include <cstring>

#include "app/desktop_program.h"
#include "quillet_version.h"

// Checks every argument for a version or help flag before anything else; the first such flag
// prints its text and ends with 0. Otherwise all arguments go unchanged to RunDesktop, whose
// result becomes the exit code.
int main(int argc, char** argv) {
  // Answered before Qt starts, so they work without a display.
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-version") == 0) {
      std::printf("quillet %s\n", QUILLET_VERSION);
      return 0;
    }
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-help") == 0 || std::strcmp(a, "-h") == 0) {
      // The option list here is printed text only; the options themselves are handled by
      // RunDesktop.
      std::printf(
          "Usage: quillet [-regkey NAME] [-groupdir DIR] [-delaystart MINUTES] [-autostart] [-singleinstance] "
          "[FILE]\n\n"
          "  -regkey NAME          the settings and data of the named profile\n"
          "  -groupdir DIR         keep the groups' headers in DIR\n"
          "  -delaystart MINUTES   connect after so many minutes\n"
          "  -autostart            connect at once\n"
          "  -singleinstance       hand FILE to the program already running, if any\n"
          "  FILE                  an NZB file to import or a picture to view\n"
          "  --version             print the version and exit\n\n"
          "The manual: man quillet, or Help > User's Manual.\n");
      return 0;
    }
  }
  return quillet::app::RunDesktop(argc, argv);
}
