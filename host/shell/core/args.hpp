#pragma once
// Reading a command's arguments out of its call, with the error texts the page
// receives when an argument is missing or has the wrong shape.
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/core/command_call.hpp"
#include "support/result.hpp"

namespace tovrel::shell {

// The shell's answer to a call that no handler knew: "Command <name> not found".
std::string command_not_found(std::string_view name);

namespace detail {

// "invalid args `<key>` for command `<command>`: <failure>"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view failure);

// The member `key` of the call's JSON object, or why there is none: an empty
// key, a bytes payload, a payload that is not an object, or no such member.
support::Result<const Json*, std::string> find_arg(const Payload& payload, std::string_view command,
                                                   std::string_view key);

// How a JSON value is named in a mismatch: "null", "boolean `true`",
// "integer `-1`", "floating point `443.5`", "string \"443\"", "sequence", "map".
std::string describe(const Json& value);

inline std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}
inline std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

}  // namespace detail

// ArgReader<T>::from_json converts one JSON value into an argument of type T,
// or describes the mismatch (the kind and value found and the kind expected).
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static support::Result<std::string, std::string> from_json(const Json& v) {
    if (v.is_string()) return v.get_ref<const std::string&>();
    return support::err(detail::invalid_type(v, "a string"));
  }
};

// Any number, written as an integer or not.
template <>
struct ArgReader<double> {
  static support::Result<double, std::string> from_json(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return support::err(detail::invalid_type(v, "a number"));
  }
};

template <>
struct ArgReader<std::vector<std::string>> {
  static support::Result<std::vector<std::string>, std::string> from_json(const Json& v) {
    if (!v.is_array()) return support::err(detail::invalid_type(v, "a sequence of strings"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& item : v) {
      auto text = ArgReader<std::string>::from_json(item);
      if (!text) return support::err(std::move(text.error()));
      out.push_back(std::move(text).value());
    }
    return out;
  }
};

// Integers take only numbers written as integers: the JSON reader reads a number
// with a fraction or an exponent as floating point (443.0 and 4.43e2 included),
// and so does an integer too large for 64 bits; all of them are the wrong type.
template <std::integral T>
  requires(!std::same_as<T, bool>)
struct ArgReader<T> {
  static std::string expected() {
    std::string name(1, std::is_signed_v<T> ? 'i' : 'u');
    name += std::to_string(std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0));
    return name;
  }
  static support::Result<T, std::string> from_json(const Json& v) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
      return support::err(detail::invalid_value(v, expected()));
    }
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (std::in_range<T>(i)) return static_cast<T>(i);
      return support::err(detail::invalid_value(v, expected()));
    }
    return support::err(detail::invalid_type(v, expected()));
  }
};

namespace detail {
template <class T>
struct OptionalArg : std::false_type {};
template <class T>
struct OptionalArg<std::optional<T>> : std::true_type {};
}  // namespace detail

// Reads the argument `key` of a call to `command` as a T. The error is the full
// text the page receives: "invalid args `<key>` for command `<command>`: ...".
// A std::optional<U> may be left out or null (nullopt); a bytes payload is still
// an error, since it has no members at all.
template <class T>
support::Result<T, std::string> read_arg(const Payload& payload, std::string_view command, std::string_view key) {
  auto member = detail::find_arg(payload, command, key);
  if constexpr (detail::OptionalArg<T>::value) {
    if (!member) {
      if (!std::holds_alternative<Bytes>(payload)) return T();
      return support::err(detail::invalid_args(command, key, member.error()));
    }
    if (member.value()->is_null()) return T();
    auto value = ArgReader<typename T::value_type>::from_json(*member.value());
    if (!value) return support::err(detail::invalid_args(command, key, value.error()));
    return T(std::move(value).value());
  } else {
    if (!member) return support::err(detail::invalid_args(command, key, member.error()));
    auto value = ArgReader<T>::from_json(*member.value());
    if (!value) return support::err(detail::invalid_args(command, key, value.error()));
    return std::move(value).value();
  }
}

template <class T>
support::Result<T, std::string> read_arg(const CommandCall& call, std::string_view key) {
  return read_arg<T>(call.payload, call.name, key);
}

}  // namespace tovrel::shell
