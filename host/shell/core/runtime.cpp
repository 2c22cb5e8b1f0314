/*
 * Implements the start routine, per-thread names for failure reports, and threads started with a
 * chosen stack size, over Win32 or pthreads. start runs the app's main function on the calling
 * thread and turns any escaping exception into exit code 101. fail reports first and then throws
 * Failure, so the catch sites that see Failure stay silent and nothing is reported twice.
 * spawn_raw takes ownership of a ThreadStart and hands it to thread_entry, which names the thread
 * and runs its body. The returned shared_ptr<void> hides the platform record that join_raw later
 * casts back. random_hex fills bytes from the system's source and writes them as hex.
 */
#include "shell/core/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/system_error.hpp"
#include "support/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#include <process.h>
#else
#include <pthread.h>
#include <sys/random.h>
#include <cerrno>
#endif

namespace tovrel::shell {
namespace {

// Each thread keeps its own copy, set on that thread itself by start and thread_entry, so a thread
// never named reads as empty here.
thread_local std::string t_name;

}  // namespace

// A name never set and an empty one look alike: both report as <unnamed>.
std::string current_thread_name() { return t_name.empty() ? "<unnamed>" : t_name; }

void set_thread_name(std::string_view name) {
  t_name = std::string(name);
#ifdef _WIN32
  // SetThreadDescription exists from Windows 10 1607 on; look it up rather than
  // import it, so the program still starts on older systems.
  using SetDesc = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE k32 = GetModuleHandleW(L"kernel32.dll")) {
    auto fn = reinterpret_cast<SetDesc>(reinterpret_cast<void*>(GetProcAddress(k32, "SetThreadDescription")));
    // When the conversion gives no value, an empty description is set instead of stopping the
    // thread.
    if (fn) {
      // Names are UTF-8; the description is UTF-16.
      const std::u16string utf16 = support::utf8_to_utf16(support::utf8_lossy(name)).value_or(std::u16string());
      // Each UTF-16 unit is copied into a wchar_t, which is 16 bits on Windows, so the units pass
      // through unchanged.
      const std::wstring wide(utf16.begin(), utf16.end());
      fn(GetCurrentThread(), wide.c_str());
    }
  }
#endif
}

void report_failure(std::string_view text, const std::source_location& where) {
  // The whole report is built first and written in one fwrite, so its two lines stay together,
  // e.g. "thread 'main' failed at app.cpp:592:5:" and then the text.
  std::string msg = "thread '" + current_thread_name() + "' failed at " + where.file_name() + ":" +
                    std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n" +
                    std::string(text) + "\n";
  std::fwrite(msg.data(), 1, msg.size(), stderr);
  std::fflush(stderr);
}

void fail(std::string_view text, const std::source_location& where) {
  // Reporting happens here, before the throw, so start and the thread body skip Failure when they
  // catch it.
  report_failure(text, where);
  throw Failure{};
}

int start(void (*app_main)(), int /*argc*/, char** /*argv*/) {
  // Named before app_main runs, so failures inside it report as thread 'main'.
  set_thread_name("main");
  try {
    app_main();
    // Exit code 0 comes only from a normal return; every escaping exception falls through to 101
    // below.
    return 0;
  } catch (const Failure&) {
  } catch (const std::exception& e) {
    // The throw site is not known here, so the report carries this location; Failure is not
    // reported because fail already did.
    report_failure(e.what(), std::source_location::current());
  } catch (...) {
    report_failure("unknown failure", std::source_location::current());
  }
  return 101;
}

namespace detail {

#ifdef _WIN32
namespace {
// Owns the thread handle; closing it when the last shared_ptr goes does not stop the thread.
struct WinThread {
  HANDLE handle = nullptr;
  ~WinThread() {
    if (handle) CloseHandle(handle);
  }
};
unsigned __stdcall thread_entry(void* arg) {
  // Takes the ThreadStart back into ownership, so it is freed when the thread's body has returned.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  set_thread_name(start->name);
  start->body();
  return 0;
}
}  // namespace

support::Result<std::shared_ptr<void>, std::string> spawn_raw(std::size_t stack_size,
                                                               std::unique_ptr<ThreadStart> start) {
  // _beginthreadex takes the size as an unsigned int: a larger one would be cut
  // down to something else entirely, so it is refused as the system refuses a
  // stack it cannot reserve.
  if (stack_size > std::numeric_limits<unsigned>::max()) {
    return support::err(support::describe_system_error(ERROR_NOT_ENOUGH_MEMORY));
  }
  // Released before the call because ownership passes to the new thread; if the thread is not
  // made, it is deleted below instead.
  ThreadStart* raw = start.release();
  // STACK_SIZE_PARAM_IS_A_RESERVATION: the size is the stack's reserve, not only
  // its first commit.
  uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), &thread_entry, raw,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) {
    // The error code is read first, before any other call runs.
    const auto code = static_cast<int>(GetLastError());
    delete raw;
    return support::err(support::describe_system_error(code));
  }
  // The handle is wrapped so that the shared_ptr<void> closes it once the JoinHandle is gone.
  auto t = std::make_shared<WinThread>();
  t->handle = reinterpret_cast<HANDLE>(h);
  return std::shared_ptr<void>(t);
}

void join_raw(const std::shared_ptr<void>& handle) {
  auto* t = static_cast<WinThread*>(handle.get());
  // Waiting on a thread that has already ended returns at once, so a second join needs no flag
  // here.
  WaitForSingleObject(t->handle, INFINITE);
}
#else
namespace {
struct PosixThread {
  pthread_t id{};
  // Stops a second join_raw from joining the same pthread_t again.
  bool joined = false;
};
void* thread_entry(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  set_thread_name(start->name);
  // The system name is limited to 15 bytes; names here are chosen to fit.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}
}  // namespace

support::Result<std::shared_ptr<void>, std::string> spawn_raw(std::size_t stack_size,
                                                               std::unique_ptr<ThreadStart> start) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  // Each step runs only if the ones before it succeeded, so rc keeps the first error.
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_size);
  auto t = std::make_shared<PosixThread>();
  // Released before the call because the new thread takes ownership; on failure it is deleted
  // below.
  ThreadStart* raw = start.release();
  if (rc == 0) rc = pthread_create(&t->id, &attr, &thread_entry, raw);
  // The attributes are destroyed on both paths, after pthread_create has used them.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete raw;
    // rc is the error number the pthread calls return, not errno.
    return support::err(support::describe_system_error(rc));
  }
  return std::shared_ptr<void>(t);
}

void join_raw(const std::shared_ptr<void>& handle) {
  auto* t = static_cast<PosixThread*>(handle.get());
  if (!t->joined) {
    pthread_join(t->id, nullptr);
    t->joined = true;
  }
}
#endif

}  // namespace detail

std::optional<std::size_t> current_stack_size() {
#ifdef _WIN32
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  // A zero or inverted range gives nullopt.
  if (high > low) return static_cast<std::size_t>(high - low);
  return std::nullopt;
#else
  pthread_attr_t attr;
  // Attributes of the running thread, which must be destroyed after being read.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;
  std::size_t size = 0;
  const int rc = pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  return size;
#endif
}

std::string random_hex(std::size_t n) {
  // n = 0 gives an empty string.
  std::string bytes(n, '\0');
#ifdef _WIN32
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    fail("the system's random source failed");
  }
#else
  std::size_t got = 0;
  while (got < n) {
    // getrandom may return fewer bytes than asked, so the loop goes on from the count already got;
    // EINTR retries, and any other error fails.
    const ssize_t r = getrandom(bytes.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail("the system's random source failed: " + support::system_message(errno));
    }
    got += static_cast<std::size_t>(r);
  }
#endif
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char c : bytes) {
    // Each byte becomes two digits, high nibble first: 0x3c gives '3' and then 'c'.
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace tovrel::shell
