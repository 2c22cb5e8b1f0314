// In-process figures of the program's Qt-free pieces, each timed next to the
// bare operation it is built on, in the same process and the same run:
//
//   native_bench dump-page DIR      writes the four page files, as the asset
//                                   table serves them, into DIR
//   native_bench assets [SAMPLES]   serving a page file (resolve the request
//                                   path, decode the stored stream) against a
//                                   plain copy of the same plain bytes
//   native_bench tcp-ping [CALLS]   tcp_ping through the dispatcher against a
//                                   bare non-blocking connect to the same
//                                   loopback listener, and name resolution alone
//
// Every mode prints one JSON object on stdout; the driver (run.mjs) turns the
// samples into figures. Nothing here judges a figure.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_table.hpp"
#include "commands/dispatcher.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/command_call.hpp"
#include "shell/core/json.hpp"

namespace {

using tovrel::shell::Json;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Keeps the optimiser from dropping work whose result is otherwise unused.
inline void escape(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

int usage() {
  std::fputs("usage: native_bench dump-page DIR | assets [SAMPLES] | tcp-ping [CALLS]\n", stderr);
  return 2;
}

// ---------------------------------------------------------------- page files

int dump_page(const std::filesystem::path& dir) {
  const tovrel::shell::AssetTable table = tovrel::asset_table();
  std::filesystem::create_directories(dir);
  Json files = Json::array();
  for (const auto& entry : table.files()) {
    auto plain = table.get(entry.key);
    if (!plain) {
      std::fprintf(stderr, "native_bench: %.*s does not decode\n", int(entry.key.size()), entry.key.data());
      return 1;
    }
    const std::string name(entry.key.substr(1));
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(plain->data()), static_cast<std::streamsize>(plain->size()));
    if (!out) return 1;
    files.push_back({{"key", entry.key}, {"plain", plain->size()}, {"stored", entry.stored.size()}});
  }
  std::printf("%s\n", Json{{"files", files}}.dump().c_str());
  return 0;
}

// ---------------------------------------------------------------- assets

// Operations per timed batch so that one batch lasts about 2 ms: long against
// the clock's own cost, short against the scheduler's time slice.
template <class F>
std::size_t batch_size(F&& op) {
  for (std::size_t n = 1;; n *= 2) {
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) op();
    if (ms_between(t0, Clock::now()) >= 2.0 || n >= (std::size_t{1} << 24)) return n;
  }
}

template <class F>
double per_op_us(F&& op, std::size_t n) {
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < n; ++i) op();
  return ms_between(t0, Clock::now()) * 1000.0 / static_cast<double>(n);
}

int bench_assets(int samples) {
  const tovrel::shell::AssetTable table = tovrel::asset_table();
  Json files = Json::array();
  for (const auto& entry : table.files()) {
    const std::string key(entry.key);
    auto plain_opt = table.get(key);
    if (!plain_opt) return 1;
    const std::vector<std::uint8_t> plain = std::move(*plain_opt);

    // What one request of the page scheme costs the program: the path's
    // resolution, a fresh decode of the stored stream, the media type.
    auto serve = [&] {
      auto served = tovrel::shell::serve_asset(table, key);
      escape(served ? served->bytes.data() : nullptr);
    };
    // The least any server of these bytes does per request: a fresh buffer
    // holding a copy of them.
    auto copy = [&] {
      std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
      escape(bytes.data());
    };
    auto check = tovrel::shell::serve_asset(table, key);
    if (!check || check->bytes != plain) {
      std::fprintf(stderr, "native_bench: serving %s does not give its plain bytes\n", key.c_str());
      return 1;
    }

    const std::size_t n_serve = batch_size(serve);
    const std::size_t n_copy = batch_size(copy);
    std::vector<double> serve_us, copy_us;
    for (int s = 0; s < samples; ++s) {
      serve_us.push_back(per_op_us(serve, n_serve));
      copy_us.push_back(per_op_us(copy, n_copy));
    }
    files.push_back({{"key", key},
                     {"plain", plain.size()},
                     {"stored", entry.stored.size()},
                     {"batch", {{"serve", n_serve}, {"copy", n_copy}}},
                     {"serve_us", serve_us},
                     {"copy_us", copy_us}});
  }
  std::printf("%s\n", Json{{"assets", files}}.dump().c_str());
  return 0;
}

// ---------------------------------------------------------------- tcp_ping

// A loopback listener that takes every connection and drops it at once.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1024) != 0) {
      std::perror("native_bench: listener");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          ::close(c);
        } else if (stop_.load()) {
          return;
        }
      }
    });
  }
  ~Listener() {
    stop_.store(true);
    ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The bare operation tcp_ping times: create a non-blocking socket, connect,
// wait for writability, read the outcome, close.
std::optional<double> bare_connect_ms(const sockaddr_in& addr) {
  const auto t0 = Clock::now();
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int error = rc == 0 ? 0 : errno;
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    error = ::poll(&p, 1, 3000) == 1 ? 0 : ETIMEDOUT;
    if (!error) {
      socklen_t len = sizeof error;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len);
    }
  }
  ::close(s);
  const auto t1 = Clock::now();
  if (error) return std::nullopt;
  return ms_between(t0, t1);
}

std::optional<double> resolve_ms(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const auto t0 = Clock::now();
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (res) ::freeaddrinfo(res);
  const auto t1 = Clock::now();
  if (rc != 0) return std::nullopt;
  return ms_between(t0, t1);
}

struct PingOutcome {
  bool handled = false;
  std::optional<double> reported_ms;  // what the page would be answered
  std::string error;
  double wall_ms = 0;  // the whole call, as the main thread spends it
};

PingOutcome tcp_ping(const Json& args) {
  PingOutcome out;
  tovrel::shell::Resolver resolver([&out](bool ok, const Json& value) {
    if (ok && value.is_number()) {
      out.reported_ms = value.get<double>();
    } else {
      out.error = value.is_string() ? value.get<std::string>() : value.dump();
    }
  });
  tovrel::shell::CommandCall call{"tcp_ping", tovrel::shell::Payload{args}, resolver, {}};
  const auto t0 = Clock::now();
  out.handled = tovrel::CommandDispatcher{}(std::move(call));
  out.wall_ms = ms_between(t0, Clock::now());
  return out;
}

int bench_tcp_ping(int calls) {
  Listener listener;
  const std::string port = std::to_string(listener.port());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(listener.port());
  // The arguments as the page's bridge delivers them: parsed JSON text.
  const Json literal = Json::parse(R"({"host":"127.0.0.1","port":)" + port + "}");
  const Json named = Json::parse(R"({"host":"localhost","port":)" + port + "}");

  const PingOutcome probe = tcp_ping(literal);
  if (!probe.handled || !probe.reported_ms) {
    const std::string why = !probe.handled ? "tcp_ping is not handled by the dispatcher" : probe.error;
    std::printf("%s\n", Json{{"tcp_ping", {{"available", false}, {"error", why}}}}.dump().c_str());
    return 0;
  }

  std::vector<double> bare, ping_literal, ping_literal_wall, ping_named, ping_named_wall, resolve;
  std::size_t failures = 0;
  const int warmup = 100;
  for (int i = 0; i < warmup + calls; ++i) {
    const bool keep = i >= warmup;
    // The order turns from round to round so no kind always follows another.
    for (int k = 0; k < 4; ++k) {
      switch ((i + k) % 4) {
        case 0:
          if (auto v = bare_connect_ms(addr)) {
            if (keep) bare.push_back(*v);
          } else {
            ++failures;
          }
          break;
        case 1: {
          auto p = tcp_ping(literal);
          if (!p.reported_ms) {
            ++failures;
          } else if (keep) {
            ping_literal.push_back(*p.reported_ms);
            ping_literal_wall.push_back(p.wall_ms);
          }
          break;
        }
        case 2: {
          auto p = tcp_ping(named);
          if (!p.reported_ms) {
            ++failures;
          } else if (keep) {
            ping_named.push_back(*p.reported_ms);
            ping_named_wall.push_back(p.wall_ms);
          }
          break;
        }
        case 3:
          if (auto v = resolve_ms("localhost", port)) {
            if (keep) resolve.push_back(*v);
          } else {
            ++failures;
          }
          break;
      }
    }
  }
  Json result = {{"available", true},
                 {"failures", failures},
                 {"bare_ms", bare},
                 {"ping_literal_ms", ping_literal},
                 {"ping_literal_wall_ms", ping_literal_wall},
                 {"ping_named_ms", ping_named},
                 {"ping_named_wall_ms", ping_named_wall},
                 {"resolve_ms", resolve}};
  std::printf("%s\n", Json{{"tcp_ping", result}}.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  auto count = [&](int fallback) { return argc > 2 ? std::max(1, std::atoi(argv[2])) : fallback; };
  if (mode == "dump-page" && argc == 3) return dump_page(argv[2]);
  if (mode == "assets") return bench_assets(count(31));
  if (mode == "tcp-ping") return bench_tcp_ping(count(2000));
  return usage();
}
