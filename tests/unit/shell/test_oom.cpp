// Linked with the program's allocation functions: running out of memory ends
// the process at once with the size asked for, even on the start-up thread,
// instead of being caught and turned into an ordinary start-up failure.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "shell/core/runtime.hpp"

TEST(OutOfMemoryDeathTest, EndsTheProcessAtOnceWithTheSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto h = tovrel::shell::spawn_thread(8u << 20, "create-context", [] {
          std::vector<char> huge(std::size_t(1) << 50);
          return huge.size();
        });
        if (h.ok()) (void)h->join();
        std::exit(101);  // not reached: the allocation ends the process first
      },
      testing::KilledBySignal(SIGABRT), "memory allocation of 1125899906842624 bytes failed");
}
