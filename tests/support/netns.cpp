// Runs a command in a network namespace of its own, so that everything a test or
// benchmark starts (display, programs, signalling server, browsers) can reach
// nothing but itself; a call between two engines then never sends a packet,
// multicast name lookups included, past this machine:
//
//   lo      127.0.0.1 and ::1, brought up
//   tovrel0 a TUN interface holding 198.51.100.1/24 (a documentation range)
//           and the namespace's default route. The engine offers call
//           candidates only on the default route's address; what is sent to
//           the route's far side lands in this process's unread TUN handle and
//           is dropped, so nothing leaves the namespace.
//
//   tovrel_netns COMMAND [ARGS...]     (needs root)
//
// Without the right to make a namespace it runs nothing and exits with 77, which
// the test runner counts as skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kTunName = "tovrel0";
constexpr const char* kTunAddress = "198.51.100.1";
constexpr const char* kTunMask = "255.255.255.0";

bool fail(const char* what) {
  std::fprintf(stderr, "tovrel_netns: %s: %s\n", what, std::strerror(errno));
  return false;
}

sockaddr inet(const char* text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, text, &a.sin_addr);
  sockaddr out{};
  std::memcpy(&out, &a, sizeof a);
  return out;
}

bool bring_up(int s, const char* name) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  if (::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return fail("reading interface flags");
  ifr.ifr_flags |= IFF_UP;
  if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) return fail("bringing an interface up");
  return true;
}

bool setup(int s) {
  if (!bring_up(s, "lo")) return false;

  // The TUN handle is left open (not close-on-exec) for the command's lifetime:
  // without it the interface has no carrier.
  const int tun = ::open("/dev/net/tun", O_RDWR);
  if (tun < 0) return fail("opening /dev/net/tun");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, kTunName, IFNAMSIZ - 1);
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (::ioctl(tun, TUNSETIFF, &ifr) != 0) return fail("creating the TUN interface");

  ifr = {};
  std::strncpy(ifr.ifr_name, kTunName, IFNAMSIZ - 1);
  ifr.ifr_addr = inet(kTunAddress);
  if (::ioctl(s, SIOCSIFADDR, &ifr) != 0) return fail("setting the TUN address");
  ifr.ifr_netmask = inet(kTunMask);
  if (::ioctl(s, SIOCSIFNETMASK, &ifr) != 0) return fail("setting the TUN netmask");
  if (!bring_up(s, kTunName)) return false;

  rtentry route{};
  route.rt_dst = inet("0.0.0.0");
  route.rt_genmask = inet("0.0.0.0");
  route.rt_flags = RTF_UP;
  char dev[IFNAMSIZ] = {};
  std::strncpy(dev, kTunName, IFNAMSIZ - 1);
  route.rt_dev = dev;
  if (::ioctl(s, SIOCADDRT, &route) != 0) return fail("adding the default route");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: tovrel_netns COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    fail("a network namespace of its own (root needed); not run");
    return 77;
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0 || !setup(s)) return 1;
  ::close(s);
  ::execvp(argv[1], argv + 1);
  fail("exec");
  return 127;
}
