#pragma once
// Errors as values: a small expected-like type.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace vd {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& { return ok() ? value() : T(std::forward<U>(fallback)); }

 private:
  std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class G>
  Result(Unexpected<G> u) : e_(E(std::move(u.error))), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E& error() & { assert(failed_); return e_; }
  const E& error() const& { assert(failed_); return e_; }
  E&& error() && { assert(failed_); return std::move(e_); }

 private:
  E e_{};
  bool failed_ = false;
};

}  // namespace vd

// Returns the error of a failed Result from the enclosing function.
#define VD_TRY(expr)                                   \
  do {                                                 \
    auto&& vd_try_r_ = (expr);                         \
    if (!vd_try_r_.ok()) return ::vd::fail(std::move(vd_try_r_).error()); \
  } while (0)

// Declares `name` as the value of a successful Result, or returns its error from the enclosing
// function.
#define VD_TRY_ASSIGN(name, expr)                                                                \
  auto vd_try_assign_##name = (expr);                                                            \
  if (!vd_try_assign_##name.ok()) return ::vd::fail(std::move(vd_try_assign_##name).error()); \
  auto name = std::move(*vd_try_assign_##name)
