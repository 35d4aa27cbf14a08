// The update service against a loopback update server and a key made here: the task, the
// page's check and install with their progress events, the wait for a dictation, and the
// failures the page is told of.
#include "update/update.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/gate.hpp"
#include "db/settings.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/scratch.hpp"
#include "fakes/test_app.hpp"
#include "fakes/update_signer.hpp"

namespace {

namespace fs = std::filesystem;
using fakes::eventually;
using Reply = fakes::RecordingResponder::Reply;

constexpr char kNotice[] = "Could not update. Check your connection and try again.";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The application with its update service pointed at a loopback server that offers `version`
// of a package signed by a key made for the test, installed over a program in a temp folder.
class UpdateTest : public ::testing::Test {
 public:
  UpdateTest() {
    t.add_state();
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "old program";
    auto& updater = *t.app.update;
    updater.config = [this] {
      return update::Config{server.base_url() + "/latest.json", key.public_key_file(), "0.2.3",
                            true, max_package_bytes};
    };
    updater.layout = update::package::Layout::of_program(program);
    updater.restart = [this] { ++restarts; };
    updater.busy_poll = std::chrono::milliseconds(5);
    server.handle_with([this](const fakes::SeenRequest& request) -> fakes::ScriptedReply {
      if (request.path == "/latest.json") return {.body = manifest()};
      if (request.path == "/package.tar.gz")
        return {.body = package,
                .content_type = "application/gzip",
                .chunked = chunked,
                .paced = paced,
                .chunk_delay = chunk_delay,
                .chunk_bytes = chunk_bytes};
      return {.status = 404, .body = "{}"};
    });
  }

  std::string manifest() const {
    return R"({"version":")" + offered + R"(","platforms":{"linux-x86_64":{"url":")" +
           server.base_url() + R"(/package.tar.gz","signature":")" + signature + R"("}}})";
  }

  // Offers `version` of `bytes`, signed as `signed_as`.
  void offer(std::string version, std::string bytes, std::string signed_as = "") {
    offered = version;
    package = std::move(bytes);
    signature =
        key.sign(package, "timestamp:1\tversion:" + (signed_as.empty() ? version : signed_as));
  }

  std::size_t requests_for(const std::string& path) const {
    const auto seen = server.requests();
    return std::ranges::count(seen, path, &fakes::SeenRequest::path);
  }

  // The package arrives in ten pieces, `gap` apart.
  void trickle(std::chrono::milliseconds gap) {
    chunked = true;
    chunk_bytes = std::max<std::size_t>(1, package.size() / 10 + 1);
    chunk_delay = gap;
  }

  std::vector<std::string> events(const std::string& name) {
    auto records = rt::run_on_main(t.main, [this] { return t.shell.page_events; });
    std::vector<std::string> payloads;
    for (const auto& record : records.value())
      if (record.name == name) payloads.push_back(record.json);
    return payloads;
  }

  fakes::TestApp t;
  fakes::FakeHttpServer server;
  fakes::MinisignKey key;
  fs::path program = t.data.path() / "prefix" / "bin" / "quillowind";
  std::string offered = "0.2.4";
  std::string package = fakes::good_package("new program");
  std::string signature = key.sign(package, "timestamp:1\tversion:0.2.4");
  bool chunked = false;
  // Sent in pieces with its size announced.
  bool paced = false;
  // With chunked or paced: a pause before each piece after the first, and the pieces' size.
  std::chrono::milliseconds chunk_delay{0};
  std::size_t chunk_bytes = 256;
  std::size_t max_package_bytes = update::kMaxPackageBytes;
  std::atomic<int> restarts{0};
  fakes::ScopedUiLanguage english{false};
};

TEST_F(UpdateTest, InstallSendsProgressVerifiesInstallsAndRestarts) {
  ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  const Reply reply = t.invoke("install_update");
  ASSERT_EQ(reply.kind, Reply::Kind::Json) << reply.text;
  EXPECT_EQ(read(program), "new program");
  EXPECT_EQ(restarts.load(), 1);

  ASSERT_TRUE(eventually([&] { return events("quillowind://update-progress").size() >= 2; }));
  const auto sent = events("quillowind://update-progress");
  // However the chunks fell, the values climb to 100, and 100 comes once more at the end.
  EXPECT_TRUE(std::ranges::is_sorted(sent, {}, [](const std::string& v) { return std::stoi(v); }));
  EXPECT_EQ(sent[sent.size() - 2], "100");
  EXPECT_EQ(sent.back(), "100");
}

TEST_F(UpdateTest, ADownloadWithoutASizeSendsNullOnceThen100) {
  chunked = true;
  ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  ASSERT_EQ(t.invoke("install_update").kind, Reply::Kind::Json);
  ASSERT_TRUE(eventually([&] { return events("quillowind://update-progress").size() >= 2; }));
  EXPECT_EQ(events("quillowind://update-progress"), (std::vector<std::string>{"null", "100"}));
  EXPECT_EQ(read(program), "new program");
  EXPECT_EQ(restarts.load(), 1);
}

TEST_F(UpdateTest, RefusedPackagesAreReportedAndLeaveTheProgram) {
  const fakes::MinisignKey stranger("stranger");
  struct Case {
    const char* name;
    std::function<void(UpdateTest&)> arrange;
  };
  const Case cases[] = {
      {"bad signature", [](UpdateTest& u) { u.package += "tampered"; }},
      {"another key",
       [&stranger](UpdateTest& u) { u.signature = stranger.sign(u.package, "version:0.2.4"); }},
      {"an old package offered as new",
       [](UpdateTest& u) { u.offer("0.2.4", u.package, "0.2.2"); }},
      {"oversized package",
       [](UpdateTest& u) {
         u.max_package_bytes = u.package.size() - 1;
         u.signature = u.key.sign(u.package, "version:0.2.4");
       }},
      {"oversized package without a size",
       [](UpdateTest& u) {
         u.max_package_bytes = u.package.size() - 1;
         u.chunked = true;
       }},
  };
  for (const auto& c : cases) {
    offer("0.2.4", fakes::good_package("new program"));
    max_package_bytes = update::kMaxPackageBytes;
    chunked = false;
    c.arrange(*this);
    ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})")
        << c.name;
    const Reply reply = t.invoke("install_update");
    EXPECT_EQ(reply.kind, Reply::Kind::Failure) << c.name;
    EXPECT_EQ(reply.text, kNotice) << c.name;
    EXPECT_EQ(read(program), "old program") << c.name;
    EXPECT_EQ(restarts.load(), 0) << c.name;
    EXPECT_FALSE(update::pending_update(t.app)) << c.name;
    // The descriptor went with the failure: a new check is needed.
    EXPECT_EQ(t.invoke("install_update").text, "Check for updates again.") << c.name;
  }
}

TEST_F(UpdateTest, ABadSignatureFailsAfter100WasSent) {
  package += "tampered";
  ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  EXPECT_EQ(t.invoke("install_update").text, kNotice);
  ASSERT_TRUE(eventually([&] { return !events("quillowind://update-progress").empty(); }));
  EXPECT_EQ(events("quillowind://update-progress").back(), "100");
}

TEST_F(UpdateTest, CheckAnswersByTheManifest) {
  struct Case {
    const char* offered;
    const char* reply;
  };
  const Case cases[] = {
      {"0.2.4", R"({"state":"available","version":"0.2.4"})"},
      {"0.2.3", R"({"state":"upToDate"})"},
      {"0.2.2", R"({"state":"upToDate"})"},
  };
  for (const auto& c : cases) {
    offer(c.offered, package);
    EXPECT_EQ(t.invoke("check_update").text, c.reply) << c.offered;
  }
  // An unreachable or broken endpoint is the one connection text.
  server.handle_with(nullptr);
  server.reply({.status = 500, .body = "{}"});
  const Reply failed = t.invoke("check_update");
  EXPECT_EQ(failed.kind, Reply::Kind::Failure);
  EXPECT_EQ(failed.text, kNotice);
}

TEST_F(UpdateTest, InstallWithoutACheckAsksForOne) {
  const Reply reply = t.invoke("install_update");
  EXPECT_EQ(reply.kind, Reply::Kind::Failure);
  EXPECT_EQ(reply.text, "Check for updates again.");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(UpdateTest, TheTaskSendsNothingWithAutomaticUpdatesOffWhileCheckStillAsks) {
  db::AppSettings settings;
  settings.auto_update = false;
  ASSERT_TRUE(db::settings::save(t.app.state->db, settings));
  update::run_pass(t.app);
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_FALSE(update::pending_update(t.app));

  EXPECT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  EXPECT_EQ(requests_for("/latest.json"), 1u);
}

TEST_F(UpdateTest, TheTaskDownloadsAnnouncesAndThenCheckAnswersReadyWithoutARequest) {
  std::vector<std::string> tray_items;
  t.app.update->add_tray_item = [&](const std::string& version) { tray_items.push_back(version); };
  update::run_pass(t.app);
  EXPECT_EQ(update::pending_update(t.app), "0.2.4");
  EXPECT_EQ(t.invoke("pending_update").text, R"("0.2.4")");
  EXPECT_EQ(tray_items, std::vector<std::string>{"0.2.4"});
  ASSERT_TRUE(eventually([&] { return !events("quillowind://update-ready").empty(); }));
  EXPECT_EQ(events("quillowind://update-ready"), std::vector<std::string>{R"("0.2.4")"});
  // Downloaded in memory only: nothing is installed before the restart.
  EXPECT_EQ(read(program), "old program");
  EXPECT_TRUE(events("quillowind://update-progress").empty());

  const auto asked = server.requests().size();
  EXPECT_EQ(t.invoke("check_update").text, R"({"state":"ready","version":"0.2.4"})");
  update::run_pass(t.app);
  EXPECT_EQ(server.requests().size(), asked);

  // Installing takes the downloaded package without a download.
  ASSERT_EQ(t.invoke("install_update").kind, Reply::Kind::Json);
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_EQ(read(program), "new program");
  EXPECT_EQ(restarts.load(), 1);
}

TEST_F(UpdateTest, InstallDuringADictationDownloadsAtOnceAndRestartsAfterIt) {
  auto claim = t.app.gate->claim(pipeline::Owner::Dictation);
  ASSERT_TRUE(claim);
  ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  auto responder = t.dispatch("install_update");
  ASSERT_TRUE(eventually([&] { return update::pending_update(t.app).has_value(); }));
  EXPECT_EQ(requests_for("/package.tar.gz"), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(restarts.load(), 0);
  EXPECT_EQ(read(program), "old program");

  ASSERT_TRUE(claim.release());
  ASSERT_TRUE(responder->wait());
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_EQ(read(program), "new program");
}

TEST_F(UpdateTest, AnUnwritableProgramFolderIsReportedBeforeTheDownload) {
  t.app.update->layout =
      update::package::Layout::of_program(t.data.path() / "missing" / "bin" / "quillowind");
  ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  const Reply reply = t.invoke("install_update");
  EXPECT_EQ(reply.kind, Reply::Kind::Failure);
  EXPECT_TRUE(reply.text.starts_with("Could not install the update: ")) << reply.text;
  EXPECT_EQ(requests_for("/package.tar.gz"), 0u);
  EXPECT_EQ(restarts.load(), 0);
}

TEST_F(UpdateTest, RestartInstallsTheDownloadedUpdateOrRestartsAnyway) {
  // Nothing downloaded: a plain restart.
  EXPECT_EQ(t.invoke("restart_to_update").text, "null");
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_EQ(read(program), "old program");

  update::run_pass(t.app);
  ASSERT_EQ(update::pending_update(t.app), "0.2.4");
  update::restart_to_update(t.app);
  EXPECT_EQ(restarts.load(), 2);
  EXPECT_EQ(read(program), "new program");
}

// A package on a slow link takes longer than any whole-request limit a client for small
// answers would set; the updater's own client gives up only on a link that stalls. The test
// app's shared client allows one second for a whole request.
TEST_F(UpdateTest, ASlowDownloadOutlastsTheSharedClientsLimitButAStalledOneFails) {
  // The updater's limits scaled down as the shared client's are: one second to connect, and
  // one second without a byte.
  t.app.update->http.connect_timeout = std::chrono::seconds(1);
  t.app.update->http.stall_timeout = std::chrono::seconds(1);

  // One byte, then nothing.
  chunked = true;
  chunk_bytes = 1;
  chunk_delay = std::chrono::seconds(60);
  ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  const Reply stalled = t.invoke("install_update");
  EXPECT_EQ(stalled.kind, Reply::Kind::Failure);
  EXPECT_EQ(stalled.text, kNotice);
  EXPECT_EQ(read(program), "old program");

  trickle(std::chrono::milliseconds(250));
  ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  const auto started = std::chrono::steady_clock::now();
  const Reply reply = t.invoke("install_update");
  EXPECT_EQ(reply.kind, Reply::Kind::Json) << reply.text;
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(read(program), "new program");
  EXPECT_EQ(restarts.load(), 1);
}

// A server that sends a few bytes often enough to pass the stall limit would hold the one
// check-or-download turn for ever. The ceiling is scaled down to a one-second floor; the package
// is far too small for the rate to lift it, and takes about three seconds to come.
TEST_F(UpdateTest, ATricklingDownloadEndsAtTheCeilingAndFreesTheTurn) {
  ASSERT_TRUE(t.app.update->http.ceiling);
  t.app.update->http.ceiling->floor = std::chrono::seconds(1);
  paced = true;
  chunk_bytes = std::max<std::size_t>(1, package.size() / 10 + 1);
  chunk_delay = std::chrono::milliseconds(300);
  struct Case {
    const char* name;
    std::function<void(UpdateTest&)> download;
  };
  const Case cases[] = {
      {"the page's install",
       [](UpdateTest& u) {
         ASSERT_EQ(u.t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
         const Reply reply = u.t.invoke("install_update");
         EXPECT_EQ(reply.kind, Reply::Kind::Failure);
         EXPECT_EQ(reply.text, kNotice);
       }},
      {"the task's pass", [](UpdateTest& u) { update::run_pass(u.t.app); }},
  };
  for (const auto& c : cases) {
    fakes::CapturedLog log(update::kLogTarget);
    c.download(*this);
    EXPECT_THAT(
        log.messages(),
        ::testing::Contains(::testing::StartsWith(
            "update: network error: the answer took longer than 1 s, the most allowed for ")))
        << c.name;
    EXPECT_FALSE(update::pending_update(t.app)) << c.name;
    EXPECT_EQ(read(program), "old program") << c.name;
    // Nothing holds the turn any more.
    EXPECT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})")
        << c.name;
  }
  EXPECT_EQ(restarts.load(), 0);
}

// No key to verify with (or nowhere to look): nothing could ever be installed, so the build
// says it does not update instead of failing every check, and its task never runs.
TEST_F(UpdateTest, ABuildWithoutAKeyOrAnEndpointIsADevelopmentBuild) {
  struct Case {
    const char* name;
    bool key;
    bool endpoint;
  };
  for (const Case c : {Case{"no key", false, true}, Case{"no endpoint", true, false},
                       Case{"neither", false, false}}) {
    t.app.update->config = [this, c] {
      return update::Config{c.endpoint ? server.base_url() + "/latest.json" : "",
                            c.key ? key.public_key_file() : "", "0.2.3", true};
    };
    fakes::CapturedLog log(update::kLogTarget);
    EXPECT_EQ(t.invoke("check_update").text, R"({"state":"development"})") << c.name;
    update::run_pass(t.app);
    EXPECT_EQ(update::start_task(t.app), nullptr) << c.name;
    EXPECT_TRUE(log.records().empty()) << c.name << ": " << log.messages().front();
    EXPECT_EQ(server.requests().size(), 0u) << c.name;
  }
}

// A check or an install while another one runs is not queued behind it on a worker: it is
// told at once what is in progress.
TEST_F(UpdateTest, ASecondCheckOrInstallWhileOneRunsAnswersAtOnce) {
  trickle(std::chrono::milliseconds(300));
  ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  auto installing = t.dispatch("install_update");
  ASSERT_TRUE(eventually([&] { return requests_for("/package.tar.gz") == 1; }));

  for (const char* command : {"check_update", "install_update"}) {
    const auto asked = std::chrono::steady_clock::now();
    const Reply reply = t.invoke(command);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1)) << command;
    EXPECT_EQ(reply.kind, Reply::Kind::Failure) << command;
    EXPECT_EQ(reply.text, "Already downloading 0.2.4.") << command;
  }
  {
    fakes::ScopedUiLanguage chinese(true);
    EXPECT_EQ(t.invoke("check_update").text, "正在下载 0.2.4");
  }
  // The task's pass neither waits nor asks the server meanwhile.
  update::run_pass(t.app);
  EXPECT_EQ(requests_for("/latest.json"), 1u);

  ASSERT_TRUE(installing->wait());
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_EQ(requests_for("/package.tar.gz"), 1u);
}

TEST_F(UpdateTest, ACheckWhileTheTaskChecksAnswersAtOnce) {
  server.handle_with([this](const fakes::SeenRequest& request) -> fakes::ScriptedReply {
    if (request.path == "/latest.json")
      return {.body = manifest(), .delay = std::chrono::milliseconds(1500)};
    return {.status = 404, .body = "{}"};
  });
  std::thread pass([this] { update::run_pass(t.app); });
  ASSERT_TRUE(eventually([&] { return requests_for("/latest.json") == 1; }));
  const auto asked = std::chrono::steady_clock::now();
  const Reply reply = t.invoke("check_update");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_EQ(reply.kind, Reply::Kind::Failure);
  EXPECT_EQ(reply.text, "Already checking for updates.");
  pass.join();
  EXPECT_EQ(requests_for("/latest.json"), 1u);
}

// The tray's item follows the downloaded version: every pass that finds one pending offers it
// again (the tray adds it once, and so retries one that failed), whoever downloaded it.
TEST_F(UpdateTest, EveryPassOffersThePendingVersionInTheTray) {
  std::vector<std::string> tray_items;
  t.app.update->add_tray_item = [&](const std::string& version) { tray_items.push_back(version); };
  update::run_pass(t.app);
  ASSERT_EQ(update::pending_update(t.app), "0.2.4");
  const auto asked = server.requests().size();
  update::run_pass(t.app);
  // Even with automatic updates turned off since.
  db::AppSettings settings;
  settings.auto_update = false;
  ASSERT_TRUE(db::settings::save(t.app.state->db, settings));
  update::run_pass(t.app);
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_EQ(tray_items, (std::vector<std::string>{"0.2.4", "0.2.4", "0.2.4"}));
}

TEST_F(UpdateTest, AnUpdateThePageDownloadedIsOfferedInTheTrayWhileADictationRuns) {
  std::vector<std::string> tray_items;
  std::mutex tray_mutex;  // guards tray_items: the install runs on a worker
  t.app.update->add_tray_item = [&](const std::string& version) {
    std::lock_guard lock(tray_mutex);
    tray_items.push_back(version);
  };
  auto claim = t.app.gate->claim(pipeline::Owner::Dictation);
  ASSERT_TRUE(claim);
  ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  auto responder = t.dispatch("install_update");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(tray_mutex);
    return !tray_items.empty();
  }));
  EXPECT_EQ(update::pending_update(t.app), "0.2.4");
  EXPECT_EQ(restarts.load(), 0);
  ASSERT_TRUE(claim.release());
  ASSERT_TRUE(responder->wait());
  EXPECT_EQ(restarts.load(), 1);
  std::lock_guard lock(tray_mutex);
  EXPECT_EQ(tray_items, std::vector<std::string>{"0.2.4"});
}

}  // namespace
