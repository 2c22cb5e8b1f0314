/*
 * Provides two test helpers. EnvGuard records an environment variable when built and on
 * destruction writes the old value back, or removes the variable if it was absent; Windows goes
 * through the wide-character API and elsewhere setenv/unsetenv are used. LoopbackSocket owns one
 * TCP socket kept as a uintptr_t, and moves hand it over so only one object ever closes it.
 * listener binds to loopback on a system-chosen port and reports that port, and connect_v4 starts
 * a nonblocking connect and waits a bounded time. Winsock is started lazily, once, before the
 * first socket is made.
 */
#include "support.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace testing_support {

#ifdef _WIN32
namespace {
// UTF-8 never needs more UTF-16 units than it has bytes, so size + 1 is enough. On failure n is 0
// and the result is empty.
std::wstring widen(const std::string& s) {
  std::wstring w(s.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(),
                                    static_cast<int>(w.size()));
  w.resize(static_cast<std::size_t>(n));
  return w;
}
}  // namespace

// The first call returns the size including the terminator and the second returns the length
// without it, so resize(m) drops the NUL. A zero size with any error other than not-found still
// counts as present, so the destructor writes back an empty value.
EnvGuard::EnvGuard(std::string name) : name_(std::move(name)), had_(false) {
  const std::wstring wname = widen(name_);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n > 0) {
    old_.resize(n);
    const DWORD m = GetEnvironmentVariableW(wname.c_str(), old_.data(), n);
    old_.resize(m);
    had_ = true;
  } else {
    had_ = GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  }
}
EnvGuard::~EnvGuard() {
  if (had_) {
    set_wide(old_);
  } else {
    unset();
  }
}
void EnvGuard::set(const std::string& utf8_value) { set_wide(widen(utf8_value)); }
void EnvGuard::set_wide(const std::wstring& value) {
  SetEnvironmentVariableW(widen(name_).c_str(), value.c_str());
}
void EnvGuard::unset() { SetEnvironmentVariableW(widen(name_).c_str(), nullptr); }
#else
// The value is copied at once because a later setenv or unsetenv may invalidate the pointer getenv
// returned.
EnvGuard::EnvGuard(std::string name) : name_(std::move(name)) {
  const char* v = std::getenv(name_.c_str());
  had_ = v != nullptr;
  if (v) old_ = v;
}
EnvGuard::~EnvGuard() {
  if (had_) {
    set_raw(old_);
  } else {
    unset();
  }
}
void EnvGuard::set(const std::string& utf8_value) { set_raw(utf8_value); }
// The overwrite flag 1 makes set and restore replace a value that is already there.
void EnvGuard::set_raw(const std::string& bytes) { ::setenv(name_.c_str(), bytes.c_str(), 1); }
void EnvGuard::unset() { ::unsetenv(name_.c_str()); }
#endif

namespace {

#ifdef _WIN32
using Native = SOCKET;
const Native kNone = INVALID_SOCKET;
void close_native(Native s) { closesocket(s); }
void ensure_winsock() {
  // Static initialisation runs WSAStartup at most once per process. Its result is not checked, so
  // a failure shows up only as the first socket call failing.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
bool set_nonblocking(Native s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
// On Windows, a failed connect is signalled through the exception set, so only the write set
// counts as success.
bool wait_writable(Native s, int wait_ms) {
  fd_set w, x;
  FD_ZERO(&w);
  FD_ZERO(&x);
  FD_SET(s, &w);
  FD_SET(s, &x);
  // The wait is split into seconds and microseconds; for example, 1500 ms becomes 1 s and 500000
  // µs.
  timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
  if (select(0, nullptr, &w, &x, &tv) <= 0) return false;
  return FD_ISSET(s, &w) != 0;
}
#else
using Native = int;
const Native kNone = -1;
void close_native(Native s) { ::close(s); }
void ensure_winsock() {}
bool set_nonblocking(Native s) { return fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) == 0; }
// POLLOUT is also raised when a connect fails, so SO_ERROR is read to tell a refused connect from
// a completed one.
bool wait_writable(Native s, int wait_ms) {
  pollfd p{s, POLLOUT, 0};
  if (poll(&p, 1, wait_ms) <= 0) return false;
  int so = 0;
  socklen_t len = sizeof so;
  getsockopt(s, SOL_SOCKET, SO_ERROR, &so, &len);
  return so == 0 && (p.revents & POLLOUT);
}
#endif

// Handles are kept as uintptr_t in the class; these two functions cast between that and the
// platform's type.
Native to_native(std::uintptr_t fd) { return static_cast<Native>(fd); }
std::uintptr_t from_native(Native s) { return static_cast<std::uintptr_t>(s); }

}  // namespace

// The source is left holding kNone so its destructor does not close the handed-over socket.
LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, from_native(kNone))), port_(other.port_) {}

// Self-move is a no-op. Otherwise the socket currently held is closed before the other one is
// taken.
LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    if (valid()) close_native(to_native(fd_));
    fd_ = std::exchange(other.fd_, from_native(kNone));
    port_ = other.port_;
  }
  return *this;
}

LoopbackSocket::~LoopbackSocket() {
  if (valid()) close_native(to_native(fd_));
}

bool LoopbackSocket::valid() const { return to_native(fd_) != kNone; }

// The address is zero-initialised, so its port is 0 and the system picks a free one; getsockname
// then reads that port back. A negative backlog skips listen. On any failure, returning nullopt
// destroys `s`, which closes its socket.
std::optional<LoopbackSocket> LoopbackSocket::listener(bool v6, int backlog) {
  ensure_winsock();
  LoopbackSocket s;
  s.fd_ = from_native(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s.valid()) return std::nullopt;
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (bind(to_native(s.fd_), reinterpret_cast<sockaddr*>(&ss), len) != 0) return std::nullopt;
  if (backlog >= 0 && listen(to_native(s.fd_), backlog) != 0) return std::nullopt;
  if (getsockname(to_native(s.fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  s.port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return s;
}

std::uint16_t LoopbackSocket::closed_port() {
  // Bound but never listening, then closed: nothing answers on the port.
  auto s = listener(false, -1);
  // Returns 0 when no socket could be bound.
  return s ? s->port() : 0;
}

// Any socket already held is closed first. An immediate connect returns true, and any other result
// waits up to wait_ms for completion, giving false on timeout or error.
bool LoopbackSocket::connect_v4(std::uint16_t port, int wait_ms) {
  ensure_winsock();
  if (valid()) close_native(to_native(fd_));
  fd_ = from_native(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!valid() || !set_nonblocking(to_native(fd_))) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(to_native(fd_), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
  return wait_writable(to_native(fd_), wait_ms);
}

// The platform's "connection refused" error code, which tests can compare against the error from a
// connect to closed_port().
int refused_code() {
#ifdef _WIN32
  return WSAECONNREFUSED;
#else
  return ECONNREFUSED;
#endif
}

}  // namespace testing_support
