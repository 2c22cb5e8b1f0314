#pragma once
// The window shell on Qt WebEngine: builds the application from the builder and
// the manifest, then runs its event loop.
#include <memory>

#include "shell/core/builder.hpp"
#include "shell/core/manifest.hpp"
#include "shell/qt/shell_error.hpp"
#include "support/result.hpp"

namespace tovrel::shell {

class App {
 public:
  struct State;
  explicit App(std::unique_ptr<State> state);
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  // Takes over the calling (main) thread and never returns: the process ends
  // with 0 when the last window is gone. When the main window or its web view
  // cannot be created, that failure is reported and ends the start with 101.
  [[noreturn]] void run() &&;

 private:
  std::unique_ptr<State> state_;
};

support::Result<App, ShellError> build(Builder builder, AppManifest manifest);

}  // namespace tovrel::shell
