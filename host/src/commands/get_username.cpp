#include "commands/get_username.hpp"

#include <cerrno>
#include <cstdlib>

#include "commands/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

namespace tovrel::commands {

std::optional<std::string> username_from_environment() {
#ifdef _WIN32
  // The process environment itself, not the C run time's copy, and in UTF-16 so
  // that nothing goes through the ANSI code page on the way.
  std::wstring buf(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(L"USERNAME", buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      // Set and empty leaves the last error alone; not set, or unreadable, does not.
      if (GetLastError() == ERROR_SUCCESS) return std::string();
      return std::nullopt;
    }
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
  std::u16string wide(buf.begin(), buf.end());
  return utf16_to_utf8(wide);
#else
  return username_from(std::getenv("USERNAME"), std::getenv("USER"), account_name());
#endif
}

#ifndef _WIN32
std::optional<std::string> username_from(const char* username, const char* user,
                                         const std::optional<std::string>& account) {
  // USERNAME as it stands, an empty one included: a session that sets it
  // means it.
  if (username && is_valid_utf8(username)) return std::string(username);
  // Linux sessions mostly set only USER; an empty one names nobody.
  if (user && *user && is_valid_utf8(user)) return std::string(user);
  if (account && !account->empty() && is_valid_utf8(*account)) return account;
  return std::nullopt;
}

std::optional<std::string> account_name() {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (std::size_t{1} << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_name) return std::nullopt;
    return std::string(found->pw_name);
  }
}
#endif

void get_username(shell::CommandCall& call) {
  call.resolver.resolve(shell::Json(username_from_environment().value_or(std::string(kAnonymousName))));
}

}  // namespace tovrel::commands
