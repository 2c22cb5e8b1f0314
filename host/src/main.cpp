// The program's entry: builds the settled configuration on a start-up thread of
// its own, hands it to the window shell and lets the shell's event loop run.
#include <cstdio>
#include <cstdlib>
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
    std::fputs("error: failed to create the application context\n", stderr);
    std::fflush(stderr);
    std::exit(101);
  }

  auto app = tovrel::shell::build(std::move(builder), std::move(*manifest));
  if (!app) tovrel::shell::fail("error while running tovrel-call: " + app.error().debug());
  std::move(*app).run();
}

}  // namespace

int main(int argc, char** argv) { return tovrel::shell::start(&app_main, argc, argv); }
