#pragma once
#include <string>

namespace tovrel::shell {

// Why the shell could not build or start its window.
struct ShellError {
  std::string kind;
  std::string message;
  // The error's debug description, as failure reports show it.
  std::string debug() const { return kind + "(\"" + message + "\")"; }
};

}  // namespace tovrel::shell
