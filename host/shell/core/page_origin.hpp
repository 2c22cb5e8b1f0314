#pragma once
// Where the embedded page lives and where the engine keeps its profile.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tovrel::shell {

// The page is served under one fixed, secure origin, the same on every run, so
// what it keeps in page storage is found again at the next start.
inline constexpr std::string_view kPageScheme = "tovrel";
inline constexpr std::string_view kPageHost = "voice.localhost";

// True only for an address of the embedded page itself, given as its whole text
// in the engine's normal form: scheme and host in lower case, the host's
// percent-escapes decoded, an empty port dropped. Its origin must be the page's
// exactly, "tovrel://voice.localhost" with nothing after it but a path, query or
// fragment; any user part (even a bare "@"), any port (even ":0") or any other
// spelling of the host is another origin. Text not in the normal form is
// refused rather than normalised here: the engine never gives it for the page.
bool is_embedded_page(std::string_view url);

// The engine's profile folder: the user's local application-data folder joined
// with the identifier. On Linux that folder is $XDG_DATA_HOME, else
// $HOME/.local/share; a relative XDG_DATA_HOME is ignored, as the XDG rules say.
// Nothing when neither can be determined: the engine then uses its default.
std::optional<std::filesystem::path> profile_folder(const char* xdg_data_home, const char* home,
                                                    std::string_view identifier);

}  // namespace tovrel::shell
