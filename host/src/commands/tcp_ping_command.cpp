// The command's side of tcp_ping, apart from the network code: the fuzz build
// puts a ping of its own behind it, so that arbitrary calls open no socket.
#include "commands/tcp_ping.hpp"
#include "shell/core/args.hpp"

namespace tovrel::commands {

void tcp_ping(shell::CommandCall& call) {
  auto host = shell::read_arg<std::string>(call, "host");
  if (!host) return call.resolver.reject(host.error());
  auto port = shell::read_arg<std::uint16_t>(call, "port");
  if (!port) return call.resolver.reject(port.error());
  auto ms = ping(host.value(), port.value());
  if (ms) {
    call.resolver.resolve(shell::Json(ms.value()));
  } else {
    call.resolver.reject(ms.error());
  }
}

}  // namespace tovrel::commands
