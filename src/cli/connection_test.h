// The connection test of quillet-cli test and quillet-cli server test: a
// con_test task over a fresh connection, its TLS details logged, every log
// line of the task printed as it comes, then the status line. serverName:
// null for the configured account (server 1), else the server of that name.
// Returns 0 when the test succeeded, 1 when it failed, 2 when no server has
// that name.
#pragma once

#include <string>

#include "cli/command.h"

namespace quillet::cli {

int RunConnectionTest(const TCliArgs& args, const std::string* serverName);

}  // namespace quillet::cli
