#pragma once
// Helpers shared by the command tests: the environment and loopback sockets (POSIX or Windows Sockets, whichever the build is for).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calls.hpp"

namespace testing_support {

// Sets or clears an environment variable, and puts it back as it was when the
// guard ends.
class EnvGuard {
 public:
  explicit EnvGuard(std::string name);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  void set(const std::string& utf8_value);
  void unset();
#ifdef _WIN32
  void set_wide(const std::wstring& value);
#else
  void set_raw(const std::string& bytes);
#endif

 private:
  std::string name_;
  bool had_;
#ifdef _WIN32
  std::wstring old_;
#else
  std::string old_;
#endif
};

// A TCP socket on the loopback, closed when the object ends.
class LoopbackSocket {
 public:
  LoopbackSocket() = default;
  LoopbackSocket(LoopbackSocket&& other) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  ~LoopbackSocket();

  // A listener on 127.0.0.1 (or ::1) on a port the system picks.
  static std::optional<LoopbackSocket> listener(bool v6, int backlog);
  // A port on 127.0.0.1 that was free a moment ago and on which nothing listens.
  static std::uint16_t closed_port();
  // Starts a non-blocking connect to 127.0.0.1:port and waits up to wait_ms for it:
  // true when it completed.
  bool connect_v4(std::uint16_t port, int wait_ms);

  std::uint16_t port() const { return port_; }
  bool valid() const;

 private:
  std::uintptr_t fd_ = ~std::uintptr_t{0};
  std::uint16_t port_ = 0;
};

// The system's code for a refused connection.
int refused_code();

}  // namespace testing_support
