/*
 * Implements the path functions on text alone, without touching the file system. Each path is
 * parsed into an optional Windows prefix, a root flag and its non-empty components; that form is
 * edited and then rendered back. join and resolve feed each part through push, which either
 * replaces the path built so far or appends to it. finish then folds ".." components and renders
 * the result, giving "." when it is empty.
 */
#include "shell/core/paths.hpp"

#include <cctype>
#include <utility>
#include <vector>

namespace tovrel::shell {

using support::err;
using support::Result;

PathStyle native_path_style() {
#ifdef _WIN32
  return PathStyle::Windows;
#else
  return PathStyle::Posix;
#endif
}

namespace paths {
namespace {

struct Parsed {
  std::string prefix;  // "C:" or "\\server\share" (Windows only)
  bool root = false;   // a separator right after the prefix
  std::vector<std::string> parts;
};

bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

// Example in Windows style: \\srv\share\a gives the prefix \\srv\share, root true and parts [a],
// while C:x gives the prefix C:, root false and parts [x]. Repeated separators are allowed, and
// "." parts are dropped here, while ".." is kept for fold.
Parsed parse(std::string_view p, PathStyle style) {
  Parsed out;
  std::size_t i = 0;
  if (style == PathStyle::Windows) {
    if (p.size() >= 2 && is_sep(p[0], style) && is_sep(p[1], style)) {
      std::size_t server_end = 2;
      while (server_end < p.size() && !is_sep(p[server_end], style)) ++server_end;
      std::size_t share_end = server_end;
      if (share_end < p.size()) {
        ++share_end;
        while (share_end < p.size() && !is_sep(p[share_end], style)) ++share_end;
      }
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
      // a literal concatenated in front of a std::string.
      out.prefix = "\\\\";
      out.prefix += p.substr(2, server_end - 2);
      if (share_end > server_end) {
        out.prefix += '\\';
        out.prefix += p.substr(server_end + 1, share_end - server_end - 1);
      }
      out.root = true;
      i = share_end;
    } else if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
      out.prefix = std::string(p.substr(0, 2));
      i = 2;
    }
  }
  if (i < p.size() && is_sep(p[i], style)) out.root = true;
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i], style)) ++i;
    std::size_t start = i;
    while (i < p.size() && !is_sep(p[i], style)) ++i;
    std::string_view part = p.substr(start, i - start);
    if (!part.empty() && part != ".") out.parts.emplace_back(part);
  }
  return out;
}

// In Windows style a root needs a prefix to be absolute, so both \dir and C:dir count as relative.
bool absolute(const Parsed& p, PathStyle style) {
  return style == PathStyle::Posix ? p.root : (p.root && !p.prefix.empty());
}

// A ".." drops the part before it unless that part is also "..". With nothing to drop, it is kept
// on a relative path and discarded under a root. For example, "a/../../b" folds to [.., b] and
// "/../a" folds to [a].
void fold(Parsed& p) {
  std::vector<std::string> kept;
  for (std::string& part : p.parts) {
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!p.root) {
        kept.push_back(std::move(part));
      }
    } else {
      kept.push_back(std::move(part));
    }
  }
  p.parts = std::move(kept);
}

std::string render(const Parsed& p, PathStyle style) {
  const char sep = style == PathStyle::Windows ? '\\' : '/';
  std::string s = p.prefix;
  if (p.root) s += sep;
  for (std::size_t k = 0; k < p.parts.size(); ++k) {
    if (k) s += sep;
    s += p.parts[k];
  }
  return s;
}

// Only two-letter drive prefixes compare, and they compare case-insensitively, so a share prefix
// never counts as the same drive.
bool same_drive(std::string_view a, std::string_view b) {
  return a.size() == 2 && b.size() == 2 &&
         std::toupper(static_cast<unsigned char>(a[0])) == std::toupper(static_cast<unsigned char>(b[0]));
}

// Example in Windows style: with the path so far at C:\a, the part \b gives C:\b. Then c:d appends
// to give C:\b\d, while D:e replaces the whole path with D:e.
void push(Parsed& acc, std::string_view part, PathStyle style) {
  if (part.empty()) return;
  Parsed next = parse(part, style);
  if (absolute(next, style)) {
    acc = std::move(next);
  } else if (next.root) {
    // "\dir": from the root of the drive so far.
    acc.root = true;
    acc.parts = std::move(next.parts);
  } else if (!next.prefix.empty() && !same_drive(acc.prefix, next.prefix)) {
    // "D:dir" on another drive than the one so far starts afresh.
    acc = std::move(next);
  } else {
    for (std::string& p : next.parts) acc.parts.push_back(std::move(p));
  }
}

std::string finish(Parsed p, PathStyle style) {
  fold(p);
  std::string s = render(p, style);
  return s.empty() ? "." : s;
}

std::string quoted(std::string_view path) { return "path \"" + std::string(path) + "\""; }

}  // namespace

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext, PathStyle style) {
  const Parsed p = parse(path, style);
  // The last parsed component is used without folding, so "a/b/.." is refused just like "..".
  if (p.parts.empty() || p.parts.back() == "..") return err(quoted(path) + " has no base name");
  std::string name = p.parts.back();
  // The suffix is removed only when the name is strictly longer than it: "a.txt" with ".txt" gives
  // "a", while ".txt" with ".txt" stays whole.
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.resize(name.size() - ext->size());
  }
  return name;
}

Result<std::string> dirname(std::string_view path, PathStyle style) {
  Parsed p = parse(path, style);
  // The result is not folded: "/a" gives "/", "a" gives "." and "a/.." gives "a".
  if (p.parts.empty()) return err(quoted(path) + " has no directory name");
  p.parts.pop_back();
  std::string s = render(p, style);
  return s.empty() ? std::string(".") : s;
}

Result<std::string> extname(std::string_view path, PathStyle style) {
  auto name = basename(path, std::nullopt, style);
  if (!name) return err(name.error());
  const auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return err(quoted(path) + " has no extension");
  return name->substr(dot + 1);
}

bool is_absolute(std::string_view path, PathStyle style) { return absolute(parse(path, style), style); }

std::string normalize(std::string_view path, PathStyle style) { return finish(parse(path, style), style); }

std::string join(std::span<const std::string> parts, PathStyle style) {
  Parsed acc;
  for (const std::string& part : parts) push(acc, part, style);
  return finish(std::move(acc), style);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd, PathStyle style) {
  Parsed acc;
  // The working directory goes in first, so any absolute part that follows replaces it.
  push(acc, cwd, style);
  for (const std::string& part : parts) push(acc, part, style);
  return finish(std::move(acc), style);
}

}  // namespace paths

}  // namespace tovrel::shell
