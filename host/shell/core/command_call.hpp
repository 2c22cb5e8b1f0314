#pragma once
// One command call of a page, as the shell hands it to whoever runs it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/json.hpp"

namespace tovrel::shell {

using Bytes = std::vector<std::uint8_t>;
// What the page sent as the call's arguments: a JSON value, or raw bytes.
using Payload = std::variant<Json, Bytes>;

// The one-shot answer channel of a pending page call. Copies share one state, so
// the shell keeps a handle of its own and can still answer a call that the
// handler released unanswered. Only the first answer reaches the page.
class Resolver {
 public:
  // ok: the value resolves the page's promise; otherwise the value is the error
  // text (a JSON string) that rejects it.
  using Sink = std::function<void(bool ok, const Json& value)>;

  Resolver() = default;
  explicit Resolver(Sink sink) : state_(std::make_shared<State>(State{std::move(sink), false})) {}

  void resolve(const Json& value) { answer(true, value); }
  void reject(const std::string& error) { answer(false, Json(error)); }
  bool answered() const { return !state_ || state_->done; }

 private:
  struct State {
    Sink sink;
    bool done;
  };
  void answer(bool ok, const Json& value) {
    if (!state_ || state_->done) return;
    state_->done = true;
    if (state_->sink) state_->sink(ok, value);
  }
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;  // the full command name, as the page called it
  Payload payload;
  Resolver resolver;
  // The access entries that let the call through; empty for the program's own
  // commands called from the embedded page.
  std::vector<AllowedCommand> access;
};

// The program's handler of its own commands. True: the name was known and the
// call has been answered. False: unknown name; the shell answers "not found".
using CommandHandler = std::function<bool(CommandCall)>;

}  // namespace tovrel::shell
