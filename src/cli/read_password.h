// A password read from standard input (echo off at a terminal), for the
// commands that store one: it is never taken from the command line.
#pragma once

#include <string>

namespace quillet::cli {

// One line without its line end; false when standard input had nothing.
bool ReadPassword(std::string* out);

}  // namespace quillet::cli
