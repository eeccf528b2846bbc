#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tunorra {

// Why an operation failed: one line a person can read. Converts into any TResult, so that a function returns
// `Fail("...")` whatever its value type is.
struct rFailure {
  std::string Reason;
};

inline rFailure Fail(std::string reason) {
  return rFailure{std::move(reason)};
}

// The outcome of an operation whose failure the caller expects and handles: either a value or the reason it could
// not be had. This is the one shape of "it failed" outside the two named exceptions; nothing else throws.
//
// A result is a plain value: it has no thread of its own, and reading it from the thread that holds it is safe.
// value() on a failure is a programming error (asserted); Error() on a success is empty.
template <typename T>
class [[nodiscard]] TResult {
  static_assert(!std::is_reference_v<T>, "a result holds its value");
  static_assert(!std::is_same_v<std::remove_cv_t<T>, rFailure>, "a failure is not a value");

 public:
  // Implicit both ways, so that a function says `return value;` or `return Fail("...");`.
  TResult(T value) : Value_(std::move(value)) {}
  TResult(rFailure failure) : Error_(std::move(failure.Reason)) {}

  bool ok() const noexcept { return Value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return *Value_;
  }
  const T& value() const& {
    assert(ok());
    return *Value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*Value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or `fallback` when the operation failed.
  T ValueOr(T fallback) const& { return ok() ? *Value_ : std::move(fallback); }

  const std::string& Error() const noexcept { return Error_; }

 private:
  std::optional<T> Value_;
  std::string Error_;
};

// The outcome of an operation without a value: success, or the reason it failed. A default TStatus is a success,
// so that a function returns `{}` when all went well.
template <>
class [[nodiscard]] TResult<void> {
 public:
  TResult() = default;
  TResult(rFailure failure) : Failed_(true), Error_(std::move(failure.Reason)) {}

  bool ok() const noexcept { return !Failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& Error() const noexcept { return Error_; }

 private:
  bool Failed_ = false;
  std::string Error_;
};

using TStatus = TResult<void>;

}  // namespace tunorra
