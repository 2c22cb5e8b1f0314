#pragma once
// tcp_ping: how long this machine takes to open (and at once close) a TCP
// connection to a host and port.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/command_call.hpp"
#include "support/result.hpp"

namespace tovrel::commands {

inline constexpr std::chrono::seconds kConnectTimeout{3};

// One resolved socket address, without the system's types.
struct SocketAddress {
  enum class Family { v4, v6 };
  Family family = Family::v4;
  std::array<std::uint8_t, 16> ip{};  // network order; the first 4 bytes for v4
  std::uint16_t port = 0;
  std::uint32_t flowinfo = 0;  // v6 only
  std::uint32_t scope_id = 0;  // v6 only

  // "127.0.0.1:443", "[::1]:443"
  std::string to_string() const;
  bool operator==(const SocketAddress&) const = default;
};

// host ":" port, the port in decimal without leading zeros.
std::string join_host_port(std::string_view host, std::uint16_t port);

// "a.b.c.d:port" or "[v6]:port" as they are; otherwise the text is split at its
// last colon and the host part goes to the system's resolver (stream sockets,
// any family). Every IPv4 and IPv6 address it gives is kept, in its order.
// Resolver failures come back as their text: on Linux "failed to lookup address
// information: " and the resolver's own message (or, for a system error, that
// error's text and code); on Windows the Windows Sockets message and code.
support::Result<std::vector<SocketAddress>, std::string> resolve_socket_addrs(std::string_view text);

// Opens a TCP connection to the address with kConnectTimeout, closes it at once,
// and gives the milliseconds that took (socket creation to close).
support::Result<double, std::string> time_connect(const SocketAddress& address);

// Only the first address is tried, even if a later one would answer.
support::Result<double, std::string> time_connect_first(const std::vector<SocketAddress>& addresses);

// The whole command past its argument reading.
support::Result<double, std::string> ping(std::string_view host, std::uint16_t port);

// (n / 1e9 + s) * 1000 in double precision, in that order.
double elapsed_ms(std::uint64_t seconds, std::uint32_t nanoseconds);
// The same for a span in nanoseconds; a negative span counts as zero.
double elapsed_ms(std::int64_t nanoseconds);

// The command: reads `host` (text) and `port` (u16), answers the milliseconds as
// a JSON number or an error text.
void tcp_ping(shell::CommandCall& call);

}  // namespace tovrel::commands
