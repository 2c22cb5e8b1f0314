/*
 * Exercises tcp_ping end to end through the dispatcher, and also its pieces on their own: address
 * resolution, the timed connect that tries only the first resolved address, the three-second
 * timeout, and the conversion of elapsed time to milliseconds. A successful answer is a
 * floating-point millisecond count. A failure is the system's error text with its code, as
 * os_error_text builds it. The v4 and v6_loopback helpers build SocketAddress values directly for
 * time_connect_first and resolve_socket_addrs. Name failures use a name the resolver refuses
 * outright, inside a private network namespace on POSIX.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/os_error.hpp"
#include "support/system_error.hpp"
#include "commands/tcp_ping.hpp"
#include "support.hpp"

#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Every address here is on the loopback, and no name goes to a name server.

using testing_support::Answers;
using testing_support::LoopbackSocket;
using testing_support::make_call;
using tovrel::CommandDispatcher;
using tovrel::commands::SocketAddress;
using tovrel::shell::Json;

namespace {

// Sends one tcp_ping through a fresh dispatcher with an object payload and returns its single
// answer. If no answer came, the expectation has already failed, and a not-ok null answer is
// returned so callers can still read it.
Answers::Answer ping_call(const std::string& host, std::uint16_t port) {
  Answers answers;
  EXPECT_TRUE(CommandDispatcher{}(
      make_call("tcp_ping", tovrel::shell::Payload(Json{{"host", host}, {"port", port}}), answers)));
  EXPECT_EQ(answers.list.size(), 1u);
  if (answers.list.empty()) return {false, nullptr};
  return answers.list[0];
}

SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  SocketAddress s;
  s.family = SocketAddress::Family::v4;
  s.ip = {a, b, c, d};
  s.port = port;
  return s;
}

SocketAddress v6_loopback(std::uint16_t port) {
  SocketAddress s;
  s.family = SocketAddress::Family::v6;
  // Setting only byte 15 to 1 gives ::1, as the to_string check in the resolution test expects.
  s.ip[15] = 1;
  s.port = port;
  return s;
}

// Builds the expected refused text from the platform's own refused code, so comparisons follow the
// system's wording rather than a fixed string.
std::string refused_text() { return tovrel::commands::os_error_text(testing_support::refused_code()); }

}  // namespace

// Loopback connects are accepted by the system's queue even though nobody calls accept, so each
// ping completes quickly.
TEST(TcpPing, AListeningLoopbackPortAnswersSmallFractionalMilliseconds) {
  auto v4_listener = LoopbackSocket::listener(false, 16);
  ASSERT_TRUE(v4_listener);
  auto v6_listener = LoopbackSocket::listener(true, 16);
  struct Case {
    std::string host;
    std::uint16_t port;
  };
  std::vector<Case> cases = {{"127.0.0.1", v4_listener->port()}};
  if (v6_listener) {
    cases.push_back({"[::1]", v6_listener->port()});
    cases.push_back({"::1", v6_listener->port()});  // a numeric host: the resolver parses it
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto answer = ping_call(c.host, c.port);
    ASSERT_TRUE(answer.ok) << answer.value;
    // The answer must be a JSON float, not an integer.
    ASSERT_TRUE(answer.value.is_number_float()) << answer.value;
    const double ms = answer.value.get<double>();
    EXPECT_TRUE(std::isfinite(ms));
    EXPECT_GT(ms, 0.0);
    EXPECT_LT(ms, 3000.0);
    // A non-zero fraction is required: 0.042 passes, while 1.0 fails.
    EXPECT_NE(ms, std::floor(ms)) << "the time keeps its fraction";
  }
}

TEST(TcpPing, AClosedPortGivesTheSystemsRefusedText) {
  // closed_port gives a port that was free a moment ago, so a connect there is refused; 0 means no
  // such port was found.
  const std::uint16_t port = LoopbackSocket::closed_port();
  ASSERT_NE(port, 0);
  const auto answer = ping_call("127.0.0.1", port);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json(refused_text()));
#ifdef _WIN32
  // The message must not be empty, so the comparison below cannot pass on two empty texts.
  EXPECT_NE(tovrel::support::system_message(10061), "");
  EXPECT_EQ(answer.value, Json(tovrel::support::system_message(10061) + " (os error 10061)"));
#else
  EXPECT_EQ(answer.value, Json("Connection refused (os error 111)"));
#endif
}

// Port 0 is a valid u16, so the arguments pass and only the connect fails. Its code differs
// between systems, so the test reads the code back out of the text.
TEST(TcpPing, PortZeroPassesTheArgumentsAndFailsAtTheConnect) {
  const auto answer = ping_call("127.0.0.1", 0);
  ASSERT_FALSE(answer.ok);
  const std::string text = answer.value.get<std::string>();
  const auto at = text.rfind(" (os error ");
  ASSERT_NE(at, std::string::npos) << text;
  ASSERT_EQ(text.back(), ')');
  // " (os error " is 11 characters long, and stoi stops at the closing parenthesis. For example,
  // "... (os error 49)" yields 49.
  const int code = std::stoi(text.substr(at + 11));
  EXPECT_NE(code, 0);
  // The whole text must be exactly what os_error_text builds from that code.
  EXPECT_EQ(text, tovrel::commands::os_error_text(code));
}

// time_connect_first connects only to the first address in its list. A listener followed by a
// closed port succeeds, while the reverse order fails with the refused text even though the second
// address would answer.
TEST(TcpPing, OnlyTheFirstAddressIsTried) {
  auto listener = LoopbackSocket::listener(false, 16);
  ASSERT_TRUE(listener);
  const std::uint16_t closed = LoopbackSocket::closed_port();
  const auto good = v4(127, 0, 0, 1, listener->port());

  EXPECT_TRUE(tovrel::commands::time_connect_first({good, v4(127, 0, 0, 1, closed)}).ok());
  const auto refused = tovrel::commands::time_connect_first({v4(127, 0, 0, 1, closed), good});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), refused_text());
  // The temporary listener only probes whether ::1 is usable, and it is closed again at the end of
  // the statement.
  if (LoopbackSocket::listener(true, 1)) {
    // [::1] first, refused, although 127.0.0.1 would answer.
    const auto v6_first = tovrel::commands::time_connect_first({v6_loopback(closed), good});
    EXPECT_FALSE(v6_first.ok());
  }

  // An empty list gets its own error text instead of a system error.
  const auto none = tovrel::commands::time_connect_first({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no address resolved");
}

TEST(TcpPing, AListenerThatNeverAcceptsTimesOutAfterThreeSeconds) {
  // A listener with the smallest queue that nobody accepts from: once the queue
  // is full the system drops further connection requests without an answer.
  auto listener = LoopbackSocket::listener(false, 0);
  ASSERT_TRUE(listener);
  std::vector<LoopbackSocket> fillers;
  bool full = false;
  for (int i = 0; i < 64 && !full; ++i) {
    LoopbackSocket s;
    full = !s.connect_v4(listener->port(), 500);
    // Every filler stays open in the vector, so the queue is still full during the timed connect.
    fillers.push_back(std::move(s));
  }
  if (!full) GTEST_SKIP() << "this system answered 64 connects to a listener that never accepts";

  // steady_clock keeps the measured time unaffected by changes to the wall clock.
  const auto start = std::chrono::steady_clock::now();
  const auto result = tovrel::commands::time_connect(v4(127, 0, 0, 1, listener->port()));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "connection timed out");
  // time_connect must give up after three seconds: at least 3.0 and less than 4.0 seconds as
  // measured here.
  EXPECT_GE(took.count(), 3.0);
  EXPECT_LT(took.count(), 4.0);
}

// Literal addresses are parsed directly. Any other text is split at its last colon into host and
// port, so "::1:80" becomes host "::1" and port 80.
TEST(Resolution, LiteralsAreTakenAsTheyAreAndNamesSplitAtTheLastColon) {
  using tovrel::commands::resolve_socket_addrs;
  struct Case {
    std::string text;
    std::vector<SocketAddress> want;
  };
  const Case cases[] = {
      {"127.0.0.1:443", {v4(127, 0, 0, 1, 443)}},
      {"10.1.2.3:0", {v4(10, 1, 2, 3, 0)}},
      {"[::1]:65535", {v6_loopback(65535)}},
      {"::1:80", {v6_loopback(80)}},  // no brackets: "::1" goes to the resolver, which reads it as a number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = resolve_socket_addrs(c.text);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), c.want);
  }
  // to_string wraps v6 addresses in brackets and leaves v4 addresses bare.
  EXPECT_EQ(v6_loopback(80).to_string(), "[::1]:80");
  EXPECT_EQ(v4(127, 0, 0, 1, 443).to_string(), "127.0.0.1:443");
}

// localhost may resolve to several addresses. Each one must carry the port and be either ::1 or a
// v4 address whose first byte is 127.
TEST(Resolution, LocalhostGivesLoopbackAddressesWithThePort) {
  const auto got = tovrel::commands::resolve_socket_addrs(tovrel::commands::join_host_port("localhost", 8443));
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_FALSE(got.value().empty());
  for (const auto& a : got.value()) {
    SCOPED_TRACE(a.to_string());
    EXPECT_EQ(a.port, 8443);
    EXPECT_TRUE(a == v6_loopback(8443) || (a.family == SocketAddress::Family::v4 && a.ip[0] == 127));
  }
}

TEST(Resolution, JoinWritesThePortInDecimal) {
  using tovrel::commands::join_host_port;
  EXPECT_EQ(join_host_port("example.org", 443), "example.org:443");
  // Nothing is escaped or bracketed. An empty host gives ":0", and a v6 host gives "::1:7", which
  // resolution later splits at its last colon.
  EXPECT_EQ(join_host_port("", 0), ":0");
  EXPECT_EQ(join_host_port("::1", 7), "::1:7");
}

// elapsed_ms takes either seconds plus nanoseconds or a signed nanosecond count and computes (ns /
// 1e9 + s) * 1000. The expected values are written in that same form, so their floating-point
// rounding matches exactly.
TEST(ElapsedTime, IsSecondsAndNanosecondsInMillisecondsNeverNegative) {
  using tovrel::commands::elapsed_ms;
  EXPECT_EQ(elapsed_ms(std::uint64_t{1}, 500'000'000u), 1500.0);
  EXPECT_EQ(elapsed_ms(std::uint64_t{0}, 1u), (1 / 1e9 + 0) * 1000);
  // 2'000'000'123 ns splits into 2 s and 123 ns, which gives 2000.000123 ms.
  EXPECT_EQ(elapsed_ms(std::int64_t{2'000'000'123}), (123 / 1e9 + 2) * 1000);
  // A negative count is clamped to 0 rather than reported as a negative time.
  EXPECT_EQ(elapsed_ms(std::int64_t{-5}), 0.0);
}

#ifdef _WIN32
TEST(Resolution, ANameThatCannotResolveGivesTheResolversCodeAndText) {
  // An empty label is refused by the resolver itself: no query goes out.
  const auto answer = ping_call("no..such.invalid", 443);
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(tovrel::support::system_message(11001), "");
  // The answer is the resolver's own message for its code, followed by that code.
  EXPECT_EQ(answer.value, Json(tovrel::support::system_message(11001) + " (os error 11001)"));
}
#else
namespace {

// Runs fn in a child process with a network namespace of its own, which has
// only a loopback that is down: nothing it resolves can leave the machine.
// nullopt when the system does not let us make one (not root).
std::optional<std::string> in_private_network(const std::function<std::string()>& fn) {
  // The pipe carries fn's text from the child back to the parent.
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Exit code 77 marks a failed unshare. Like any non-zero status, it makes the parent return
    // nullopt, which the test treats as a skip.
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    const std::string out = fn();
    // _exit leaves without running the exit-time cleanup that the forked copy of the test process
    // inherited.
    if (write(fds[1], out.data(), out.size()) < 0) _exit(1);
    _exit(0);
  }
  // The parent must close its write end, or read would never reach end-of-file after the child
  // exits.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal or ending with a non-zero status counts as no result.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace

TEST(Resolution, ANameThatCannotResolveGivesTheResolversText) {
  // An empty label cannot even be put into a query, so the resolver refuses the
  // name itself; the private namespace makes sure no query could go out anyway.
  const auto text = in_private_network([] {
    const auto answer = ping_call("no..such.invalid", 443);
    // A success is turned into a text that cannot match, so the parent's comparison fails.
    return answer.ok ? std::string("answered a number") : answer.value.get<std::string>();
  });
  if (!text) GTEST_SKIP() << "no private network namespace here (needs root)";
  // This is the resolver's failure text for a name it cannot look up.
  EXPECT_EQ(*text, "failed to lookup address information: Name or service not known");
}
#endif
