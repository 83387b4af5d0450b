#pragma once

// --ask-password: the password read from the terminal with its echo turned off.

#include <optional>
#include <string>

namespace sitegrab::cli {

// Asks on the controlling terminal (prompt written there, the line read without echo, the echo
// restored); nothing when there is no terminal to ask on or the input ends first.
std::optional<std::string> askPassword(const std::string& prompt);

}  // namespace sitegrab::cli
