/*
 * Turns an operating-system error code into text, from FormatMessageW converted from UTF-16 on
 * Windows or strerror_r elsewhere, with trailing white space removed.
 */
#include "support/system_error.hpp"

#ifdef _WIN32
#include <windows.h>

#include "support/unicode.hpp"
#else
#include <cstring>
#endif

namespace tovrel::support {

std::string system_message(int code) {
  std::string text;
#ifdef _WIN32
  wchar_t* buf = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate buf, which is why it is released with
  // LocalFree.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  if (n != 0 && buf) {
    std::u16string wide(buf, buf + n);
    text = utf16_to_utf8(wide).value_or(std::string());
  }
  if (buf) LocalFree(buf);
  // The fallback applies only when FormatMessageW found nothing; a message that fails UTF-16
  // conversion stays empty.
  if (text.empty() && n == 0) text = "Unknown error " + std::to_string(code);
#else
  char buf[256];
  // The GNU strerror_r: it returns the text, which need not be in buf.
  text = ::strerror_r(code, buf, sizeof buf);
#endif
  // System messages often end in a line break, which this loop strips.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

std::string describe_system_error(int code) {
  std::string out = "error ";
  out += std::to_string(code);
  out += " (";
  out += system_message(code);
  out += ")";
  return out;
}

}  // namespace tovrel::support
