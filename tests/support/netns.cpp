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
// It also runs the command in a mount namespace of its own (nothing mounted in
// it propagates back) with private, empty directories for what an X server
// shares through the file system: the sockets' directory /tmp/.X11-unix and the
// keymaps' /var/lib/xkb. Every namespace's first Xvfb takes display :0 (its
// abstract socket is per network namespace), and they would otherwise delete and
// recreate one another's socket file and keymap file.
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
#include <sys/mount.h>
#include <sys/stat.h>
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

// A fresh tmpfs on dir, made first where it is missing (in the parent file
// system: an empty directory is all that is left there).
bool private_dir(const char* dir, const char* options, mode_t mode) {
  if (::mkdir(dir, mode) != 0 && errno != EEXIST) return fail(dir);
  if (::mount("tovrel", dir, "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) return fail(dir);
  return true;
}

bool own_files() {
  // Slave, not private: mounts made outside later still show here.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return fail("making the mounts one-way");
  // The sockets' directory is world-writable and sticky, as X clients expect it.
  return private_dir("/tmp/.X11-unix", "mode=1777", 01777) && private_dir("/var/lib/xkb", "mode=0755", 0755);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: tovrel_netns COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    fail("a network and mount namespace of its own (root needed); not run");
    return 77;
  }
  if (!own_files()) return 1;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0 || !setup(s)) return 1;
  ::close(s);
  ::execvp(argv[1], argv + 1);
  fail("exec");
  return 127;
}
