#pragma once
// A value or an error, for the places where failure is an ordinary answer.
//
// The program has two ways to fail. An expected failure (a bad argument, a
// refused call, a table that does not resolve) is a Result whose error says
// why; std::optional only stands for a value that may be absent, with nothing
// to tell. A fatal failure at start-up is reported once (shell::fail) and
// unwinds to its thread's boundary, which ends the start with exit code 101.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tovrel::support {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// The result of an operation that gives nothing back but may fail.
struct Done {};
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace tovrel::support
