#include "commands/get_username.hpp"

#include <cstdlib>

#include "commands/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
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
  const char* value = std::getenv("USERNAME");
  if (!value) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
#endif
}

void get_username(shell::CommandCall& call) {
  call.resolver.resolve(shell::Json(username_from_environment().value_or(std::string(kAnonymousName))));
}

}  // namespace tovrel::commands
