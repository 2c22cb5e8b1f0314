#pragma once
// Inside the built-in families: the call one family serves, and the JSON shapes
// of their answers.
#include <optional>
#include <string_view>

#include "shell/core/args.hpp"
#include "shell/core/families.hpp"

namespace tovrel::shell::families {

using support::err;
using support::Result;

// nullopt: the family does not serve the command.
using Served = std::optional<Result<Json>>;

struct FamilyCall {
  std::string_view full;     // plugin:<family>|<command>
  std::string_view command;  // the part after "|"
  const Payload& payload;
  std::string_view window_label;
  std::string_view webview_label;
  const AppFacts& app;
  ShellHost& host;

  // An argument of the call; every failure is an answer, never an exception.
  template <class T>
  Result<T> arg(std::string_view key) const {
    return read_arg<T>(payload, command, key);
  }
};

Served serve_path(const FamilyCall& c);
Served serve_window(const FamilyCall& c);
Served serve_webview(const FamilyCall& c);
Served serve_app(const FamilyCall& c);
Served serve_channel(const FamilyCall& c);

Json size_json(PhysicalSize s);
Json position_json(PhysicalPosition p);
Json monitor_json(const MonitorInfo& m);
Json monitor_json(const std::optional<MonitorInfo>& m);

}  // namespace tovrel::shell::families
