// Errors as values: every installer operation returns one of these and never
// throws, so that the first failure travels up unchanged to main.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace nivra {

class Error {
public:
  enum class Kind { failure, notFound };

  explicit Error(std::string text, Kind kind = Kind::failure)
      : text_(std::move(text)), kind_(kind) {}

  const std::string& text() const { return text_; }
  // The callers that must tell "does not exist" apart from every other
  // failure (stat, remove) ask this instead of parsing system messages.
  bool notFound() const { return kind_ == Kind::notFound; }

private:
  std::string text_;
  Kind kind_;
};

// "context: cause", the only way an error is ever dressed up on its way up.
inline Error wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.text();
  return Error(std::move(text), Error::Kind::failure);
}

// Success, or the error that ended the operation.
class [[nodiscard]] Status {
public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }

private:
  std::optional<Error> error_;
};

// A value, or the error that kept the operation from producing one.
template <class T>
class [[nodiscard]] Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

private:
  std::variant<T, Error> v_;
};

}  // namespace nivra
