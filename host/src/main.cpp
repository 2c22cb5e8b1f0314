// The program's entry: builds the settled configuration on a start-up thread of
// its own, hands it to the window shell and lets the shell's event loop run.
#include <cstdio>
#include <utility>

#include "assets/asset_table.hpp"
#include "commands/dispatcher.hpp"
#include "manifest/build_app_manifest.hpp"
#include "shell/core/builder.hpp"
#include "shell/core/runtime.hpp"
#include "shell/qt/app.hpp"

namespace {

// 8 MiB, asked for explicitly: the manifest build is long and straight-line.
constexpr std::size_t kStartupStack = 8u * 1024u * 1024u;
constexpr const char* kStartupThreadName = "create-context";

void app_main() {
  tovrel::shell::Builder builder;
  builder.invoke_handler(tovrel::CommandDispatcher{});

  auto startup = tovrel::shell::spawn_thread(
      kStartupStack, kStartupThreadName, [assets = tovrel::asset_table()]() mutable {
        return tovrel::build_app_manifest(std::move(assets));
      });
  if (!startup) tovrel::shell::fail("unable to create thread with 8MiB stack: " + startup.error());

  auto manifest = startup->join();
  if (!manifest) {
    // The start-up thread has reported its own failure; this line only says
    // what it meant, and the failure ends the start like any other.
    std::fputs("error: failed to create the application context\n", stderr);
    std::fflush(stderr);
    throw tovrel::shell::Failure{};
  }

  auto app = tovrel::shell::build(std::move(builder), std::move(*manifest));
  if (!app) tovrel::shell::fail("error while running tovrel-call: " + app.error().debug());
  std::move(*app).run();
}

}  // namespace

int main(int argc, char** argv) { return tovrel::shell::start(&app_main, argc, argv); }
