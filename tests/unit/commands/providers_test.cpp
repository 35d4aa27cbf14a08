/*
 * Exercises the provider commands (create, update, delete, list, check and presets) through a
 * command table that holds only what register_providers adds, on a fake application with its own
 * database. Each test invokes a command as the shell would, then inspects the reply, the stored
 * provider rows and settings, and the "data-changed" events sent to the windows. A check talks to
 * a fake HTTP server and must store and announce nothing. Many cases pin both the English and the
 * Chinese message text, switching the UI language for one case with a scoped guard. Holding the
 * shared settings write lock shows that creating a provider waits for a settings save in progress.
 */
#include "commands/providers.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/presets.hpp"
#include "audio/wav.hpp"
#include "commands/settings.hpp"
#include "db/providers.hpp"
#include "db/seed.hpp"
#include "db/settings.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/fake_http_server.hpp"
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
using testing::StartsWith;

// Builds the ProviderInput object the commands read. The defaults describe a local-preset provider
// with no key, so a test spells out only the fields it cares about. It has no "options" key, so a
// command given it stores null options.
Json input(const std::string& name, const std::string& base_url = "http://127.0.0.1:8477",
           const std::string& preset = "whisper-cpp", const std::string& key = "",
           const std::string& model = "local") {
  return Json{
      {"preset", preset}, {"name", name}, {"baseUrl", base_url}, {"apiKey", key}, {"model", model}};
}

// Each test gets a fresh TestApp over a command table built once per fixture. The language guard
// is declared before the app, so it is set up before the app and torn down after it, and every
// test starts with an English UI whatever the host says.
class ProvidersTest : public ::testing::Test {
 protected:
  // add_state must run before db() is used, because db() reads the database through the app state
  // it creates.
  ProvidersTest() : t(table()) { t.add_state(); }

  static lib::CommandTable table() {
    lib::CommandTable table;
    commands::register_providers(table);
    return table;
  }

  const db::DbPool& db() { return t.app.state->db; }

  // A command through the dispatcher, handed over on the main thread as the shell does.
  Reply invoke(std::string name, Json args = Json::object()) {
    return t.invoke(std::move(name), std::move(args));
  }

  // The payloads of "quillowind://data-changed" so far, each sent to every window.
  Strings changes() {
    // drain runs the work queued on the main thread, so the events the commands emitted are in
    // page_events. The list holds every announcement since the test began, so callers that run
    // several cases subtract the count they saw earlier.
    EXPECT_TRUE(t.main.drain());
    Strings out;
    for (const auto& e : t.shell.page_events) {
      if (e.name != "quillowind://data-changed") continue;
      // An event with no label went to every window, which is what the page relies on to refresh.
      EXPECT_FALSE(e.label) << "sent to one window only";
      out.push_back(e.json);
    }
    return out;
  }

  // Inserts straight through the database layer, bypassing the command, so the row never becomes
  // the default and nothing is announced. value() aborts the test if the insert failed.
  db::Provider add(const std::string& name, const std::string& preset = "whisper-cpp") {
    return db::providers::insert(db(),
                                 {preset, name, "http://127.0.0.1:8477", "", "local", nullptr})
        .value();
  }

  std::optional<std::string> default_id() {
    return db::settings::load(db()).value().default_transcription_provider_id;
  }
  // Writes the settings directly and announces nothing. The ASSERT returns only from this helper,
  // so callers go on after a failed save.
  void set_default(std::optional<std::string> id) {
    auto settings = db::settings::load(db()).value();
    settings.default_transcription_provider_id = std::move(id);
    ASSERT_TRUE(db::settings::save(db(), settings));
  }

  // Ordered by rowid, the ids show which rows survive and in the order they were inserted.
  Strings ids() { return fakes::column(db(), "SELECT id AS v FROM providers ORDER BY rowid"); }

  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t;
};

TEST_F(ProvidersTest, CreatingStoresTheRowAndAnswersWithIt) {
  // The command trims the base URL (including the newline) and the model (including the tab), but
  // keeps the name and the key exactly as typed.
  Json in = input("  Home box ", " http://127.0.0.1:8477/v1 \n", "whisper-cpp", " key ", "\tbase ");
  in["options"] = Json{{"temperature", 0}};
  const Reply reply = invoke("create_provider", {{"input", in}});
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;

  const auto id = Json::parse(reply.text)["id"].get<std::string>();
  const auto stored = db::providers::get(db(), id);
  ASSERT_TRUE(stored);
  // The reply is exactly the stored row serialised, not an echo of the input.
  EXPECT_EQ(reply.text, util::json::to_text(stored->to_value()));
  EXPECT_EQ(stored->name, "  Home box ");
  EXPECT_EQ(stored->base_url, "http://127.0.0.1:8477/v1");
  EXPECT_EQ(stored->api_key, " key ");
  EXPECT_EQ(stored->model, "base");
  EXPECT_EQ(stored->options, (Json{{"temperature", 0}}));
  // The first provider became the default.
  EXPECT_EQ(changes(), (Strings{"\"providers\"", "\"settings\""}));
}

// The cases run in turn on one database, so the "New" rows pile up. Each case sets the default
// first. With no default, the new id becomes the default. With a default that names an existing
// row, it stays. With a default that names no row, it still stays: a new provider only fills an
// empty default.
TEST_F(ProvidersTest, OnlyTheFirstProviderBecomesTheDefault) {
  const auto existing = add("Existing");
  struct Case {
    const char* what;
    std::optional<std::string> before;
    bool becomes_default;
  };
  const Case cases[] = {
      {"no default yet", std::nullopt, true},
      {"a default that exists", existing.id, false},
      {"a default whose row is gone", std::string("3f0c-gone"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_default(c.before);
    // Counts what was announced before this case, so only this case's events are compared.
    const auto before = changes().size();
    const Reply reply = invoke("create_provider", {{"input", input("New")}});
    ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
    const auto id = Json::parse(reply.text)["id"].get<std::string>();
    EXPECT_EQ(default_id(), c.becomes_default ? std::optional(id) : c.before);
    // The page's copy of the settings must learn of a new default, or its next save undoes it.
    Strings announced = changes();
    announced.erase(announced.begin(), announced.begin() + before);
    const Strings expected =
        c.becomes_default ? Strings{"\"providers\"", "\"settings\""} : Strings{"\"providers\""};
    EXPECT_EQ(announced, expected);
  }
}

// Saving the new default must be a change to the stored document that leaves every other field as
// it was. Comparing whole AppSettings values checks all the fields at once.
TEST_F(ProvidersTest, CreatingTouchesNoOtherSetting) {
  auto settings = db::settings::load(db()).value();
  settings.language = "zh";
  settings.main_shortcut = "Alt+K";
  settings.history_retention = db::Retention::Week;
  ASSERT_TRUE(db::settings::save(db(), settings));

  const Reply reply = invoke("create_provider", {{"input", input("New")}});
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  settings.default_transcription_provider_id = Json::parse(reply.text)["id"].get<std::string>();
  EXPECT_EQ(db::settings::load(db()).value(), settings);
  EXPECT_EQ(changes(), (Strings{"\"providers\"", "\"settings\""}));
}

// The settings test shows that "year" is not a retention the strict reader accepts, so this stored
// document cannot be read.
TEST_F(ProvidersTest, AnUnreadableStoredDocumentRefusesTheNewProvider) {
  // Loaded leniently it reads as the defaults, and the defaults plus the new id would have
  // been written over every setting in it.
  const std::string unreadable = R"({"language":"zh","historyRetention":"year"})";
  // Raw SQL puts a document in place that no command would accept.
  fakes::exec(db(), "INSERT INTO settings (key, value) VALUES ('app', '" + unreadable + "')");
  struct Case {
    bool chinese;
    std::string text;
  };
  const Case cases[] = {
      {false,
       "The saved settings could not be read, so the service was not added. Save the settings "
       "again, then add the service."},
      {true, "无法读取已保存的设置，服务未添加。请先在设置中重新保存，再添加服务。"},
  };
  for (const auto& c : cases) {
    fakes::ScopedUiLanguage language(c.chinese);
    const Reply reply = invoke("create_provider", {{"input", input("New")}});
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, c.text);
  }
  // The failure leaves the settings row byte for byte, no provider row, and no announcement, in
  // either language.
  EXPECT_EQ(fakes::column(db(), "SELECT value AS v FROM settings WHERE key = 'app'"),
            Strings{unreadable});
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(changes().empty());
}

TEST_F(ProvidersTest, ASettingsSaveInProgressIsNotOverwrittenByTheNewDefault) {
  // The page's whole document, made before the provider exists, as its next save sends it.
  auto saved = db::settings::load(db()).value();
  saved.language = "zh";
  saved.history_retention = db::Retention::Week;
  // The test holds the settings as a save does while it stores; the command's row goes in, and
  // its own load of the settings must wait for the save instead of reading the old document
  // and writing it back after the save.
  std::unique_lock save_in_progress(commands::settings_write_lock());
  // dispatch returns at once, unlike invoke. The command runs on its own while this thread still
  // holds the lock.
  auto created = t.dispatch("create_provider", {{"input", input("New")}});
  // Waits up to 10,000 × 1 ms for the row. The row appears while the lock is held, which shows the
  // insert comes before the command takes the settings lock.
  for (int i = 0; i < 10'000 && ids().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(ids().size(), 1u);
  // Plays the part of the save's own store while the lock is still held. The command's later load
  // must see this document.
  ASSERT_TRUE(db::settings::save(db(), saved));
  save_in_progress.unlock();

  // wait blocks until the command answers. The answer is only possible once the lock is free.
  const auto reply = created->wait();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->kind, Kind::Json) << reply->text;
  // The save stands, and the new provider became the default on top of it.
  saved.default_transcription_provider_id = ids().front();
  EXPECT_EQ(db::settings::load(db()).value(), saved);
}

// A preset must match a known id exactly. A different case, a trailing space or an empty string is
// refused. This holds for create and update alike, and the refusal leaves the existing row, the
// default and the announcements untouched.
TEST_F(ProvidersTest, AnUnknownPresetIsRefusedBeforeAnythingIsStored) {
  // The next start would delete such a row, key and all.
  const auto kept = add("Kept");
  set_default(kept.id);
  struct Case {
    const char* command;
    std::string preset;
    bool chinese;
    std::string text;
  };
  const Case cases[] = {
      {"create_provider", "custom", false,
       "Unknown service type \"custom\". Choose one of the services listed in Settings."},
      {"create_provider", "Quillowind", true,
       "未知的服务类型 \"Quillowind\"，请在设置中从列出的服务里选择"},
      {"create_provider", "", false,
       "Unknown service type \"\". Choose one of the services listed in Settings."},
      {"update_provider", "openrouter", false,
       "Unknown service type \"openrouter\". Choose one of the services listed in Settings."},
      {"update_provider", "whisper-cpp ", true,
       "未知的服务类型 \"whisper-cpp \"，请在设置中从列出的服务里选择"},
      {"update_provider", "\xff", false,
       "Unknown service type \"\xEF\xBF\xBD\". Choose one of the services listed in Settings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    fakes::ScopedUiLanguage language(c.chinese);
    Json args = {{"input", input("Renamed", "http://127.0.0.1:8477", c.preset)}};
    // update_provider also needs the id of the row. create_provider takes only the input.
    if (std::string(c.command) == "update_provider") args["id"] = kept.id;
    const Reply reply = invoke(c.command, args);
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, c.text);
  }
  EXPECT_EQ(ids(), Strings{kept.id});
  EXPECT_EQ(db::providers::get(db(), kept.id).value(), kept);
  EXPECT_TRUE(changes().empty());
}

// For every preset, the row is created with one key and updated to a second. Running the startup
// seed afterwards must keep the row, its id, its preset and the key from the update, not the one
// from the create.
TEST_F(ProvidersTest, RowsOfEveryKnownPresetSurviveTheNextStartsSeedWithTheirKeys) {
  // The other half of refusing unknown presets: whatever the commands accept, the seed keeps.
  for (const auto& preset : ai::presets()) {
    SCOPED_TRACE(preset.id);
    const Reply created =
        invoke("create_provider",
               {{"input", input(preset.label, preset.base_url, preset.id, "sk-first")}});
    ASSERT_EQ(created.kind, Kind::Json) << created.text;
    const auto id = Json::parse(created.text)["id"].get<std::string>();
    const Reply updated = invoke(
        "update_provider",
        {{"id", id}, {"input", input(preset.label, preset.base_url, preset.id, "sk-second")}});
    ASSERT_EQ(updated.kind, Kind::Json) << updated.text;
    const auto before = db::providers::get(db(), id).value();

    // Runs the seed the way a start does, over the rows already stored.
    ASSERT_TRUE(db::seed::providers(db(), ai::seed_presets()));
    const auto after = db::providers::get(db(), id);
    ASSERT_TRUE(after) << "the seed deleted the row";
    EXPECT_EQ(after->api_key, "sk-second");
    EXPECT_EQ(after->preset, preset.id);
    EXPECT_EQ(after->id, before.id);
  }
}

// Each case starts from an empty providers table with "A" as the default. Deleting A clears the
// default and announces "settings" as well as "providers". Deleting B, or an id no row has, still
// answers null and leaves the default alone. The last case shows that a row of the built-in preset
// can be deleted like any other.
TEST_F(ProvidersTest, DeletingClearsTheDefaultOnlyWhenItNamedTheRow) {
  struct Case {
    const char* what;
    const char* deleted;  // "a", "b", or an id no row has
    bool default_cleared;
    const char* preset_of_a = "whisper-cpp";
  };
  const Case cases[] = {
      {"the default", "a", true},
      {"another provider", "b", false},
      {"an unknown id", "no-such-id", false},
      {"the built-in service's row, which is the default", "a", true, "quillowind"},
  };
  std::size_t announced = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::exec(db(), "DELETE FROM providers");
    const auto a = add("A", c.preset_of_a);
    const auto b = add("B");
    set_default(a.id);
    // Maps the case's label to a real id. Any other label is used as the id itself, which no row
    // has.
    const std::string id = std::string(c.deleted) == "a"   ? a.id
                           : std::string(c.deleted) == "b" ? b.id
                                                           : c.deleted;

    const Reply reply = invoke("delete_provider", {{"id", id}});
    ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
    EXPECT_EQ(reply.text, "null");
    EXPECT_EQ(default_id(), c.default_cleared ? std::nullopt : std::optional(a.id));
    Strings left = {a.id, b.id};
    // Removes the deleted id if it was one of the two. An unknown id leaves both rows expected.
    std::erase(left, id);
    EXPECT_EQ(ids(), left);
    Strings expected = {"\"providers\""};
    if (c.default_cleared) expected.push_back("\"settings\"");
    Strings got = changes();
    // The announcements pile up across cases, so earlier ones are skipped by count.
    got.erase(got.begin(), got.begin() + announced);
    EXPECT_EQ(got, expected);
    announced += got.size();
  }
}

TEST_F(ProvidersTest, UpdatingReplacesTheRowButKeepsItsIdentity) {
  const auto old = add("Old");
  // The base URL carries trailing spaces and the model is padded on both sides. Both are stored
  // trimmed, and the preset may change on update.
  Json in = input("New", "https://stt.example/v1  ", "quillowind", "sk-1", " large ");
  const Reply reply = invoke("update_provider", {{"id", old.id}, {"input", in}});
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;

  const auto stored = db::providers::get(db(), old.id).value();
  EXPECT_EQ(reply.text, util::json::to_text(stored.to_value()));
  EXPECT_EQ(stored.name, "New");
  EXPECT_EQ(stored.preset, "quillowind");
  EXPECT_EQ(stored.base_url, "https://stt.example/v1");
  EXPECT_EQ(stored.model, "large");
  // The input has no options, so the update replaces any stored options with null rather than
  // keeping them.
  EXPECT_EQ(stored.options, nullptr);
  // Identity survives: the same id and the original creation time.
  EXPECT_EQ(stored.created_at, old.created_at);
  EXPECT_EQ(changes(), Strings{"\"providers\""});
}

TEST_F(ProvidersTest, UpdatingAnUnknownIdNamesItAndChangesNothing) {
  const auto kept = add("Kept");
  struct Case {
    bool chinese;
    const char* text;
  };
  for (const Case& c :
       {Case{false, "provider 9a1-missing not found"}, Case{true, "找不到服务 9a1-missing"}}) {
    fakes::ScopedUiLanguage language(c.chinese);
    const Reply reply =
        invoke("update_provider", {{"id", "9a1-missing"}, {"input", input("Renamed")}});
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, c.text);
  }
  EXPECT_EQ(db::providers::get(db(), kept.id).value(), kept);
  EXPECT_EQ(ids(), Strings{kept.id});
  EXPECT_TRUE(changes().empty());
}

// The order is byte-wise: "Zed" sorts before "alpha" because 'Z' (0x5A) is below 'a' (0x61), so
// names are not compared case-insensitively. The API keys travel in the list unmasked.
TEST_F(ProvidersTest, TheListIsOrderedByNameAndCarriesTheKeys) {
  for (const char* name : {"beta", "Zed", "alpha"}) {
    ASSERT_TRUE(db::providers::insert(db(), {"quillowind", name, "http://127.0.0.1:1/v1",
                                             std::string("token-") + name, "m", nullptr}));
  }
  const Reply reply = invoke("list_providers");
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  const Json list = Json::parse(reply.text);
  ASSERT_TRUE(list.is_array());
  Strings names, keys;
  for (const auto& p : list) {
    names.push_back(p["name"].get<std::string>());
    keys.push_back(p["apiKey"].get<std::string>());
  }
  EXPECT_EQ(names, (Strings{"Zed", "alpha", "beta"}));
  EXPECT_EQ(keys, (Strings{"token-Zed", "token-alpha", "token-beta"}));
  // front() on an ordered_json object is the first value in insertion order, so id must be the
  // first key of each entry.
  EXPECT_EQ(list[0].front().get<std::string>(), list[0]["id"].get<std::string>());
  EXPECT_EQ(list[0], db::providers::get(db(), list[0]["id"].get<std::string>()).value().to_value());
  EXPECT_TRUE(changes().empty());
}

// Argument errors come back before the command does any work. No row is written, the default stays
// empty, the server gets no request and nothing is announced. The default is cleared first, so a
// create that slipped through would show up as a new default.
TEST_F(ProvidersTest, MalformedArgumentsAreRefusedBeforeAnyWork) {
  fakes::FakeHttpServer server;
  const auto kept = add("Kept");
  set_default(std::nullopt);
  Json no_name_no_model = input("x");
  no_name_no_model.erase("name");
  no_name_no_model.erase("model");
  Json numeric_preset = input("x");
  numeric_preset["preset"] = 5;

  struct Case {
    const char* command;
    Json args;
    std::string text;
  };
  // The texts name the argument and the command, then the reader's own message. The update case
  // shows that an input may also arrive as an array, read by position, and two values fall short
  // of the six fields.
  const Case cases[] = {
      {"create_provider", Json::object(),
       "invalid args `input` for command `create_provider`: command create_provider missing "
       "required key input"},
      {"create_provider",
       {{"input", no_name_no_model}},
       "invalid args `input` for command `create_provider`: missing field `name`"},
      {"create_provider",
       {{"input", numeric_preset}},
       "invalid args `input` for command `create_provider`: invalid type: integer `5`, expected a "
       "string"},
      {"update_provider",
       {{"input", input("x")}},
       "invalid args `id` for command `update_provider`: command update_provider missing required "
       "key id"},
      {"update_provider",
       {{"id", kept.id}, {"input", Json::array({"whisper-cpp", "x"})}},
       "invalid args `input` for command `update_provider`: invalid length 2, expected struct "
       "ProviderInput with 6 elements"},
      {"delete_provider",
       {{"id", 7}},
       "invalid args `id` for command `delete_provider`: invalid type: integer `7`, expected a "
       "string"},
      {"check_provider",
       {{"input", "http://127.0.0.1"}},
       "invalid args `input` for command `check_provider`: invalid type: string "
       "\"http://127.0.0.1\", expected struct ProviderInput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Reply reply = invoke(c.command, c.args);
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, c.text);
  }
  EXPECT_EQ(ids(), Strings{kept.id});
  EXPECT_EQ(db::providers::get(db(), kept.id).value(), kept);
  EXPECT_EQ(default_id(), std::nullopt);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(changes().empty());
}

// 8000 samples at 16000 Hz make half a second. At 220 Hz that is 110 periods. The first period
// starts at sample 0, where there is no earlier negative sample, so only 109 rising zero crossings
// are counted. The peak stays within 0.0499 to 0.05, the amplitude.
TEST(CheckTone, IsHalfASecondOfAQuiet220HzSine) {
  const auto tone = commands::check_tone();
  ASSERT_EQ(tone.size(), 8000u);
  float peak = 0;
  int rising_crossings = 0;
  for (std::size_t i = 0; i < tone.size(); ++i) {
    // Sample i is taken at time i / 16000 s. For example, i = 8000 would fall at 0.5 s, just past
    // the last sample.
    const double expected = std::sin(2 * std::numbers::pi * 220 * double(i) / 16000) * 0.05;
    ASSERT_NEAR(tone[i], expected, 1e-5) << "sample " << i;
    peak = std::max(peak, std::abs(tone[i]));
    if (i > 0 && tone[i - 1] < 0 && tone[i] >= 0) ++rising_crossings;
  }
  EXPECT_EQ(tone[0], 0.0f);
  EXPECT_GT(peak, 0.0499f);
  EXPECT_LE(peak, 0.05f);
  EXPECT_EQ(rising_crossings, 109);  // 110 periods, the first starting at sample 0
}

// Adds a fake HTTP server. base() is its address with the "/v1" path the presets use.
class CheckProviderTest : public ProvidersTest {
 protected:
  std::string base() { return server.base_url() + "/v1"; }
  Reply check(const Json& in) { return invoke("check_provider", {{"input", in}}); }

  fakes::FakeHttpServer server;
};

TEST_F(CheckProviderTest, SendsTheToneAsWavWithTheKeyAndTheTrimmedModel) {
  server.reply({.body = R"({"text":"hmm"})"});
  // The base URL has leading spaces, a trailing slash and a newline, yet the request goes to
  // "/v1/audio/transcriptions". The URL is trimmed and the slash dropped before the path is added.
  // The check also accepts a preset that create and update refuse.
  const Reply reply = check(input("Mine", "  " + base() + "/ \n", "custom", "sk-check", " tiny\t"));
  EXPECT_EQ(reply.kind, Kind::Json);
  EXPECT_EQ(reply.text, "\"Connected.\"");

  ASSERT_EQ(server.requests().size(), 1u);
  const auto seen = server.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/v1/audio/transcriptions");
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-check");
  ASSERT_TRUE(seen.form.contains("file"));
  const auto wav = audio::encode_wav(commands::check_tone());
  EXPECT_EQ(seen.form.at("file").content, std::string(wav.begin(), wav.end()));
  EXPECT_EQ(seen.form.at("file").content_type, "audio/wav");
  ASSERT_TRUE(seen.form.contains("model"));
  EXPECT_EQ(seen.form.at("model").content, "tiny");
  // Providers other than the built-in service get only the file and the model.
  for (const char* absent : {"language", "prompt", "polish", "layout"})
    EXPECT_FALSE(seen.form.contains(absent)) << absent;

  // A check stores nothing and announces nothing.
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(changes().empty());
}

// The built-in preset, marked "opus" in the preset list, gets Ogg audio, recognised by its "OggS"
// start. It also gets polish and layout fields set to "false", so the check asks for no rewriting
// of the text.
TEST_F(CheckProviderTest, TheBuiltInServiceGetsOggOpusWithoutPolishOrLayout) {
  server.reply({.body = R"({"text":"hmm"})"});
  const Reply reply = check(input("Quillowind", base(), "quillowind", "session-1"));
  EXPECT_EQ(reply.text, "\"Connected.\"");
  const auto seen = server.last();
  ASSERT_TRUE(seen.form.contains("file"));
  EXPECT_THAT(seen.form.at("file").content, StartsWith("OggS"));
  EXPECT_EQ(seen.form.at("file").content_type, "audio/ogg");
  ASSERT_TRUE(seen.form.contains("polish") && seen.form.contains("layout"));
  EXPECT_EQ(seen.form.at("polish").content, "false");
  EXPECT_EQ(seen.form.at("layout").content, "false");
}

// Any "text" field means the service answered, even an empty or blank one, because the tone is
// near silence. A missing field, an HTTP error or a service error code is a failure. The built-in
// service's own codes are turned into text by error::service_code_text.
TEST_F(CheckProviderTest, AnswersByWhatTheProviderSaid) {
  struct Case {
    const char* what;
    std::string preset;
    fakes::ScriptedReply answer;
    bool chinese;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"some text", "custom", {.body = R"({"text":"hello"})"}, false, Kind::Json, "\"Connected.\""},
      {"some text, Chinese UI",
       "custom",
       {.body = R"({"text":"hello"})"},
       true,
       Kind::Json,
       "\"连接成功\""},
      {"no text heard", "custom", {.body = R"({"text":""})"}, false, Kind::Json, "\"Connected.\""},
      {"only white space heard",
       "whisper-cpp",
       {.body = R"({"text":" \n "})"},
       true,
       Kind::Json,
       "\"连接成功\""},
      {"no text field",
       "custom",
       {.body = R"({"result":"hello"})"},
       false,
       Kind::Failure,
       "The provider's response had no `text` field."},
      {"a refused key",
       "custom",
       {.status = 401, .body = R"({"error":{"message":"bad key"}})"},
       false,
       Kind::Failure,
       "The API key was rejected (401 Unauthorized): bad key"},
      {"the built-in service's own code",
       "quillowind",
       {.status = 402, .body = R"({"error":{"code":"quota_exhausted","message":"out"}})"},
       false,
       Kind::Failure,
       std::string(error::service_code_text("quota_exhausted", false))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::ScopedUiLanguage language(c.chinese);
    // Sets the answer for the next request. The request count then equals the number of cases, one
    // request per check.
    server.reply(c.answer);
    const Reply reply = check(input("P", base(), c.preset, "sk-1"));
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.text, c.text);
  }
  EXPECT_EQ(server.requests().size(), std::size(cases));
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(changes().empty());
}

TEST_F(CheckProviderTest, AnUnreachableServerAnswersTheNetworkFailureWithoutTheKey) {
  // A local port with nothing listening, so the connection fails quickly.
  fakes::ClosedPort closed;
  ASSERT_GT(closed.port(), 0);
  const Reply reply = check(
      input("P", "http://127.0.0.1:" + std::to_string(closed.port()) + "/v1", "custom", "sk-9z"));
  EXPECT_EQ(reply.kind, Kind::Failure);
  EXPECT_THAT(reply.text, StartsWith("network error: "));
  // The error text must not carry the key that was sent.
  EXPECT_THAT(reply.text, Not(HasSubstr("sk-9z")));
  EXPECT_TRUE(changes().empty());
}

// The preset list is built on the main thread (the reply's thread is the main one), and its labels
// and notes follow the current UI language. The built-in preset comes first and the local one
// second. Each entry's keys appear in a fixed order.
TEST_F(ProvidersTest, PresetsFollowTheUiLanguageOnTheMainThread) {
  struct Case {
    bool chinese;
    Strings labels;
    std::string builtin_note;
    std::string local_note_start;  // the English one names the kind of computer after this
  };
  const Case cases[] = {
      {true,
       {"澜笺", "本地 Whisper"},
       "开箱即用，无需密钥",
       "在本机运行 whisper.cpp，数据不离开你的电脑"},
      {false,
       {"Quillowind", "Local Whisper"},
       "Included with Quillowind. No key, nothing to set up.",
       "whisper.cpp running on this "},
  };
  for (const auto& c : cases) {
    fakes::ScopedUiLanguage language(c.chinese);
    const Reply reply = invoke("provider_presets");
    ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
    EXPECT_EQ(reply.thread, t.main.id());
    const Json list = Json::parse(reply.text);
    ASSERT_EQ(list.size(), 2u);
    Strings labels, keys;
    for (const auto& p : list) labels.push_back(p["label"].get<std::string>());
    // items() walks an ordered_json object in insertion order, so the comparison checks the key
    // order, not just the key set.
    for (const auto& [key, _] : list[1].items()) keys.push_back(key);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(list[0]["note"], c.builtin_note);
    EXPECT_THAT(list[1]["note"].get<std::string>(), StartsWith(c.local_note_start));
    EXPECT_EQ(keys, (Strings{"id", "label", "baseUrl", "defaultModel", "models", "keyUrl", "note",
                             "opus", "needsKey"}));
    EXPECT_EQ(list[0]["id"], "quillowind");
    EXPECT_EQ(list[0]["opus"], true);
    EXPECT_EQ(list[1]["id"], "whisper-cpp");
    EXPECT_EQ(list[1]["baseUrl"], "http://127.0.0.1:8477");
    EXPECT_EQ(list[1]["opus"], false);
  }
}

}  // namespace
