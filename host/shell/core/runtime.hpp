#pragma once
// The start routine and the start-up thread: thread names for failure reports,
// the failure report itself, and threads with an explicit stack size.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace tovrel::shell {

// The name that failure reports give the calling thread ("<unnamed>" if none).
std::string current_thread_name();
// Records the name for failure reports. On Windows it also becomes the thread's
// description; on Linux the system name is left alone, because renaming the main
// thread would rename the whole process in ps.
void set_thread_name(std::string_view name);

// Writes the standard failure report to standard error:
//   thread '<name>' failed at <file>:<line>:<column>:
//   <text>
void report_failure(std::string_view text, const std::source_location& where);

// An unrecoverable failure that has already been reported; it unwinds to the
// boundary of its thread (the start routine, or the thread runner).
struct Failure : std::exception {
  const char* what() const noexcept override { return "failure already reported"; }
};

// Reports and unwinds.
[[noreturn]] void fail(std::string_view text,
                       const std::source_location& where = std::source_location::current());

// Runs app_main on the calling thread under the name "main". A failure that
// escapes it is reported (if it was not already) and gives exit code 101.
int start(void (*app_main)(), int argc, char** argv);

// A thread that runs one job with a chosen stack size and name, and hands the
// job's result, or nullopt when the job failed, to whoever joins it. A failure
// inside the job never ends the process by itself.
template <class T>
class JoinHandle;

namespace detail {
struct ThreadStart {
  std::function<void()> body;
  std::string name;
};
// Starts the thread; on failure gives the system error's description.
support::Result<std::shared_ptr<void>, std::string> spawn_raw(std::size_t stack_size,
                                                               std::unique_ptr<ThreadStart> start);
void join_raw(const std::shared_ptr<void>& handle);
}  // namespace detail

template <class T>
class JoinHandle {
 public:
  JoinHandle(std::shared_ptr<void> handle, std::shared_ptr<std::optional<T>> slot)
      : handle_(std::move(handle)), slot_(std::move(slot)) {}
  // Blocks until the thread has ended; nullopt when its job failed.
  std::optional<T> join() {
    detail::join_raw(handle_);
    return std::move(*slot_);
  }

 private:
  std::shared_ptr<void> handle_;
  std::shared_ptr<std::optional<T>> slot_;
};

template <class F>
auto spawn_thread(std::size_t stack_size, std::string_view name, F&& job)
    -> support::Result<JoinHandle<std::invoke_result_t<F>>, std::string> {
  using T = std::invoke_result_t<F>;
  auto slot = std::make_shared<std::optional<T>>();
  auto start = std::make_unique<detail::ThreadStart>();
  start->name = std::string(name);
  start->body = [slot, job = std::forward<F>(job)]() mutable {
    try {
      slot->emplace(job());
    } catch (const Failure&) {
      // already reported by fail()
    } catch (const std::exception& e) {
      report_failure(e.what(), std::source_location::current());
    } catch (...) {
      report_failure("unknown failure", std::source_location::current());
    }
  };
  auto raw = detail::spawn_raw(stack_size, std::move(start));
  if (!raw) return support::err(raw.error());
  return JoinHandle<T>(std::move(raw.value()), std::move(slot));
}

// The stack size of the calling thread as the system reports it, when it can.
std::optional<std::size_t> current_stack_size();

// n bytes from the system's random source, as lower-case hex (2n characters).
std::string random_hex(std::size_t n);

}  // namespace tovrel::shell
