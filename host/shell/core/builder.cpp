#include "shell/core/builder.hpp"

#include "shell/core/runtime.hpp"

namespace tovrel::shell {

Builder::Builder() : invoke_key_(random_hex(16)), handler_([](CommandCall) { return false; }) {}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = nullptr;  // the old handler goes before the new one takes its place
  handler_ = std::move(handler);
  return *this;
}

}  // namespace tovrel::shell
