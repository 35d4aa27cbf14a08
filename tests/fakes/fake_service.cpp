/*
 * Answers HTTP requests under /v1 from in-memory state. The server calls route for each request.
 * route first returns any scripted answer for that method and path, then handles the sign-in
 * routes that need no session. It passes the rest to route_signed_in once a Bearer token matches a
 * known session. Setters and queries take the same mutex as route, so a test may change codes,
 * tokens, identities, paid_after or scripted answers between requests. Orders live in orders_ by
 * id and turn paid on polling, which can also change the account's plan.
 */
#include "fakes/fake_service.hpp"

#include <utility>

namespace fakes {
namespace {

constexpr char kPrefix[] = "/v1";

ScriptedReply ok(const nlohmann::ordered_json& body) {
  return ScriptedReply{.status = 200, .body = body.dump()};
}

ScriptedReply unauthorized() {
  return FakeService::error(401, "unauthorized", "the session is not valid");
}

// The request's JSON body, or null when it is none.
nlohmann::ordered_json body_of(const SeenRequest& request) {
  // With exceptions off, malformed or empty text gives a discarded value, which is not an object,
  // so the checks that follow reject it instead of throwing.
  return nlohmann::ordered_json::parse(request.body, nullptr, false);
}

// The identity member of a code request: exactly one of "phone" and "email", as text.
std::optional<std::pair<std::string, std::string>> identity_of(const nlohmann::ordered_json& body) {
  // Both members present, or neither, counts as no identity; so does a value that is not a string,
  // such as a number.
  if (!body.is_object()) return std::nullopt;
  const bool phone = body.contains("phone");
  const bool email = body.contains("email");
  if (phone == email) return std::nullopt;
  const auto& value = body[phone ? "phone" : "email"];
  if (!value.is_string()) return std::nullopt;
  return std::pair{std::string(phone ? "phone" : "email"), value.get<std::string>()};
}

}  // namespace

FakeService::FakeService() {
  // Each request the server receives is answered by route.
  server_.handle_with([this](const SeenRequest& request) { return route(request); });
}

std::string FakeService::base_url() const {
  return server_.base_url() + kPrefix;
}

void FakeService::accept_codes(std::set<std::string> codes) {
  std::lock_guard lock(mutex_);
  codes_ = std::move(codes);
}

void FakeService::issue_token(std::string token) {
  std::lock_guard lock(mutex_);
  next_token_ = std::move(token);
}

void FakeService::add_session(std::string token) {
  std::lock_guard lock(mutex_);
  sessions_.insert(std::move(token));
}

void FakeService::revoke(const std::string& token) {
  std::lock_guard lock(mutex_);
  sessions_.erase(token);
}

void FakeService::paid_after(int polls) {
  std::lock_guard lock(mutex_);
  paid_after_ = polls;
}

void FakeService::transcript(std::string text) {
  std::lock_guard lock(mutex_);
  transcript_ = std::move(text);
}

void FakeService::identities(std::optional<std::string> phone, std::optional<std::string> email) {
  std::lock_guard lock(mutex_);
  phone_ = std::move(phone);
  email_ = std::move(email);
}

void FakeService::answer(const std::string& method, const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  answers_[method + " " + path] = std::move(reply);
}

void FakeService::clear_answers() {
  std::lock_guard lock(mutex_);
  answers_.clear();
}

void FakeService::answer_next(ScriptedReply reply) {
  server_.reply(std::move(reply));
}

ScriptedReply FakeService::error(int status, std::string code, std::string message) {
  return ScriptedReply{
      .status = status,
      .body = nlohmann::ordered_json{{"error", {{"code", code}, {"message", message}}}}.dump()};
}

std::vector<SeenRequest> FakeService::requests_to(const std::string& path) const {
  std::vector<SeenRequest> out;
  // Compares against the full path, so "/auth/code" matches a request to /v1/auth/code.
  for (auto& request : server_.requests())
    if (request.path == kPrefix + path) out.push_back(std::move(request));
  return out;
}

int FakeService::polls(const std::string& order_id) const {
  std::lock_guard lock(mutex_);
  const auto found = orders_.find(order_id);
  return found == orders_.end() ? 0 : found->second.polls;
}

std::optional<std::string> FakeService::session_of(const SeenRequest& request) const {
  const auto header = request.header("Authorization");
  // Only an exact "Bearer " prefix is accepted, and the token after its seven characters must be
  // in sessions_, so a revoked or logged-out token gets no session here and 401 from route.
  if (!header || !header->starts_with("Bearer ")) return std::nullopt;
  std::string token = header->substr(7);
  if (!sessions_.contains(token)) return std::nullopt;
  return token;
}

FakeService::Json FakeService::account_record() const {
  // Any plan other than "free" counts as paid, so after a paid order for "unlimited" the record
  // still shows the Standard name and 100000 words.
  const bool paid = plan_id_ != "free";
  return Json{
      {"plan_id", plan_id_},
      {"plan_name", paid ? "Standard" : "Free"},
      {"monthly_words", paid ? Json(100000) : Json(4000)},
      {"remaining_words", paid ? 100000 : 4000},
      {"topup_words", 0},
      {"period_end", "2031-01-01T00:00:00+00:00"},
      {"plan_ends_at", paid ? Json("2031-01-01T00:00:00+00:00") : Json(nullptr)},
      {"next_plan_id", nullptr},
      {"next_plan_name", nullptr},
      {"next_plan_starts_at", nullptr},
      {"phone", phone_ ? Json(*phone_) : Json(nullptr)},
      {"email", email_ ? Json(*email_) : Json(nullptr)},
  };
}

FakeService::Json FakeService::catalogue() const {
  const auto plan = [](const char* id, const char* name, Json words, int month, int year) {
    return Json{{"id", id},
                {"name", name},
                {"monthly_words", std::move(words)},
                {"monthly_price_fen", month},
                {"yearly_price_fen", year}};
  };
  return Json{
      {"plans", Json::array({plan("free", "Free", 4000, 0, 0),
                             plan("standard", "Standard", 100000, 2900, 29000),
                             plan("unlimited", "Unlimited", nullptr, 9900, 99000)})},
      {"topup", {{"words", 10000}, {"price_fen", 500}, {"max_packs_per_order", 20}}},
      {"free_monthly_words", 4000},
  };
}

ScriptedReply FakeService::route(const SeenRequest& request) {
  std::lock_guard lock(mutex_);
  // Paths outside /v1 get 404 before any scripted answer is looked up.
  if (!request.path.starts_with(kPrefix)) return error(404, "not_found", "no such endpoint");
  // std::size(kPrefix) is 4 with the terminator, so "/v1/plans" becomes "/plans".
  const std::string path = request.path.substr(std::size(kPrefix) - 1);
  // Scripted answers win over everything below, including the session check, so a scripted route
  // answers even without a token.
  if (const auto scripted = answers_.find(request.method + " " + path); scripted != answers_.end())
    return scripted->second;

  const std::string route = request.method + " " + path;
  if (route == "GET /plans") return ok(catalogue());
  if (route == "POST /auth/code") {
    const Json body = body_of(request);
    // A code request is not checked against codes_; it needs exactly one identity and a lang
    // member, and a bad body gets invalid_phone even for an email.
    if (!identity_of(body) || !body.contains("lang"))
      return error(400, "invalid_phone", "a code request names one phone or email and a lang");
    return ok(Json::object());
  }
  if (route == "POST /auth/verify") {
    const Json body = body_of(request);
    const auto identity = identity_of(body);
    if (!identity) return error(400, "invalid_phone", "a sign-in names one phone or email");
    if (!body.contains("code") || !body["code"].is_string() ||
        !codes_.contains(body["code"].get<std::string>()))
      return error(400, "code_wrong", "that code is not right");
    // Only a known code gets here; the counter counts successful sign-ins, and the identity used
    // then overwrites the stored phone or email, leaving the other as it was.
    ++sign_ins_;
    // next_token_ is never cleared, so once set, every later sign-in gets that same token;
    // otherwise the third sign-in gets "session-3".
    std::string token = next_token_.value_or("session-" + std::to_string(sign_ins_));
    sessions_.insert(token);
    (identity->first == "phone" ? phone_ : email_) = identity->second;
    return ok(Json{{"token", token}});
  }
  const auto token = session_of(request);
  // Any other route answers 401 without a known session, whether or not the route exists.
  if (!token) return unauthorized();
  return route_signed_in(request, path, *token);
}

ScriptedReply FakeService::route_signed_in(const SeenRequest& request, const std::string& path,
                                           const std::string& token) {
  const std::string route = request.method + " " + path;
  if (route == "POST /auth/logout") {
    // Only the caller's token ends; other sessions stay.
    sessions_.erase(token);
    return ok(Json::object());
  }
  if (route == "GET /me") return ok(account_record());
  if (route == "DELETE /me") {
    // Deleting the account ends every session, not just the caller's, and resets identities and
    // plan to those of a fresh free account.
    sessions_.clear();
    phone_.reset();
    email_.reset();
    plan_id_ = "free";
    return ok(Json::object());
  }
  if (route == "POST /me/identity/code") {
    // Only the body's shape is checked; nothing is stored until verify.
    if (!identity_of(body_of(request))) return error(400, "invalid_email", "one phone or email");
    return ok(Json::object());
  }
  if (route == "POST /me/identity/verify") {
    const Json body = body_of(request);
    const auto identity = identity_of(body);
    if (!identity) return error(400, "invalid_email", "one phone or email");
    if (!body.contains("code") || !body["code"].is_string() ||
        !codes_.contains(body["code"].get<std::string>()))
      return error(400, "code_wrong", "that code is not right");
    (identity->first == "phone" ? phone_ : email_) = identity->second;
    return ok(Json::object());
  }
  if (route == "DELETE /me/email" || route == "DELETE /me/phone") {
    // Removing one identity needs the other to be set: with only an email, DELETE /me/email
    // answers 400 last_identity and changes nothing.
    auto& removed = route == "DELETE /me/email" ? email_ : phone_;
    const auto& other = route == "DELETE /me/email" ? phone_ : email_;
    if (!other) return error(400, "last_identity", "the last way to sign in stays");
    removed.reset();
    return ok(Json::object());
  }
  if (route == "POST /orders/quote" || route == "POST /orders") {
    const Json order = body_of(request);
    if (!order.is_object() || !order.contains("kind"))
      return error(400, "unknown_plan", "an order names its kind");
    // A plan order must name a plan other than "free" and "nonsense"; any other plan_id is
    // accepted without consulting the catalogue.
    if (order["kind"] == "plan" && (!order.contains("plan_id") || order["plan_id"] == "free" ||
                                    order["plan_id"] == "nonsense"))
      return error(400, "unknown_plan", "no such plan");
    // Top-ups cost 500 per pack, one pack when packs is missing, so 3 packs give 1500; every plan
    // order costs 2900 whatever its plan or cycle.
    const int amount = order["kind"] == "topup" ? 500 * order.value("packs", 1) : 2900;
    // A quote gives the price without creating an order or using up an id.
    if (route == "POST /orders/quote")
      return ok(Json{{"amount_fen", amount},
                     {"credit_fen", 0},
                     {"starts", "now"},
                     {"starts_at", "2030-01-01T00:00:00+00:00"},
                     {"ends_at", "2030-02-01T00:00:00+00:00"}});
    // Ids count from 1 across all orders, and the pay_url sits under the server root, not under
    // /v1.
    const std::string id = "order-" + std::to_string(next_order_++);
    Json record{{"id", id},
                {"status", "pending"},
                {"pay_url", server_.base_url() + "/pay/" + id},
                {"amount_fen", amount}};
    for (const char* member : {"plan_id", "cycle", "packs"})
      if (order.contains(member)) record[member] = order[member];
    orders_[id] = Order{record, 0};
    return ok(record);
  }
  if (request.method == "GET" && path.starts_with("/orders/")) {
    // Drops the eight characters of "/orders/", so "/orders/order-1" looks up "order-1".
    const auto found = orders_.find(path.substr(8));
    if (found == orders_.end()) return error(404, "order_not_found", "no such order");
    Order& order = found->second;
    // Every poll counts, even after payment; with paid_after 2, polls 1 and 2 answer pending and
    // poll 3 turns the order paid, and a plan order then sets the account's plan.
    if (++order.polls > paid_after_ && order.record["status"] == "pending") {
      order.record["status"] = "paid";
      if (order.record.contains("plan_id")) plan_id_ = order.record["plan_id"];
    }
    return ok(order.record);
  }
  if (route == "POST /audio/transcriptions") return ok(Json{{"text", transcript_}});
  return error(404, "not_found", "no such endpoint");
}

}  // namespace fakes
