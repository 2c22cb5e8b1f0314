// Runs a command in a network namespace of its own whose one interface is
// loopback, brought up. Everything the benchmarks start (display, programs,
// signalling server, browsers) then talks over loopback and nothing else: the
// call's peers find no other interface to offer candidates on.
//
//   tovrel_bench_netns COMMAND [ARGS...]     (needs root)
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: tovrel_bench_netns COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    std::perror("tovrel_bench_netns: a network namespace of its own (root needed)");
    return 1;
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0 || (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr)) != 0) {
    std::perror("tovrel_bench_netns: bringing loopback up");
    return 1;
  }
  ::close(s);
  ::execvp(argv[1], argv + 1);
  std::perror("tovrel_bench_netns: exec");
  return 127;
}
