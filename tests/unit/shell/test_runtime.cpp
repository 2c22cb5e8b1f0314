/*
 * Tests the startup runtime. spawn_thread runs a job on a named thread with a chosen stack size
 * and gives a handle; its join returns the job's value, or an empty result when the job fails.
 * start runs an app main and turns an escaping failure into exit code 101. random_hex makes
 * lowercase hex keys. Failures are checked through what they write to stderr, so each failing case
 * captures stderr across both the spawn and the join.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "shell/core/runtime.hpp"

using namespace tovrel::shell;

TEST(StartupThread, RunsTheJobWithTheAskedStackAndName) {
  // 8 * 1024 * 1024 = 8388608 bytes. The job reads back its own stack size, which must equal this
  // exactly, so a fallback to 0 from current_stack_size fails the check.
  constexpr std::size_t kStack = 8u * 1024u * 1024u;
  auto h = spawn_thread(kStack, "create-context", [] {
    return std::make_pair(current_thread_name(), current_stack_size().value_or(0));
  });
  ASSERT_TRUE(h.ok()) << h.error();
  auto result = h->join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->first, "create-context");
  EXPECT_EQ(result->second, kStack);
}

TEST(StartupThread, AFailingJobGivesFailedAndAReportNamingTheThread) {
  struct Case {
    const char* what;
    std::function<int()> job;
    const char* report_text;
  };
  const Case cases[] = {
      {"fail()", [] () -> int { fail("the version text did not parse"); }, "the version text did not parse"},
      {"exception", [] () -> int { throw std::runtime_error("boom"); }, "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    auto h = spawn_thread(1u << 20, "create-context", c.job);
    ASSERT_TRUE(h.ok());
    // Stderr is read only after join, so the failure report is already captured whichever thread
    // writes it.
    auto result = h->join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result.has_value());
    EXPECT_NE(err.find("thread 'create-context' failed at "), std::string::npos) << err;
    EXPECT_NE(err.find(c.report_text), std::string::npos) << err;
  }
}

TEST(StartupThread, AnImpossibleStackIsReportedNotCrashed) {
  // Far more address space than any machine has: the system refuses the thread.
  auto h = spawn_thread(std::size_t(1) << 62, "create-context", [] { return 1; });
  ASSERT_FALSE(h.ok());
  // "error <code> (<the system's message>)"
  EXPECT_TRUE(h.error().starts_with("error ")) << h.error();
  EXPECT_NE(h.error().find(" ("), std::string::npos) << h.error();
  EXPECT_TRUE(h.error().ends_with(")")) << h.error();
}

namespace {
void app_main_that_fails() { fail("error while running tovrel-call: Backend(\"no display\")"); }
void app_main_that_throws() { throw std::runtime_error("unexpected"); }
}  // namespace

TEST(StartRoutine, AFailureEscapingAppMainGives101AndAReportFromMain) {
  for (auto* fn : {&app_main_that_fails, &app_main_that_throws}) {
    testing::internal::CaptureStderr();
    const int rc = start(fn, 0, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 101);
    EXPECT_NE(err.find("thread 'main' failed at "), std::string::npos) << err;
  }
}

TEST(RandomKey, IsHexOfTheAskedLengthAndDiffersEachTime) {
  // The hex length is twice the argument: 16 gives 32 characters.
  const std::string a = random_hex(16), b = random_hex(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}
