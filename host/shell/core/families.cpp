/*
 * Dispatches built-in commands by family. answer strips the built-in prefix, splits the rest at
 * the first '|' into family and command, finds the family in the fixed table kRegistered, and
 * hands a FamilyCall to that family's serve function. run sends the result through the call's
 * resolver. A serve function returns nullopt for a command it does not serve, and that becomes the
 * "not supported" text. Families registered with serve_nothing answer every command that way.
 */
#include "shell/core/families.hpp"

#include <exception>
#include <utility>

#include "shell/core/acl.hpp"
#include "shell/core/family_call.hpp"

namespace tovrel::shell {
namespace {

using namespace families;

std::string unsupported(std::string_view command) {
  return "command " + std::string(command) + " is not supported by this shell";
}

Served serve_nothing(const FamilyCall&) { return std::nullopt; }

struct FamilyDef {
  std::string_view word;
  Served (*serve)(const FamilyCall&);
};

// registered() reports this order, and find_family looks words up by exact match in a linear scan.
constexpr FamilyDef kRegistered[] = {
    {"path", serve_path},         {"event", serve_nothing},      {"window", serve_window},
    {"webview", serve_webview},   {"app", serve_app},            {"resources", serve_nothing},
    {"image", serve_nothing},     {"menu", serve_nothing},       {kChannelFamily, serve_channel},
};

const FamilyDef* find_family(std::string_view word) {
  for (const FamilyDef& f : kRegistered) {
    if (f.word == word) return &f;
  }
  return nullptr;
}

}  // namespace

AppFacts AppFacts::from(const AppManifest& manifest) {
  return AppFacts{manifest.package_info.name, manifest.package_info.version.to_string(),
                  manifest.config.identifier};
}

BuiltinFamilies::BuiltinFamilies(AppFacts app, ShellHost& host) : app_(std::move(app)), host_(&host) {}

std::vector<std::string_view> BuiltinFamilies::registered() const {
  std::vector<std::string_view> words;
  for (const FamilyDef& f : kRegistered) words.push_back(f.word);
  return words;
}

bool BuiltinFamilies::has_family(std::string_view family) const { return find_family(family) != nullptr; }

Result<Json> BuiltinFamilies::answer(std::string_view command, const Payload& payload,
                                     std::string_view window_label, std::string_view webview_label) const {
  if (!is_builtin_command(command)) {
    return err("command " + std::string(command) + " is not a built-in command");
  }
  const std::string_view rest = command.substr(kBuiltinPrefix.size());
  const auto bar = rest.find('|');
  const std::string_view family = rest.substr(0, bar);
  // A rest of "window|title" gives family "window" and name "title". A rest with no '|' makes the
  // whole rest the family and leaves the name empty.
  const std::string_view name = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  const FamilyDef* def = find_family(family);
  if (!def) return err("plugin " + std::string(family) + " not found");

  // FamilyCall holds views and references into this call's own arguments, so it is valid only
  // while serve runs.
  const FamilyCall call{command, name, payload, window_label, webview_label, app_, *host_};
  try {
    Served served = def->serve(call);
    if (!served) return err(unsupported(command));
    return std::move(*served);
  } catch (const std::exception& e) {
    // The argument reader never throws; this is the last guard for the host.
    return err("command " + std::string(command) + " failed: " + e.what());
  }
}

void BuiltinFamilies::run(CommandCall call, std::string_view window_label,
                          std::string_view webview_label) const {
  Result<Json> r = answer(call.name, call.payload, window_label, webview_label);
  if (r) {
    // Exactly one of resolve or reject runs, so the call is answered once before run returns.
    call.resolver.resolve(*r);
  } else {
    call.resolver.reject(r.error());
  }
}

}  // namespace tovrel::shell
