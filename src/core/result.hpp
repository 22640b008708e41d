#pragma once
// Failures cross module boundaries as values that carry one human-readable line.

#include <string>
#include <utility>
#include <variant>

namespace corvane {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

struct Unit {};
// Xlib defines Status as a macro: the name is declared whatever was included first.
#pragma push_macro("Status")
#undef Status
using Status = Result<Unit>;
inline Status success() {
  return Unit{};
}
#pragma pop_macro("Status")

}  // namespace corvane
