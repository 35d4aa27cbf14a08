// Reads a command's arguments by key and kind. A missing required argument, a value of the
// wrong kind, or a raw body where arguments were expected fails the call before the command does
// any work, with AppError::Kind::Args (a bad request).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/invocation.hpp"

namespace commands {

class Args {
 public:
  explicit Args(const Invocation& call) : command_(call.name), args_(call.args), raw_(call.raw) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> text_or_null(std::string_view key) const;
  Result<std::optional<std::int64_t>> integer_or_null(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  // A JSON object, left for the command's own record reader. The value stays in the call: a
  // copy would cost a walk over the whole value for nothing.
  Result<std::reference_wrapper<const Json>> object(std::string_view key) const;
  // Any JSON value; a missing key is an error, null is a value. Stays in the call too.
  Result<std::reference_wrapper<const Json>> any(std::string_view key) const;

  // The argument error for a value that is present but that the command's own record reader
  // refused; `reason` is that reader's bare text.
  AppError refused(std::string_view key, std::string_view reason) const;

 private:
  // The value of a key; an error when the call came with a raw body instead of arguments.
  Result<const Json*> find(std::string_view key) const;
  AppError missing(std::string_view key) const;
  AppError wrong(std::string_view key, const Json& found, std::string_view expected) const;

  std::string command_;
  const Json& args_;
  bool raw_;
};

}  // namespace commands
