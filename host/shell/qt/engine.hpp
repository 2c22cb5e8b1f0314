#pragma once
// The web engine as the shell starts it: its switches, where its runtime is
// looked for, and whether it is installed at all.
#include "shell/core/manifest.hpp"
#include "shell/qt/shell_error.hpp"
#include "support/result.hpp"

namespace tovrel::shell::qt {

// The application's arguments as Qt gets them: the program's name and the
// engine's fixed switches. They stay alive for the whole run, as Qt requires.
struct EngineArgs {
  int& argc;
  char** argv;
};
EngineArgs engine_args();

// Points the engine at a runtime shipped beside the executable, when the
// bundle's install mode names one.
void export_runtime_folder(const RuntimeInstallMode& mode);

// What the engine needs before a web view can exist. Qt ends the process
// outright when these are missing, so they are looked for first.
support::Result<support::Done, ShellError> find_engine();

// Tells the user, in a dialog that waits for them, that the engine is missing
// and how to install it.
void show_engine_missing(const ShellError& missing);

}  // namespace tovrel::shell::qt
