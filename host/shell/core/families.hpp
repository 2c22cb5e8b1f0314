#pragma once
// The shell's built-in command families: the commands a page calls as
// "plugin:<family>|<command>" once the authority has let them through. They
// answer from the manifest, from pure path logic, and from the window through
// the ShellHost interface, synchronously on the main thread.
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/command_call.hpp"
#include "shell/core/manifest.hpp"
#include "shell/core/paths.hpp"
#include "shell/core/shell_host.hpp"
#include "support/result.hpp"

namespace tovrel::shell {

// The shell's own version, as plugin:app|shell_version answers it.
inline constexpr std::string_view kShellVersion = "0.1.0";

// The internal family through which the bridge would fetch streamed data.
inline constexpr std::string_view kChannelFamily = "__channel__";

// What the app family answers from the manifest.
struct AppFacts {
  std::string name;
  std::string version;
  std::string identifier;

  static AppFacts from(const AppManifest& manifest);
};

class BuiltinFamilies {
 public:
  // Registers path, event, window, webview, app, resources, image, menu and the
  // internal channel family, in this order. No tray family. The host must
  // outlive the families.
  BuiltinFamilies(AppFacts app, ShellHost& host);
  BuiltinFamilies(const AppManifest& manifest, ShellHost& host)
      : BuiltinFamilies(AppFacts::from(manifest), host) {}

  // The registered family words, in registration order.
  std::vector<std::string_view> registered() const;
  bool has_family(std::string_view family) const;

  // Runs a built-in call that the authority let through and answers it through
  // its resolver, always exactly once and before returning:
  //   an unregistered family: "plugin <family> not found";
  //   a command the shell does not serve: "command <name> is not supported by
  //   this shell";
  //   wrong arguments: "invalid args `<key>` for command `<command>`: ...".
  // window_label and webview_label name the caller; they are the default
  // target of the window and web-view commands.
  void run(CommandCall call, std::string_view window_label, std::string_view webview_label) const;

  // The same, giving back the answer instead of sending it: the JSON value, or
  // the error text.
  support::Result<Json> answer(std::string_view command, const Payload& payload,
                               std::string_view window_label, std::string_view webview_label) const;

 private:
  AppFacts app_;
  ShellHost* host_;
};

}  // namespace tovrel::shell
