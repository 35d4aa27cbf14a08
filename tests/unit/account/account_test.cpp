// The account, plan and order commands through the dispatcher, against the loopback service.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/account.hpp"
#include "db/providers.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/fake_service.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/test_app.hpp"
#include "lib/invoke.hpp"
#include "util/json.hpp"

namespace {

using Json = nlohmann::ordered_json;
using Reply = fakes::RecordingResponder::Reply;
using Kind = Reply::Kind;
using Strings = std::vector<std::string>;
using testing::HasSubstr;
using testing::Not;

// English texts, since the fixture sets an English UI; the commands answer with these exact
// strings.
constexpr char kMissing[] = "The built-in service is missing. Restart Quillowind.";
constexpr char kSignIn[] = "Sign in to buy words.";
constexpr char kUnreachable[] =
    "Could not reach Quillowind's service. Check your connection and try again.";
constexpr char kNotJson[] = "could not read or write JSON: the service's answer is not JSON";
constexpr char kNoSession[] = "Quillowind's service did not return a session.";
// The session token the service hands out; the logging test checks that no log line or reply ever
// holds it.
constexpr char kToken[] = "tok-3f9a-secret";
// Where the built-in row says the service is. Account requests must never go there.
constexpr char kRowBaseUrl[] = "https://row-address.invalid/v1";

// An identity is an object with exactly one key, email or phone, holding text.
const Json kEmail = {{"email", "ada@example.com"}};
const Json kPhone = {{"phone", "13800138000"}};

// A responder like the shell's own: the reply is carried to the main thread, so the page gets
// it after every event emitted before it. It notes how many "account" announcements the page
// had received when the reply arrived.
class ShellLikeResponder final : public commands::Responder {
 public:
  // Mirrors the shell's timing: JSON and failure replies are posted to the main thread, so they
  // reach the page after every event emitted before them. Byte replies pass straight through.
  ShellLikeResponder(fakes::FakeMainThread& main, fakes::FakeShell& shell)
      : main_(main), shell_(shell) {}

  void json(std::string text) override {
    main_.post([this, text = std::move(text)]() mutable {
      // Counts the announcements at the moment the posted reply runs on the main thread, just
      // before the recorder gets it.
      announced_before_reply = count_announcements();
      inner.json(std::move(text));
    });
  }
  void bytes(std::vector<std::uint8_t> data) override { inner.bytes(std::move(data)); }
  void fail(Refusal kind, std::string text) override {
    main_.post([this, kind, text = std::move(text)]() mutable {
      announced_before_reply = count_announcements();
      inner.fail(kind, std::move(text));
    });
  }

  fakes::RecordingResponder inner;
  // Stays -1 until a JSON or failure reply has run.
  int announced_before_reply = -1;  // written on the main thread before inner answers

 private:
  // Counts only data-changed events whose payload is the JSON text "account".
  int count_announcements() const {
    int n = 0;
    for (const auto& e : shell_.page_events)
      if (e.name == "quillowind://data-changed" && e.json == "\"account\"") ++n;
    return n;
  }

  fakes::FakeMainThread& main_;
  fakes::FakeShell& shell_;
};

class AccountTest : public ::testing::Test {
 protected:
  // Members start in declaration order: the service, then the environment variable pointing the
  // application at it, then the UI language, then the app. So the service's address is known and
  // set before the app exists. The built-in row gets an address of its own that account requests
  // must ignore; `value()` throws if the insert failed.
  AccountTest() : env_("QW_SERVICE_BASE_URL", service.base_url()), t(table()) {
    t.add_state();
    builtin_id = db::providers::insert(db(), {"quillowind", "Quillowind", kRowBaseUrl, "",
                                              "qwen-audio-3.1-asr-flash", nullptr})
                     .value()
                     .id;
  }

  // Only the account commands are registered.
  static lib::CommandTable table() {
    lib::CommandTable table;
    commands::register_account(table);
    return table;
  }

  const db::DbPool& db() { return t.app.state->db; }

  Reply invoke(std::string name, Json args = Json::object()) {
    return t.invoke(std::move(name), std::move(args));
  }

  // The built-in row's api_key holds the session token; it is empty when signed out.
  std::string token() { return db::providers::get(db(), builtin_id).value().api_key; }

  // Writes the token straight into the row and registers it with the service, so the session
  // exists without any sign-in request or announcement.
  void sign_in_as(const std::string& token) {
    service.add_session(token);
    auto row = db::providers::get(db(), builtin_id).value();
    ASSERT_TRUE(db::providers::update(
        db(), row.id, {row.preset, row.name, row.base_url, token, row.model, row.options}));
  }

  // How many times the account was announced so far, each to every window.
  int announcements() {
    EXPECT_TRUE(t.main.drain());
    int n = 0;
    for (const auto& e : t.shell.page_events) {
      if (e.name != "quillowind://data-changed") continue;
      EXPECT_FALSE(e.label) << "sent to one window only";
      EXPECT_EQ(e.json, "\"account\"");
      ++n;
    }
    return n;
  }

  // The command handed to the dispatcher with a responder that answers as the shell does.
  std::shared_ptr<ShellLikeResponder> invoke_like_shell(std::string name, Json args) {
    // The handler runs on the main thread as the shell would run it, and the call then waits for
    // the recorder's reply.
    auto responder = std::make_shared<ShellLikeResponder>(t.main, t.shell);
    commands::Invocation call{std::move(name), std::move(args), {}, {}, responder};
    EXPECT_TRUE(
        rt::run_on_main(t.main, [&] { EXPECT_TRUE(lib::invoke_handler(t.app, std::move(call))); }));
    EXPECT_TRUE(responder->inner.wait());
    return responder;
  }

  fakes::FakeService service;  // first: it outlives the application that calls it

 private:
  fakes::ScopedEnv env_;

 protected:
  // False selects the English UI for the whole test.
  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t;
  std::string builtin_id;
};

// Every command with arguments that the service would accept.
struct CommandCall {
  const char* name;
  Json args;
};

// Each of these needs a session: they fail with kMissing when the built-in row is gone and with
// kSignIn when there is no token.
const CommandCall kNeedsSession[] = {
    {"account_delete", Json::object()},
    {"account_link_code", {{"identity", kEmail}}},
    {"account_link_verify", {{"identity", kEmail}, {"code", "123456"}}},
    {"account_remove_identity", {{"email", true}}},
    {"account_quote",
     {{"order", {{"kind", "plan"}, {"plan_id", "standard"}, {"cycle", "monthly"}}}}},
    {"account_create_order",
     {{"order", {{"kind", "plan"}, {"plan_id", "standard"}, {"cycle", "monthly"}}}}},
    {"account_order", {{"id", "order-1"}}},
};

// Status and sign-out also need the row, so they join the list here; only the plan list works
// without it.
TEST_F(AccountTest, WithoutTheBuiltInRowEveryCommandButPlansSaysItIsMissing) {
  ASSERT_TRUE(db::providers::remove(db(), builtin_id));
  std::vector<CommandCall> calls(std::begin(kNeedsSession), std::end(kNeedsSession));
  calls.push_back({"account_status", Json::object()});
  calls.push_back({"account_sign_out", Json::object()});
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    const Reply reply = invoke(c.name, c.args);
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, kMissing);
  }
  {
    fakes::ScopedUiLanguage chinese(true);
    EXPECT_EQ(invoke("account_status").text, "找不到内置服务，请重新启动澜笺");
  }
  EXPECT_TRUE(service.requests().empty());

  // Plans are fetched without a session header and change nothing, so nothing is announced.
  const Reply plans = invoke("account_plans");
  ASSERT_EQ(plans.kind, Kind::Json) << plans.text;
  EXPECT_TRUE(Json::parse(plans.text).contains("plans"));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_FALSE(service.requests()[0].header("Authorization"));
  EXPECT_EQ(announcements(), 0);
}

TEST_F(AccountTest, WithoutASessionNothingIsSent) {
  for (const auto& c : kNeedsSession) {
    SCOPED_TRACE(c.name);
    const Reply reply = invoke(c.name, c.args);
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, kSignIn);
  }
  {
    fakes::ScopedUiLanguage chinese(true);
    // The session is checked before the order argument: even a null order gets the sign-in text.
    EXPECT_EQ(invoke("account_quote", {{"order", nullptr}}).text, "请先登录");
  }
  // Signed out, the status is null and the sign-out still announces, both without a request.
  EXPECT_EQ(invoke("account_status").text, "null");
  EXPECT_EQ(invoke("account_sign_out").text, "null");
  EXPECT_TRUE(service.requests().empty());
  // Only the sign-out announced.
  EXPECT_EQ(announcements(), 1);
}

TEST_F(AccountTest, ASignInStoresTheTokenAndEveryLaterRequestCarriesIt) {
  service.issue_token(kToken);
  // Asking for a code changes no account state, so it announces nothing.
  ASSERT_EQ(invoke("account_send_code", {{"identity", kEmail}}).text, "null");
  EXPECT_EQ(announcements(), 0);
  // The code as typed, with spaces around it.
  ASSERT_EQ(invoke("account_verify", {{"identity", kEmail}, {"code", " 123456\n"}}).text, "null");
  EXPECT_EQ(token(), kToken);
  EXPECT_EQ(announcements(), 1);

  const Reply status = invoke("account_status");
  ASSERT_EQ(status.kind, Kind::Json) << status.text;
  EXPECT_EQ(Json::parse(status.text)["email"], "ada@example.com");

  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /v1/auth/code");
  // The request carries the UI language of the moment as "lang".
  EXPECT_EQ(Json::parse(seen[0].body), (Json{{"email", "ada@example.com"}, {"lang", "en"}}));
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].method + " " + seen[1].target, "POST /v1/auth/verify");
  EXPECT_EQ(Json::parse(seen[1].body),
            (Json{{"email", "ada@example.com"}, {"code", "123456"}, {"lang", "en"}}));
  // Signing in sends no session, even a stale one.
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_FALSE(seen[1].header("Authorization"));
  EXPECT_EQ(seen[2].method + " " + seen[2].target, "GET /v1/me");
  EXPECT_EQ(seen[2].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(seen[2].body, "");
  // The row keeps its own address: the account never reads or writes it.
  EXPECT_EQ(db::providers::get(db(), builtin_id).value().base_url, kRowBaseUrl);
}

// The language is read at each send, so the four requests carry en, zh, zh, en as it is switched
// between them.
TEST_F(AccountTest, TheLanguageOfTheCodeRequestIsTheOneOfTheMomentItIsSent) {
  ASSERT_EQ(invoke("account_send_code", {{"identity", kPhone}}).text, "null");
  lang::set_ui_chinese(true);
  ASSERT_EQ(invoke("account_send_code", {{"identity", kPhone}}).text, "null");
  sign_in_as(kToken);
  ASSERT_EQ(invoke("account_link_code", {{"identity", kEmail}}).text, "null");
  lang::set_ui_chinese(false);
  ASSERT_EQ(invoke("account_link_verify", {{"identity", kEmail}, {"code", "123456"}}).text, "null");

  Strings langs;
  for (const auto& request : service.requests())
    langs.push_back(Json::parse(request.body)["lang"].get<std::string>());
  EXPECT_EQ(langs, (Strings{"en", "zh", "zh", "en"}));
  EXPECT_EQ(Json::parse(service.requests()[0].body),
            (Json{{"phone", "13800138000"}, {"lang", "en"}}));
}

TEST_F(AccountTest, AnIdentityOfAnyOtherShapeIsRefusedBeforeAnythingIsSent) {
  // Both keys at once, an unknown key, no key, a number, a null, bare text and an array: each must
  // be refused.
  const Json shapes[] = {
      Json{{"phone", "13800138000"}, {"email", "ada@example.com"}},
      Json{{"name", "ada"}},
      Json::object(),
      Json{{"phone", 13800138000}},
      Json{{"email", nullptr}},
      Json("ada@example.com"),
      Json::array({"phone", "13800138000"}),
  };
  for (const char* command :
       {"account_send_code", "account_verify", "account_link_code", "account_link_verify"}) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(command) + " " + shape.dump());
      const Reply reply = invoke(command, {{"identity", shape}, {"code", "123456"}});
      EXPECT_EQ(reply.kind, Kind::Failure);
      // The error names the argument and the command but never the value it was given.
      EXPECT_THAT(reply.text,
                  HasSubstr(std::string("invalid args `identity` for command `") + command + "`"));
      // The argument error never quotes the identity's text.
      EXPECT_THAT(reply.text, Not(HasSubstr("13800138000")));
      EXPECT_THAT(reply.text, Not(HasSubstr("ada@example.com")));
    }
  }
  // A missing identity gives the same prefix, followed by the missing key.
  EXPECT_EQ(invoke("account_send_code").text,
            "invalid args `identity` for command `account_send_code`: command account_send_code "
            "missing required key identity");
  EXPECT_TRUE(service.requests().empty());
}

// Each answer must leave the token empty. A token that is not text, is empty, holds a line break
// or sits in an array counts as no session. An answer too large (a 2 MiB token) or nested 5000
// levels deep counts as a service error with its status, not as unreadable JSON.
TEST_F(AccountTest, AVerifyAnswerWithoutAUsableTokenSignsNobodyIn) {
  const std::string too_large(2 * 1024 * 1024, 'x');
  struct Case {
    const char* what;
    fakes::ScriptedReply answer;
    std::string text;
  };
  const Case cases[] = {
      {"an empty object", {.status = 200, .body = "{}"}, kNoSession},
      {"a token that is not text", {.status = 200, .body = R"({"token": 7})"}, kNoSession},
      {"an empty token", {.status = 200, .body = R"({"token": ""})"}, kNoSession},
      {"a token with a line break",
       {.status = 200, .body = R"({"token": "a\r\nX-Evil: 1"})"},
       kNoSession},
      {"an array", {.status = 200, .body = R"([{"token": "t"}])"}, kNoSession},
      {"an empty body", {.status = 200, .body = ""}, kNotJson},
      {"a body that is not JSON", {.status = 200, .body = "<html>ok</html>"}, kNotJson},
      {"an answer too large",
       {.status = 200, .body = R"({"token": ")" + too_large + "\"}"},
       "Quillowind's service answered with an error (200). Try again in a moment."},
      {"nesting too deep",
       {.status = 200,
        .body = R"({"token": "t", "x": )" + std::string(5000, '[') + std::string(5000, ']') + "}"},
       "Quillowind's service answered with an error (200). Try again in a moment."},
      {"an error page",
       {.status = 502, .body = "<html>Bad gateway</html>"},
       "Quillowind's service answered with an error (502). Try again in a moment."},
      {"the service's refusal", fakes::FakeService::error(400, "code_wrong", "no"),
       "That code is not right."},
  };
  // The token is still empty after every case, since no case signs in.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service.answer_next(c.answer);
    const Reply reply = invoke("account_verify", {{"identity", kEmail}, {"code", "123456"}});
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, c.text);
    EXPECT_EQ(token(), "");
  }
  {
    fakes::ScopedUiLanguage chinese(true);
    service.answer_next({.status = 200, .body = "{}"});
    EXPECT_EQ(invoke("account_verify", {{"identity", kEmail}, {"code", "1"}}).text,
              "登录失败：服务未返回登录信息");
  }
  // A failed sign-in announces nothing.
  EXPECT_EQ(announcements(), 0);
}

// Every command that reads the service's answer treats an empty 204 as unreadable JSON; sign-out
// is left out because it ignores the answer.
TEST_F(AccountTest, AnEmptySuccessBodyIsAJsonErrorForEveryCommandThatReadsTheAnswer) {
  sign_in_as(kToken);
  const CommandCall calls[] = {
      {"account_send_code", {{"identity", kEmail}}},
      {"account_status", Json::object()},
      {"account_delete", Json::object()},
      {"account_link_code", {{"identity", kEmail}}},
      {"account_link_verify", {{"identity", kEmail}, {"code", "123456"}}},
      {"account_remove_identity", {{"email", false}}},
      {"account_plans", Json::object()},
      {"account_quote", {{"order", {{"kind", "topup"}, {"packs", 2}}}}},
      {"account_create_order", {{"order", {{"kind", "topup"}, {"packs", 2}}}}},
      {"account_order", {{"id", "order-1"}}},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    service.answer_next({.status = 204, .body = ""});
    const Reply reply = invoke(c.name, c.args);
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, kNotJson);
  }
  // A failed delete keeps the session, and nothing was announced.
  EXPECT_EQ(token(), kToken);
  EXPECT_EQ(announcements(), 0);
}

// Only the service's revocation of the token ends the session. A 401 with another code, a 403 or a
// 500 keeps it. An answer delayed 1.5 s counts as unreachable and keeps it too, so the client
// gives up before then.
TEST_F(AccountTest, OnlyUnauthorizedEndsTheSessionOnAStatusCall) {
  struct Case {
    const char* what;
    std::optional<fakes::ScriptedReply> answer;  // none: the service revokes the token
    std::string reply;
    bool keeps_token;
  };
  const Case cases[] = {
      {"a revoked token", std::nullopt, "null", false},
      {"an internal error", fakes::FakeService::error(500, "internal", "boom"),
       "Quillowind's service answered with an error (500). Try again in a moment.", true},
      {"a forbidden answer with another code",
       fakes::FakeService::error(403, "sign_in_required", "x"),
       "Sign in to use Quillowind's service.", true},
      {"an unauthorized status with another code", fakes::FakeService::error(401, "expired", "x"),
       "Quillowind's service answered with an error (401). Try again in a moment.", true},
      {"a slow answer",
       fakes::ScriptedReply{.status = 200, .delay = std::chrono::milliseconds(1500)}, kUnreachable,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case signs in again, since a revoked case clears the token.
    sign_in_as(kToken);
    if (c.answer)
      service.answer_next(*c.answer);
    else
      service.revoke(kToken);
    const auto before = service.requests().size();
    const Reply reply = invoke("account_status");
    EXPECT_EQ(reply.text, c.reply);
    EXPECT_EQ(token(), c.keeps_token ? kToken : "");
    // Exactly one request per status call, whatever the answer.
    EXPECT_EQ(service.requests().size(), before + 1);
    // Signed out by the service, the next status call asks nothing.
    if (!c.keeps_token) {
      EXPECT_EQ(invoke("account_status").text, "null");
      EXPECT_EQ(service.requests().size(), before + 1);
    }
  }
  // Dropping a session the service ended is not a change the page made: no announcement.
  EXPECT_EQ(announcements(), 0);
}

// Whatever the answer, or with no answer at all, sign-out clears the token, replies null and
// announces once.
TEST_F(AccountTest, ASignOutForgetsTheSessionWhateverTheServiceSays) {
  fakes::ClosedPort closed;
  struct Case {
    const char* what;
    std::optional<fakes::ScriptedReply> answer;
    bool service_down;
  };
  const Case cases[] = {
      {"the service agrees", std::nullopt, false},
      {"the service refuses", fakes::FakeService::error(500, "internal", "boom"), false},
      {"an empty answer", fakes::ScriptedReply{.status = 200, .body = ""}, false},
      {"a slow answer",
       fakes::ScriptedReply{.status = 200, .delay = std::chrono::milliseconds(1500)}, false},
      {"the service cannot be reached", std::nullopt, true},
  };
  int announced = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sign_in_as(kToken);
    if (c.answer) service.answer_next(*c.answer);
    std::optional<fakes::ScopedEnv> down;
    // The address is read at each request, so pointing it at a closed port makes this one sign-out
    // unreachable; nothing then reaches the service.
    if (c.service_down)
      down.emplace("QW_SERVICE_BASE_URL",
                   "http://127.0.0.1:" + std::to_string(closed.port()) + "/v1");
    const auto before = service.requests().size();
    EXPECT_EQ(invoke("account_sign_out").text, "null");
    EXPECT_EQ(token(), "");
    // Announcements are cumulative over the cases: one more each time.
    EXPECT_EQ(announcements(), ++announced);
    if (c.service_down) continue;
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method + " " + seen.back().target, "POST /v1/auth/logout");
    EXPECT_EQ(seen.back().header("Authorization"), std::string("Bearer ") + kToken);
  }
}

TEST_F(AccountTest, AFailedDeleteKeepsTheSessionAndASuccessfulOneEndsIt) {
  sign_in_as(kToken);
  // The service fails only the first delete; the second one succeeds.
  service.answer_next(fakes::FakeService::error(500, "internal", "boom"));
  EXPECT_EQ(invoke("account_delete").text,
            "Quillowind's service answered with an error (500). Try again in a moment.");
  EXPECT_EQ(token(), kToken);
  EXPECT_EQ(announcements(), 0);

  EXPECT_EQ(invoke("account_delete").text, "null");
  EXPECT_EQ(token(), "");
  EXPECT_EQ(announcements(), 1);
  EXPECT_EQ(service.requests().back().method + " " + service.requests().back().target,
            "DELETE /v1/me");
}

TEST_F(AccountTest, IdentitiesAreLinkedAndRemovedWithAnAnnouncementAfterSuccessOnly) {
  sign_in_as(kToken);
  // The account starts with a phone identity and no email.
  service.identities("13800138000", std::nullopt);
  ASSERT_EQ(invoke("account_link_code", {{"identity", kEmail}}).text, "null");
  EXPECT_EQ(announcements(), 0);
  // A wrong code fails and announces nothing.
  EXPECT_EQ(invoke("account_link_verify", {{"identity", kEmail}, {"code", "000000"}}).text,
            "That code is not right.");
  EXPECT_EQ(announcements(), 0);
  ASSERT_EQ(invoke("account_link_verify", {{"identity", kEmail}, {"code", " 123456 "}}).text,
            "null");
  EXPECT_EQ(announcements(), 1);
  // Removing the phone succeeds because the email was just linked; removing the email is then
  // refused as the last way to sign in.
  ASSERT_EQ(invoke("account_remove_identity", {{"email", false}}).text, "null");
  EXPECT_EQ(announcements(), 2);
  EXPECT_EQ(invoke("account_remove_identity", {{"email", true}}).text,
            "Add another way to sign in before removing this one.");
  EXPECT_EQ(announcements(), 2);

  Strings seen;
  for (const auto& r : service.requests()) seen.push_back(r.method + " " + r.target);
  EXPECT_EQ(seen,
            (Strings{"POST /v1/me/identity/code", "POST /v1/me/identity/verify",
                     "POST /v1/me/identity/verify", "DELETE /v1/me/phone", "DELETE /v1/me/email"}));
  // The third request is the verify with the trimmed code.
  EXPECT_EQ(Json::parse(service.requests()[2].body),
            (Json{{"email", "ada@example.com"}, {"code", "123456"}, {"lang", "en"}}));
  for (const auto& r : service.requests())
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(Json::parse(invoke("account_status").text)["phone"], nullptr);
}

TEST_F(AccountTest, OrdersPassThroughAndAPaidOneIsAnnouncedOnEveryCallBeforeTheReply) {
  sign_in_as(kToken);
  // Orders read as pending on the first two polls and as paid from the third on.
  service.paid_after(2);
  const Json order = {{"kind", "plan"}, {"plan_id", "standard"}, {"cycle", "yearly"}};
  const Reply quote = invoke("account_quote", {{"order", order}});
  ASSERT_EQ(quote.kind, Kind::Json) << quote.text;
  EXPECT_EQ(Json::parse(quote.text)["amount_fen"], 2900);
  const Reply created = invoke("account_create_order", {{"order", order}});
  ASSERT_EQ(created.kind, Kind::Json) << created.text;
  const std::string id = Json::parse(created.text)["id"];
  EXPECT_EQ(Json::parse(created.text)["status"], "pending");
  for (const auto& path : {"/orders/quote", "/orders"}) {
    const auto seen = service.requests_to(path);
    ASSERT_EQ(seen.size(), 1u) << path;
    // Quote and create send the order exactly as given, as JSON text.
    EXPECT_EQ(seen[0].body, util::json::to_text(order));
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kToken);
  }

  const char* expected[] = {"pending", "pending", "paid", "paid"};
  int announced = 0;
  for (const char* status : expected) {
    SCOPED_TRACE(status);
    // Each poll goes through the shell-like responder, so the check can tell whether the
    // announcement reached the page before the reply.
    const auto responder = invoke_like_shell("account_order", {{"id", id}});
    const auto reply = responder->inner.reply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->kind, Kind::Json) << reply->text;
    EXPECT_EQ(Json::parse(reply->text)["status"], status);
    // Every paid poll announces, not just the first, and each time before the reply.
    if (std::string(status) == "paid") ++announced;
    // The page has the announcement by the time the reply comes.
    EXPECT_EQ(responder->announced_before_reply, announced);
    EXPECT_EQ(announcements(), announced);
  }
  // Four polls, one per loop pass.
  EXPECT_EQ(service.polls(id), 4);
  // What the service does not understand is still sent, and its refusal is the reply.
  EXPECT_EQ(invoke("account_quote", {{"order", {{"kind", "plan"}, {"plan_id", "nonsense"}}}}).text,
            "That plan is no longer offered. Open Plans again and choose another.");
  EXPECT_EQ(service.requests_to("/orders/quote").back().body,
            R"({"kind":"plan","plan_id":"nonsense"})");
}

TEST_F(AccountTest, AnOrderIdFromOutsideStaysOneSegmentOfTheOrdersPath) {
  sign_in_as(kToken);
  struct Case {
    std::string id;
    std::string target;
  };
  // The id is percent-encoded as one segment. Only letters, digits, "-" and "_" stay as they are;
  // dots, slashes, "?", "#", spaces, line breaks, "%" itself and each byte of non-ASCII UTF-8 are
  // encoded, so ".." cannot become a dot segment.
  const Case cases[] = {
      {"order-1_A", "/v1/orders/order-1_A"},
      {"../me", "/v1/orders/%2E%2E%2Fme"},
      {"..", "/v1/orders/%2E%2E"},
      {"x?y=1", "/v1/orders/x%3Fy%3D1"},
      {"#", "/v1/orders/%23"},
      {"a/b", "/v1/orders/a%2Fb"},
      {"%2e%2e", "/v1/orders/%252e%252e"},
      {"a b\r\nHost: x", "/v1/orders/a%20b%0D%0AHost%3A%20x"},
      {"订单", "/v1/orders/%E8%AE%A2%E5%8D%95"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto before = service.requests().size();
    // The reply does not matter here; only the request target is checked.
    invoke("account_order", {{"id", c.id}});
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, "GET");
    EXPECT_EQ(seen.back().target, c.target);
  }
  // An empty id is refused before any request is sent, so the request count equals the number of
  // cases.
  const Reply empty = invoke("account_order", {{"id", ""}});
  EXPECT_EQ(empty.text,
            "invalid args `id` for command `account_order`: an order id cannot be empty");
  EXPECT_EQ(service.requests().size(), std::size(cases));
  EXPECT_EQ(announcements(), 0);
}

TEST_F(AccountTest, NoLogLineOrReplyOfASignInHoldsTheTokenTheCodeOrTheIdentity) {
  const std::vector<std::string> secrets = {kToken, "123456", "654321", "ada@example.com",
                                            "13800138000"};
  // Captures the library's log targets for the whole test.
  std::vector<std::unique_ptr<fakes::CapturedLog>> logs;
  for (const char* target : {"quillowind_lib", "quillowind_lib::account", "quillowind_lib::service",
                             "quillowind_lib::ai"})
    logs.push_back(std::make_unique<fakes::CapturedLog>(target));
  fakes::ClosedPort closed;

  service.issue_token(kToken);
  Strings replies;
  // The service echoes what it was sent in its messages, as a careless one might.
  service.answer_next(
      fakes::FakeService::error(429, "code_too_soon", "wait before sending to ada@example.com"));
  replies.push_back(invoke("account_send_code", {{"identity", kEmail}}).text);
  service.answer_next({.status = 500, .body = "trace: email=ada@example.com code=654321"});
  replies.push_back(invoke("account_verify", {{"identity", kEmail}, {"code", "654321"}}).text);
  replies.push_back(invoke("account_send_code", {{"identity", kEmail}}).text);
  replies.push_back(invoke("account_verify", {{"identity", kEmail}, {"code", "123456"}}).text);
  replies.push_back(invoke("account_link_code", {{"identity", kPhone}}).text);
  service.answer_next(fakes::FakeService::error(
      400, "code_wrong", std::string("13800138000 with 654321 under ") + kToken));
  replies.push_back(invoke("account_link_verify", {{"identity", kPhone}, {"code", "654321"}}).text);
  service.answer_next(fakes::FakeService::error(401, "unauthorized", std::string("bad ") + kToken));
  // The revocation answer ends the session, so the test signs in again before the offline status
  // call.
  replies.push_back(invoke("account_status").text);
  sign_in_as(kToken);
  {
    // Only this status call goes to the closed port.
    fakes::ScopedEnv down("QW_SERVICE_BASE_URL",
                          "http://127.0.0.1:" + std::to_string(closed.port()) + "/v1");
    replies.push_back(invoke("account_status").text);
  }
  replies.push_back(invoke("account_sign_out").text);

  Strings lines;
  for (const auto& log : logs)
    for (auto& line : log->messages()) lines.push_back(std::move(line));
  // The lines are there, naming endpoints and statuses; only the private texts are not.
  EXPECT_THAT(lines, testing::Contains(HasSubstr("POST /auth/verify answered 200 OK")));
  EXPECT_THAT(lines, testing::Contains(HasSubstr("quillowind service 429 Too Many Requests")));
  EXPECT_THAT(lines, testing::Contains(HasSubstr("quillowind service: ")));
  for (const auto& text : lines)
    for (const auto& secret : secrets) EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
  for (const auto& text : replies)
    for (const auto& secret : secrets) EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
  // The fourth reply is the successful verify.
  EXPECT_EQ(replies[3], "null");
}

}  // namespace
