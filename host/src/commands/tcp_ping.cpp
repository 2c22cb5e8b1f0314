/*
 * Measures how long opening a TCP connection takes. ping joins the host and port into text;
 * resolve_socket_addrs splits that text again at its last colon. It takes an IPv4 or bracketed
 * IPv6 literal directly and otherwise asks the system resolver, and time_connect_first times a
 * connect to the first address only. time_connect opens a non-blocking socket, waits at most
 * kConnectTimeout for the connect, closes the socket and converts the monotonic-clock span to
 * milliseconds. Every failure comes back as text, mostly built by os_error_text from a system
 * code; on Windows the socket library is started once before any resolve or connect.
 */
#include "commands/tcp_ping.hpp"

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

#include "commands/os_error.hpp"
#include "support/unicode.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tovrel::commands {
namespace {

using support::err;
using Failure = std::string;

// The text used on both platforms for a connect that did not finish within kConnectTimeout.
constexpr const char* kTimedOut = "connection timed out";

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
void close_native(NativeSocket s) { ::closesocket(s); }
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
void close_native(NativeSocket s) { ::close(s); }
#endif

// Owns a socket; whatever path leaves the connect, the socket is closed.
class SocketGuard {
 public:
  explicit SocketGuard(NativeSocket s) : s_(s) {}
  // Copying is deleted so that only one guard ever closes a given socket.
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  ~SocketGuard() { close(); }
  NativeSocket get() const { return s_; }
  // After closing, the guard resets to kNoSocket, so a later call or the destructor does nothing;
  // time_connect closes early and lets the destructor run afterwards.
  void close() {
    if (s_ != kNoSocket) close_native(s_);
    s_ = kNoSocket;
  }

 private:
  // Holds kNoSocket once closed, or when the guard was built with it.
  NativeSocket s_;
};

// Nanoseconds on the monotonic clock.
std::int64_t monotonic_ns() {
#ifdef _WIN32
  // The high-resolution performance counter; split so the product cannot overflow.
  static const std::int64_t freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<std::int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::int64_t ticks = now.QuadPart;
  // Whole seconds and the remainder are scaled apart. At 10,000,000 ticks per second, 25,000,000
  // ticks give 2 * 1e9 + 5,000,000 * 1e9 / 1e7 = 2,500,000,000 ns. Computing ticks * 1e9 directly
  // would pass 2^63 after about 922 seconds at that frequency.
  return ticks / freq * 1'000'000'000 + ticks % freq * 1'000'000'000 / freq;
#else
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // CLOCK_MONOTONIC does not jump when the wall clock is set, so the difference of two readings is
  // a real span.
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
#endif
}

#ifdef _WIN32
// Windows Sockets 2.2, started once for the life of the process.
int winsock_started() {
  // call_once runs WSAStartup once, even when several threads ping at once. rc keeps the result,
  // so a failed start is reported again on every later call and never retried.
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    rc = WSAStartup(MAKEWORD(2, 2), &data);
  });
  return rc;
}
#endif

// Accepts only plain decimal digits: "08" reads as 8, while "", "+8", "8x" and "65536" (out of
// range for 16 bits) give nullopt.
std::optional<std::uint16_t> parse_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return port;
}

// Handles numeric forms only, with no lookup: dotted IPv4 as it stands, and IPv6 only inside
// brackets. So "[::1]" is a literal, while "::1" and any name give nullopt and go to the resolver.
std::optional<SocketAddress> parse_literal(std::string_view host, std::uint16_t port) {
  SocketAddress a;
  a.port = port;
  // Copied into a std::string because inet_pton needs a NUL-terminated string.
  const std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), a.ip.data()) == 1) {
    a.family = SocketAddress::Family::v4;
    return a;
  }
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    const std::string inner = text.substr(1, text.size() - 2);
    if (inet_pton(AF_INET6, inner.c_str(), a.ip.data()) == 1) {
      a.family = SocketAddress::Family::v6;
      return a;
    }
  }
  return std::nullopt;
}

socklen_t to_sockaddr(const SocketAddress& a, sockaddr_storage& out) {
  // Zeroing first leaves sin_zero and every field not set below at zero.
  std::memset(&out, 0, sizeof out);
  if (a.family == SocketAddress::Family::v4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&out);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(a.port);
    std::memcpy(&sin->sin_addr, a.ip.data(), 4);
    // The returned length is the size of the concrete structure, not of sockaddr_storage, and it
    // goes with the address to connect.
    return static_cast<socklen_t>(sizeof(sockaddr_in));
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(a.port);
  sin6->sin6_flowinfo = a.flowinfo;
  sin6->sin6_scope_id = a.scope_id;
  std::memcpy(&sin6->sin6_addr, a.ip.data(), 16);
  return static_cast<socklen_t>(sizeof(sockaddr_in6));
}

// The resolver is asked with no service, so the caller's port is written into every address.
// Families other than IPv4 and IPv6 give nullopt and are dropped by the callers.
std::optional<SocketAddress> from_sockaddr(const sockaddr* sa, std::uint16_t port) {
  SocketAddress a;
  a.port = port;
  if (sa->sa_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    a.family = SocketAddress::Family::v4;
    std::memcpy(a.ip.data(), &sin->sin_addr, 4);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
    a.family = SocketAddress::Family::v6;
    std::memcpy(a.ip.data(), &sin6->sin6_addr, 16);
    a.flowinfo = sin6->sin6_flowinfo;
    a.scope_id = sin6->sin6_scope_id;
    return a;
  }
  return std::nullopt;
}

#ifdef _WIN32
support::Result<std::vector<SocketAddress>, Failure> system_resolve(const std::string& host, std::uint16_t port) {
  // The wide resolver, so a name outside ASCII is not forced through the ANSI
  // code page. Text that is not UTF-8, or holds a NUL, names no host.
  std::optional<std::u16string> utf16;
  // utf16 stays empty when the name holds a NUL or is not valid UTF-8; both cases report the same
  // host-not-found text as an unknown name.
  if (host.find('\0') == std::string::npos) utf16 = support::utf8_to_utf16(host);
  if (!utf16) return err(os_error_text(WSAHOST_NOT_FOUND));
  const std::wstring wide(utf16->begin(), utf16->end());

  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* res = nullptr;
  const int rc = GetAddrInfoW(wide.c_str(), nullptr, &hints, &res);
  if (rc != 0) return err(os_error_text(rc));
  // Frees the result list when the function returns, after every address has been copied out.
  std::unique_ptr<ADDRINFOW, decltype(&FreeAddrInfoW)> owned(res, &FreeAddrInfoW);
  std::vector<SocketAddress> out;
  for (const ADDRINFOW* p = res; p; p = p->ai_next) {
    // Entries without an address are skipped instead of failing the whole lookup.
    if (!p->ai_addr) continue;
    if (auto a = from_sockaddr(p->ai_addr, port)) out.push_back(*a);
  }
  return out;
}
#else
std::string resolver_failure(int rc, int saved_errno) {
  // EAI_SYSTEM means the cause is in errno, which the caller captured right after getaddrinfo;
  // every other code has its own resolver message.
  if (rc == EAI_SYSTEM) return os_error_text(saved_errno);
  return std::string("failed to lookup address information: ") + gai_strerror(rc);
}

support::Result<std::vector<SocketAddress>, Failure> system_resolve(const std::string& host, std::uint16_t port) {
  // A NUL would cut the name short and resolve another one.
  if (host.find('\0') != std::string::npos) return err(resolver_failure(EAI_NONAME, 0));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  // errno is read here, before any later call can change it.
  if (rc != 0) return err(resolver_failure(rc, errno));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(res, &freeaddrinfo);
  std::vector<SocketAddress> out;
  for (const addrinfo* p = res; p; p = p->ai_next) {
    if (!p->ai_addr) continue;
    if (auto a = from_sockaddr(p->ai_addr, port)) out.push_back(*a);
  }
  return out;
}
#endif

#ifdef _WIN32
support::Result<NativeSocket, Failure> open_socket(int family) {
  // WSA_FLAG_NO_HANDLE_INHERIT keeps processes started later from inheriting the socket.
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != INVALID_SOCKET) return s;
  const int e = WSAGetLastError();
  // Any error other than WSAEINVAL is final; only an unknown flag gets the fallback below.
  if (e != WSAEINVAL) return err(os_error_text(e));
  // Systems before Windows 7 SP1 do not know the flag: clear the inherit bit
  // by hand instead.
  s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return err(os_error_text(WSAGetLastError()));
  if (!SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
    const auto code = static_cast<int>(GetLastError());
    ::closesocket(s);
    return err(os_error_text(code));
  }
  return s;
}

// Starts the connect without blocking and waits for it at most kConnectTimeout.
support::Result<bool, Failure> connect_with_timeout(SOCKET s, const sockaddr* sa, socklen_t len) {
  // Non-blocking, so connect returns at once with WSAEWOULDBLOCK and select can bound the wait. A
  // connect that completes at once returns true with no wait.
  u_long nonblocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) return err(os_error_text(WSAGetLastError()));
  if (::connect(s, sa, len) == 0) return true;
  const int e = WSAGetLastError();
  if (e != WSAEWOULDBLOCK) return err(os_error_text(e));

  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv{};
  tv.tv_sec = static_cast<long>(kConnectTimeout.count());
  tv.tv_usec = 0;
  // Windows ignores the first argument. A failed connect shows in the except set and a finished
  // one in the write set; 0 means the timeout passed.
  const int n = ::select(0, nullptr, &writable, &failed, &tv);
  if (n == SOCKET_ERROR) return err(os_error_text(WSAGetLastError()));
  if (n == 0) return err(std::string(kTimedOut));
  int so_error = 0;
  int so_len = sizeof so_error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &so_len) != 0) {
    return err(os_error_text(WSAGetLastError()));
  }
  // After select, SO_ERROR holds the connect's outcome, so a refused or unreachable peer is
  // reported here with its own code.
  if (so_error != 0) return err(os_error_text(so_error));
  // Marked failed but with no pending error: getpeername decides, since it fails when no peer is
  // connected.
  if (FD_ISSET(s, &failed)) {
    sockaddr_storage peer;
    int peer_len = sizeof peer;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
      return err(os_error_text(WSAGetLastError()));
    }
  }
  return true;
}
#else
support::Result<NativeSocket, Failure> open_socket(int family) {
  // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking. SOCK_CLOEXEC keeps the
  // descriptor out of programs started later by exec.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return err(os_error_text(errno));
  return fd;
}

// Starts the connect without blocking and waits for it at most kConnectTimeout;
// a signal during the wait does not lengthen or shorten it.
support::Result<bool, Failure> connect_with_timeout(int fd, const sockaddr* sa, socklen_t len) {
  if (::connect(fd, sa, len) == 0) return true;
  // EINTR counts as in progress too: an interrupted connect goes on in the background, and poll
  // below waits for its outcome.
  if (errno != EINPROGRESS && errno != EINTR) return err(os_error_text(errno));

  // The deadline is fixed once, so time spent in interrupted polls counts against the same 3
  // seconds.
  const std::int64_t deadline =
      monotonic_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(kConnectTimeout).count();
  pollfd pfd{fd, POLLOUT, 0};
  for (;;) {
    const std::int64_t left = deadline - monotonic_ns();
    if (left <= 0) return err(std::string(kTimedOut));
    // Rounded up: poll never waits less than asked, so the wait is never cut short.
    const int ms = static_cast<int>((left + 999'999) / 1'000'000);
    // Cleared before each poll, so nothing left from an interrupted round is read after the loop.
    pfd.revents = 0;
    const int n = ::poll(&pfd, 1, ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    // On 0 the loop recomputes what is left; once that reaches the deadline it reports kTimedOut.
    if (n > 0) break;
  }
  int so_error = 0;
  socklen_t so_len = sizeof so_error;
  // SO_ERROR carries the connect's result: 0 on success, otherwise the errno value of the failure,
  // such as a refusal.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) != 0) return err(os_error_text(errno));
  if (so_error != 0) return err(os_error_text(so_error));
  if (pfd.revents & (POLLERR | POLLHUP)) {
    // No pending error, yet the socket was hung up: it is connected only if it
    // has a peer.
    sockaddr_storage peer;
    socklen_t peer_len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return err(os_error_text(errno));
  }
  return true;
}
#endif

}  // namespace

std::string SocketAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  const int af = family == Family::v4 ? AF_INET : AF_INET6;
  // If inet_ntop fails, the result is just "?", with no port.
  if (!inet_ntop(af, ip.data(), buf, sizeof buf)) return "?";
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about a
  // literal concatenated in front of a std::string.
  std::string out;
  // Brackets go only around IPv6, so the colon before the port stays unambiguous, as in
  // "[::1]:443".
  if (family == Family::v6) out += '[';
  out += buf;
  if (family == Family::v6) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

// The host is copied as it is, with no brackets added; an IPv6 literal must already carry them to
// be read back as one.
std::string join_host_port(std::string_view host, std::uint16_t port) {
  std::string out(host);
  out += ':';
  out += std::to_string(port);
  return out;
}

support::Result<std::vector<SocketAddress>, std::string> resolve_socket_addrs(std::string_view text) {
#ifdef _WIN32
  if (const int rc = winsock_started(); rc != 0) return err(os_error_text(rc));
#endif
  // The text is split at its last colon, so "[::1]:443" gives host "[::1]" and port 443. Text with
  // no colon is rejected before any lookup.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return err(std::string("invalid socket address"));
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return err(std::string("invalid port value"));
  const std::string_view host = text.substr(0, colon);
  // A literal skips the resolver and yields exactly one address.
  if (auto literal = parse_literal(host, *port)) return std::vector<SocketAddress>{*literal};
  return system_resolve(std::string(host), *port);
}

support::Result<double, std::string> time_connect(const SocketAddress& address) {
#ifdef _WIN32
  if (const int rc = winsock_started(); rc != 0) return err(os_error_text(rc));
#endif
  sockaddr_storage ss;
  const socklen_t len = to_sockaddr(address, ss);

  // The clock starts before the socket is created, so socket setup is part of the measured time.
  const std::int64_t start = monotonic_ns();
  auto opened = open_socket(address.family == SocketAddress::Family::v4 ? AF_INET : AF_INET6);
  if (!opened) return err(std::move(opened.error()));
  SocketGuard sock(opened.value());
  // On every early return, the guard's destructor closes the socket.
  auto connected = connect_with_timeout(sock.get(), reinterpret_cast<const sockaddr*>(&ss), len);
  if (!connected) return err(std::move(connected.error()));
  // Closed before the clock is read, so the close falls inside the measured span.
  sock.close();
  return elapsed_ms(monotonic_ns() - start);
}

support::Result<double, std::string> time_connect_first(const std::vector<SocketAddress>& addresses) {
  // An empty list gets its own error instead of a connect attempt; the resolver gives one when
  // none of its entries was IPv4 or IPv6.
  if (addresses.empty()) return err(std::string("no address resolved"));
  return time_connect(addresses.front());
}

// A resolve error is passed up as its text; otherwise only the first address is timed.
support::Result<double, std::string> ping(std::string_view host, std::uint16_t port) {
  auto addresses = resolve_socket_addrs(join_host_port(host, port));
  if (!addresses) return err(std::move(addresses.error()));
  return time_connect_first(addresses.value());
}

double elapsed_ms(std::uint64_t seconds, std::uint32_t nanoseconds) {
  // For example, 2 s and 500,000,000 ns give (0.5 + 2) * 1000 = 2500.0.
  return (static_cast<double>(nanoseconds) / 1e9 + static_cast<double>(seconds)) * 1000.0;
}

double elapsed_ms(std::int64_t nanoseconds) {
  // A negative span becomes 0, giving 0.0 ms.
  if (nanoseconds < 0) nanoseconds = 0;
  // The span is split into whole seconds and leftover nanoseconds: 2,500,000,000 ns gives 2 and
  // 500,000,000.
  const auto s = static_cast<std::uint64_t>(nanoseconds / 1'000'000'000);
  const auto n = static_cast<std::uint32_t>(nanoseconds % 1'000'000'000);
  return elapsed_ms(s, n);
}

}  // namespace tovrel::commands
