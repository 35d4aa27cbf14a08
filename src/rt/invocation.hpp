// One call of a command by the page, as the shell hands it over, and its one-shot reply.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"

namespace rt {

using Json = nlohmann::ordered_json;

struct Bytes {
  std::vector<std::uint8_t> data;
};
// The command answers through the call's responder itself once its work is over, from
// whatever thread that happens on: its work waits without holding the thread it was called on.
struct Deferred {};
using Value = std::variant<Json, Bytes, Deferred>;

// The reply channel of one call. Any thread may answer; only the first answer counts.
class Responder {
 public:
  enum class Refusal { BadRequest, NotFound, Forbidden, TooLarge, Failed };

  virtual ~Responder() = default;
  virtual void json(std::string json_text) = 0;
  virtual void bytes(std::vector<std::uint8_t> data) = 0;
  // A failure, whose text is what the page's promise rejects with.
  virtual void fail(Refusal kind, std::string text) = 0;
};

struct Invocation {
  std::string name;
  Json args = Json::object();                  // JSON commands: the arguments by name
  std::vector<std::uint8_t> body;              // raw commands: the request body
  std::map<std::string, std::string> headers;  // raw commands: request headers, lower-case names
  std::shared_ptr<Responder> reply;
  // The page sent raw bytes (body and headers) rather than JSON arguments.
  bool raw = false;
};

// A failed command's reply: the error's display text in the UI language of this moment.
std::string error_reply(const AppError& error);

// Sends a command's outcome through the responder.
void answer(Responder& reply, Result<Value> outcome);

}  // namespace rt
