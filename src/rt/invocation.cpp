#include "rt/invocation.hpp"

#include "util/json.hpp"

namespace rt {

std::string error_reply(const AppError& error) {
  return error.display();
}

void answer(Responder& reply, Result<Value> outcome) {
  if (!outcome) {
    // Arguments the command cannot take are a bad request; anything else failed on our side.
    const auto kind = outcome.error().kind() == AppError::Kind::Args
                          ? Responder::Refusal::BadRequest
                          : Responder::Refusal::Failed;
    reply.fail(kind, error_reply(outcome.error()));
    return;
  }
  if (auto* j = std::get_if<Json>(&*outcome)) {
    reply.json(util::json::to_text(*j));
  } else if (auto* b = std::get_if<Bytes>(&*outcome)) {
    reply.bytes(std::move(b->data));
  }
  // Deferred: the command answers later through the responder it kept.
}

}  // namespace rt
