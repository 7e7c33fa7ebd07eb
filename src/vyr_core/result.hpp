// Result<T, E>: a value or an error, the way every library here reports failure.
// Shaped like std::expected (has_value, value, error, operator*) so it can be
// swapped for it once every compiler we build with ships one; the fuzzing
// toolchain (clang 14 with libstdc++ 12) does not.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace vyr_core {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

}  // namespace vyr_core

// VYR_TRY(name, expr): evaluates `expr` (a Result) into a new local `name`, or
// returns its error from the enclosing function, which must return a Result
// whose error type the expression's error converts to.
#define VYR_TRY(name, expr) \
  auto name = (expr);       \
  if (!name) return ::vyr_core::unexpected(std::move(name).error())
