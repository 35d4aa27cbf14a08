#include "lib/invoke.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/args.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/scratch.hpp"
#include "fakes/test_app.hpp"
#include "rt/main_thread.hpp"

namespace {

using namespace std::chrono_literals;
using commands::Invocation;
using commands::Json;
using fakes::RecordingResponder;
using Reply = RecordingResponder::Reply;

// What the dispatcher did with one call, seen from inside the main thread at the moment it
// returned.
struct Dispatched {
  bool handled = false;
  std::optional<Reply> reply_at_return;
};

// The application with its managed state, and calls handed to the dispatcher as the shell
// hands them: on the main thread.
class Dispatcher {
 public:
  explicit Dispatcher(lib::CommandTable table) : t(std::move(table)) { t.add_state(); }

  Dispatched dispatch(std::string name, Json args = Json::object()) {
    auto responder = std::make_shared<RecordingResponder>();
    last = responder;
    Invocation call{std::move(name), std::move(args), {}, {}, responder};
    auto result = rt::run_on_main(
        t.main,
        [&] {
          Dispatched d;
          d.handled = lib::invoke_handler(t.app, std::move(call));
          d.reply_at_return = responder->reply();
          return d;
        },
        10s);
    EXPECT_TRUE(result.has_value());
    return result.value_or(Dispatched{});
  }

  // A synchronous command's answer, which must be there when the dispatcher returns.
  std::string sync_json(std::string name) {
    auto d = dispatch(name);
    EXPECT_TRUE(d.handled) << name;
    if (!d.reply_at_return) {
      ADD_FAILURE() << name << " did not answer before the dispatcher returned";
      return {};
    }
    EXPECT_EQ(d.reply_at_return->kind, Reply::Kind::Json) << name;
    EXPECT_EQ(d.reply_at_return->thread, t.main.id()) << name;
    return d.reply_at_return->text;
  }

  fakes::TestApp t;
  std::shared_ptr<RecordingResponder> last;  // the responder of the latest call
};

class DispatcherTest : public ::testing::Test {
 protected:
  Dispatcher d{lib::build_command_table()};
  fakes::TestApp& t = d.t;
};

TEST_F(DispatcherTest, CurrentStatusRightAfterStartUpIsIdle) {
  EXPECT_EQ(d.sync_json("current_status"), R"({"stage":"idle","message":null,"code":null})");
  t.app.state->set_status({state::Stage::Error, "boom", "speech_busy"});
  EXPECT_EQ(d.sync_json("current_status"),
            R"({"stage":"error","message":"boom","code":"speech_busy"})");
}

// A page that loads during a recording (after its process died) times it from the recording's
// start: the answer says how long the recording has run. The status events stay as they are.
TEST_F(DispatcherTest, CurrentStatusDuringARecordingSaysHowLongItHasRun) {
  auto& gate = *t.app.gate;
  auto claim = gate.claim(pipeline::Owner::Dictation);
  ASSERT_TRUE(claim);
  ASSERT_NE(gate.opened(claim.ticket(), std::nullopt, std::chrono::steady_clock::now() - 3s), 0u);
  t.app.state->set_status({state::Stage::Recording, std::nullopt, std::nullopt});
  auto reply = Json::parse(d.sync_json("current_status"));
  EXPECT_EQ(reply["stage"], "recording");
  ASSERT_TRUE(reply.contains("elapsedMs")) << reply.dump();
  ASSERT_TRUE(reply["elapsedMs"].is_number_integer()) << reply.dump();
  EXPECT_GE(reply["elapsedMs"].get<long long>(), 3000);
  EXPECT_LT(reply["elapsedMs"].get<long long>(), 60000);

  // Once the run has moved on, the answer is the status alone again.
  t.app.state->set_status({state::Stage::Transcribing, std::nullopt, std::nullopt});
  EXPECT_EQ(d.sync_json("current_status"),
            R"({"stage":"transcribing","message":null,"code":null})");
}

// A page that loads again after its process died missed what happened meanwhile: the answer
// carries the text of the last finished dictation, which the start page shows, until a newer
// run records or fails. Idle after a result (its reset, a cancel) keeps it.
TEST_F(DispatcherTest, CurrentStatusCarriesTheLastResultUntilANewerRunRecordsOrFails) {
  using state::Stage;
  struct Case {
    std::vector<state::Status> statuses;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {{{Stage::Recording, {}, {}}, {Stage::Transcribing, {}, {}}, {Stage::Done, "Hello.", {}}},
       R"({"stage":"done","message":"Hello.","code":null,"result":"Hello."})"},
      {{{Stage::Done, "Hello.", {}}, {Stage::Idle, {}, {}}},
       R"({"stage":"idle","message":null,"code":null,"result":"Hello."})"},
      {{{Stage::Done, "Hello.", {}}, {Stage::Recording, {}, {}}, {Stage::Idle, {}, {}}},
       R"({"stage":"idle","message":null,"code":null})"},
      {{{Stage::Done, "Hello.", {}}, {Stage::Error, "boom", {}}, {Stage::Idle, {}, {}}},
       R"({"stage":"idle","message":null,"code":null})"},
      {{{Stage::Done, "Hello.", {}}, {Stage::Done, "Again.", {}}},
       R"({"stage":"done","message":"Again.","code":null,"result":"Again."})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Dispatcher fresh{lib::build_command_table()};
    for (const auto& status : cases[i].statuses) fresh.t.app.state->set_status(status);
    EXPECT_EQ(fresh.sync_json("current_status"), cases[i].answer);
  }
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndNotAnswered) {
  for (const char* name :
       {"no_such_command", "", "APP_VERSION", "app_version ", "plugin:shell|page_ready"}) {
    auto call = d.dispatch(name);
    EXPECT_FALSE(call.handled) << '"' << name << '"';
    ASSERT_TRUE(t.main.drain());
    EXPECT_EQ(d.last->answers(), 0) << '"' << name << '"';
  }
}

TEST_F(DispatcherTest, ShellCommandsAnswerAtOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"app_version", R"("0.2.3")"},        {"input_monitoring_missing", "false"},
      {"request_input_monitoring", "true"}, {"globe_key_taken", "false"},
      {"open_keyboard_settings", "null"},
  };
  for (auto [name, expected] : cases) EXPECT_EQ(d.sync_json(name), expected) << name;
}

TEST_F(DispatcherTest, SystemLanguageFollowsTheEnvironment) {
  fakes::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt);
  {
    fakes::ScopedEnv language("LANGUAGE", "zh_TW:en_US");
    EXPECT_EQ(d.sync_json("system_language"), R"("zh")");
  }
  {
    fakes::ScopedEnv language("LANGUAGE", "fr_FR:en_GB");
    EXPECT_EQ(d.sync_json("system_language"), R"("en")");
  }
  {
    fakes::ScopedEnv language("LANGUAGE", "ja_JP"), lang("LANG", "C");
    EXPECT_EQ(d.sync_json("system_language"), R"("en")");
  }
}

TEST_F(DispatcherTest, HideAndShowMainWindowActOnTheShell) {
  ASSERT_TRUE(rt::run_on_main(t.main, [&] {
                return t.shell.create_window({.label = "main"}).has_value();
              }).value_or(false));
  t.shell.windows["main"].visible = true;

  EXPECT_EQ(d.sync_json("hide_main_window"), "null");
  EXPECT_FALSE(t.shell.window("main")->visible);

  t.shell.windows["main"].minimized = true;
  EXPECT_EQ(d.sync_json("show_main_window"), "null");
  const auto* main = t.shell.window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(t.shell.off_main_calls(), 0);
}

TEST_F(DispatcherTest, MainWindowCommandsWithoutTheWindowStillAnswer) {
  EXPECT_EQ(d.sync_json("hide_main_window"), "null");
  EXPECT_EQ(d.sync_json("show_main_window"), "null");
  EXPECT_TRUE(t.shell.windows.empty());
}

// Holds an asynchronous test command until the test has seen the dispatcher return.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> opened = promise.get_future().share();
  std::once_flag once;
  std::atomic<bool> ran_on_main{false};
  void open() {
    std::call_once(once, [this] { promise.set_value(); });
  }
};

// The application's commands plus asynchronous test commands, in a table of their own.
lib::CommandTable table_with_test_commands(std::shared_ptr<Gate> gate) {
  lib::CommandTable table = lib::build_command_table();
  table.add("echo_later", lib::CommandKind::Async,
            [gate](lib::App& app, const Invocation& call) -> Result<commands::Value> {
              gate->ran_on_main = app.rt.main().is_main();
              gate->opened.wait();
              auto word = commands::Args(call).text("word");
              if (!word) return std::unexpected(word.error());
              return Json(*word + "!");
            });
  table.add("fail_later", lib::CommandKind::Async,
            [](lib::App&, const Invocation&) -> Result<commands::Value> {
              return std::unexpected(AppError::not_found("that take"));
            });
  return table;
}

class AsyncDispatcherTest : public ::testing::Test {
 protected:
  // A command still waiting at the gate would keep its worker, and the runtime, from stopping.
  ~AsyncDispatcherTest() override { gate->open(); }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  Dispatcher d{table_with_test_commands(gate)};
  fakes::TestApp& t = d.t;
};

TEST_F(AsyncDispatcherTest, AsyncCommandRunsOnAWorkerAndAnswersLater) {
  auto call = d.dispatch("echo_later", Json{{"word", "hi"}});
  EXPECT_TRUE(call.handled);
  EXPECT_FALSE(call.reply_at_return.has_value());

  gate->open();
  auto reply = d.last->wait();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, Reply::Kind::Json);
  EXPECT_EQ(reply->text, R"("hi!")");
  EXPECT_NE(reply->thread, t.main.id());
  EXPECT_NE(reply->thread, std::this_thread::get_id());
  EXPECT_FALSE(gate->ran_on_main);
  EXPECT_EQ(d.last->answers(), 1);
}

TEST_F(AsyncDispatcherTest, AsyncArgumentAndCommandFailuresAnswerWithTheirText) {
  gate->open();
  fakes::ScopedUiLanguage english(false);

  d.dispatch("echo_later", Json::object());
  auto bad_args = d.last->wait();
  ASSERT_TRUE(bad_args.has_value());
  EXPECT_EQ(bad_args->kind, Reply::Kind::Failure);
  // The caller's mistake, answered as a bad request rather than as our failure.
  EXPECT_EQ(bad_args->refusal, commands::Responder::Refusal::BadRequest);
  EXPECT_EQ(bad_args->text,
            "invalid args `word` for command `echo_later`: command echo_later missing required "
            "key word");

  d.dispatch("fail_later");
  auto failed = d.last->wait();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->kind, Reply::Kind::Failure);
  EXPECT_EQ(failed->text, "that take not found");
  EXPECT_EQ(failed->refusal, commands::Responder::Refusal::Failed);
}

}  // namespace
