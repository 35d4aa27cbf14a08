// The update service against a loopback update server and a key made here: the task, the
// page's check and install with their progress events, the wait for a dictation, and the
// failures the page is told of.
#include "update/update.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/gate.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/loopback_provider.hpp"
#include "fakes/scratch.hpp"
#include "fakes/test_app.hpp"
#include "fakes/update_signer.hpp"
#include "rt/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using fakes::eventually;
using fakes::use_loopback_provider;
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
      wait_while_held(request.path);
      if (request.path == "/latest.json") {
        if (manifest_fails) return {.status = 500, .body = "{}"};
        return {.body = manifest()};
      }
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

  // A request held by the server stays under way until the test lets it go.
  ~UpdateTest() override {
    let_go();
    join_passes();
  }

  // A pass of the task, started as the runtime's timer starts it; waited for by join_passes,
  // or when the test ends once every held answer is let go.
  void start_pass() {
    auto over = std::make_shared<std::promise<void>>();
    passes.push_back(over->get_future());
    update::run_pass(t.app, [over] { over->set_value(); });
  }
  void join_passes() {
    for (auto& pass : passes) pass.wait();
    passes.clear();
  }
  // A whole pass.
  void pass() {
    start_pass();
    join_passes();
  }

  void hold(const std::string& path) {
    std::lock_guard lock(hold_mutex);
    held.insert(path);
  }
  void let_go(const std::string& path = "") {
    {
      std::lock_guard lock(hold_mutex);
      if (path.empty())
        held.clear();
      else
        held.erase(path);
    }
    hold_cv.notify_all();
  }
  void wait_while_held(const std::string& path) {
    std::unique_lock lock(hold_mutex);
    hold_cv.wait(lock, [&] { return !held.contains(path); });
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
  std::atomic<bool> manifest_fails{false};
  std::atomic<int> restarts{0};
  fakes::ScopedUiLanguage english{false};
  std::mutex hold_mutex;  // guards held
  std::condition_variable hold_cv;
  std::set<std::string> held;  // paths whose answers wait
  std::vector<std::future<void>> passes;
};

// How many logged that they wait for the work under way.
std::size_t waiting(const fakes::CapturedLog& log) {
  return std::ranges::count_if(log.messages(), [](const std::string& text) {
    return text.starts_with("update: waiting for ");
  });
}

// Whether something logged that it waits for the work under way.
bool waits(const fakes::CapturedLog& log) {
  return waiting(log) > 0;
}

// More waits than the runtime has async workers.
const unsigned kMoreThanTheWorkers = rt::Runtime::Sizes{}.workers + 1;

// Whether work handed to the async workers, as a command to stop a recording is, runs. The
// bound only guards against a hang: what the caller waits for is held until it lets go.
bool pool_runs(rt::Runtime& runtime) {
  auto ran = std::make_shared<std::promise<void>>();
  auto future = ran->get_future();
  runtime.spawn([ran] { ran->set_value(); });
  return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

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
  pass();
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_FALSE(update::pending_update(t.app));

  EXPECT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  EXPECT_EQ(requests_for("/latest.json"), 1u);
}

TEST_F(UpdateTest, TheTaskDownloadsAnnouncesAndThenCheckAnswersReadyWithoutARequest) {
  std::vector<std::string> tray_items;
  t.app.update->add_tray_item = [&](const std::string& version) { tray_items.push_back(version); };
  pass();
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
  pass();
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
  EXPECT_TRUE(eventually([&] { return restarts.load() == 1; }));
  EXPECT_EQ(read(program), "old program");

  pass();
  ASSERT_EQ(update::pending_update(t.app), "0.2.4");
  update::restart_to_update(t.app);
  EXPECT_TRUE(eventually([&] { return restarts.load() == 2; }));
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
      {"the task's pass", [](UpdateTest& u) { u.pass(); }},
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
    pass();
    EXPECT_EQ(update::start_task(t.app), nullptr) << c.name;
    EXPECT_TRUE(log.records().empty()) << c.name << ": " << log.messages().front();
    EXPECT_EQ(server.requests().size(), 0u) << c.name;
  }
}

// While the page's install downloads, a check answers at once that the version under way is
// available (waiting would last as long as the download), a second install is refused at once
// (the first restarts the application when it is done; a second would restart it again), and
// the task's pass waits for the download and then asks the server nothing.
TEST_F(UpdateTest, DuringTheInstallsDownloadACheckAnswersAtOnceAndASecondInstallIsRefused) {
  ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  hold("/package.tar.gz");
  auto installing = t.dispatch("install_update");
  ASSERT_TRUE(eventually([&] { return requests_for("/package.tar.gz") == 1; }));

  EXPECT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  const Reply second = t.invoke("install_update");
  EXPECT_EQ(second.kind, Reply::Kind::Failure);
  EXPECT_EQ(second.text, "Already downloading 0.2.4.");
  {
    fakes::ScopedUiLanguage chinese(true);
    EXPECT_EQ(t.invoke("install_update").text, "正在下载 0.2.4");
  }
  fakes::CapturedLog log(update::kLogTarget);
  start_pass();
  ASSERT_TRUE(eventually([&] { return waits(log); }));
  let_go("/package.tar.gz");
  join_passes();

  const auto installed = installing->wait();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->kind, Reply::Kind::Json) << installed->text;
  EXPECT_EQ(restarts.load(), 1);
  // Only the first check asked the server: the second answered from the download, the pass
  // from the update it found downloaded.
  EXPECT_EQ(requests_for("/latest.json"), 1u);
  EXPECT_EQ(requests_for("/package.tar.gz"), 1u);
}

// A pass that finds a check under way waits for it instead of leaving the work to the next
// pass six hours later, and goes on from what that check found, while automatic updates are
// still on.
TEST_F(UpdateTest, ThePassWaitsForACheckUnderWayAndGoesOnFromWhatItFound) {
  struct Case {
    const char* name;
    const char* offered;
    bool turned_off_meanwhile;
    const char* check_reply;
    std::size_t downloads;
  };
  // The one that downloads comes last: the downloaded update stays for the rest of the run.
  const Case cases[] = {
      {"nothing newer", "0.2.3", false, R"({"state":"upToDate"})", 0},
      {"automatic updates turned off meanwhile", "0.2.4", true,
       R"({"state":"available","version":"0.2.4"})", 0},
      {"an update found", "0.2.4", false, R"({"state":"available","version":"0.2.4"})", 1},
  };
  for (const auto& c : cases) {
    offer(c.offered, package);
    db::AppSettings settings;
    ASSERT_TRUE(db::settings::save(t.app.state->db, settings));
    const auto manifests = requests_for("/latest.json");
    const auto packages = requests_for("/package.tar.gz");

    hold("/latest.json");
    auto checking = t.dispatch("check_update");
    ASSERT_TRUE(eventually([&] { return requests_for("/latest.json") == manifests + 1; }))
        << c.name;
    fakes::CapturedLog log(update::kLogTarget);
    start_pass();
    const bool waited = eventually([&] { return waits(log); });
    if (c.turned_off_meanwhile) {
      settings.auto_update = false;
      ASSERT_TRUE(db::settings::save(t.app.state->db, settings));
    }
    let_go("/latest.json");
    const auto checked = checking->wait();
    join_passes();
    EXPECT_TRUE(waited) << c.name;
    ASSERT_TRUE(checked) << c.name;
    EXPECT_EQ(checked->text, c.check_reply) << c.name;
    // The pass took what the check found instead of asking again.
    EXPECT_EQ(requests_for("/latest.json"), manifests + 1) << c.name;
    EXPECT_EQ(requests_for("/package.tar.gz"), packages + c.downloads) << c.name;
    EXPECT_EQ(update::pending_update(t.app),
              c.downloads ? std::optional<std::string>("0.2.4") : std::nullopt)
        << c.name;
  }
}

// A check clicked while the task checks waits for that check and answers what it found: no
// "already checking", and no second request. When the task goes on to download what it found,
// the check answers at once that the version is available.
TEST_F(UpdateTest, ACheckWhileTheTaskChecksWaitsForItAndAnswersWhatItFound) {
  struct Case {
    const char* name;
    const char* offered;
    bool fails;
    Reply::Kind kind;
    const char* reply;
  };
  // The one that downloads comes last: the downloaded update stays for the rest of the run.
  const Case cases[] = {
      {"nothing newer", "0.2.3", false, Reply::Kind::Json, R"({"state":"upToDate"})"},
      {"the endpoint fails", "0.2.4", true, Reply::Kind::Failure, kNotice},
      {"an update found", "0.2.4", false, Reply::Kind::Json,
       R"({"state":"available","version":"0.2.4"})"},
  };
  for (const auto& c : cases) {
    offer(c.offered, package);
    manifest_fails = c.fails;
    const auto manifests = requests_for("/latest.json");
    hold("/latest.json");
    hold("/package.tar.gz");
    start_pass();
    ASSERT_TRUE(eventually([&] { return requests_for("/latest.json") == manifests + 1; }))
        << c.name;
    fakes::CapturedLog log(update::kLogTarget);
    auto checking = t.dispatch("check_update");
    const bool waited = eventually([&] { return waits(log); });
    let_go("/latest.json");
    const auto checked = checking->wait();
    // The task's download is still held: the check did not wait for it.
    const auto pending_when_answered = update::pending_update(t.app);
    let_go("/package.tar.gz");
    join_passes();
    EXPECT_TRUE(waited) << c.name;
    ASSERT_TRUE(checked) << c.name;
    EXPECT_EQ(checked->kind, c.kind) << c.name;
    EXPECT_EQ(checked->text, c.reply) << c.name;
    EXPECT_FALSE(pending_when_answered) << c.name;
    EXPECT_EQ(requests_for("/latest.json"), manifests + 1) << c.name;
  }
  EXPECT_EQ(update::pending_update(t.app), "0.2.4");
  ASSERT_TRUE(eventually([&] { return !events("quillowind://update-ready").empty(); }));
}

// "Update and restart" while the task downloads the same version joins that download: it
// waits for it and restarts into it, without a download of its own.
TEST_F(UpdateTest, AnInstallWhileTheTaskDownloadsWaitsForItAndRestarts) {
  ASSERT_EQ(t.invoke("check_update").text, R"({"state":"available","version":"0.2.4"})");
  hold("/package.tar.gz");
  start_pass();
  ASSERT_TRUE(eventually([&] { return requests_for("/package.tar.gz") == 1; }));
  fakes::CapturedLog log(update::kLogTarget);
  auto installing = t.dispatch("install_update");
  const bool waited = eventually([&] { return waits(log); });
  let_go("/package.tar.gz");
  join_passes();
  const auto installed = installing->wait();
  EXPECT_TRUE(waited);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->kind, Reply::Kind::Json) << installed->text;
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_EQ(requests_for("/package.tar.gz"), 1u);
  EXPECT_EQ(read(program), "new program");
}

// The tray's item follows the downloaded version: every pass that finds one pending offers it
// again (the tray adds it once, and so retries one that failed), whoever downloaded it.
TEST_F(UpdateTest, EveryPassOffersThePendingVersionInTheTray) {
  std::vector<std::string> tray_items;
  t.app.update->add_tray_item = [&](const std::string& version) { tray_items.push_back(version); };
  pass();
  ASSERT_EQ(update::pending_update(t.app), "0.2.4");
  const auto asked = server.requests().size();
  pass();
  // Even with automatic updates turned off since.
  db::AppSettings settings;
  settings.auto_update = false;
  ASSERT_TRUE(db::settings::save(t.app.state->db, settings));
  pass();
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

// A check or an install that waits for the one check-or-download turn holds no async worker:
// with more of them waiting than there are workers, work on the pool, such as stopping a
// recording, still runs while what they wait for is held up.
TEST_F(UpdateTest, WaitsForTheTurnLeaveTheWorkersFree) {
  using Responders = std::vector<std::shared_ptr<fakes::RecordingResponder>>;
  {
    fakes::CapturedLog log(update::kLogTarget);
    hold("/latest.json");
    Responders checks{t.dispatch("check_update")};
    ASSERT_TRUE(eventually([&] { return requests_for("/latest.json") == 1; }));
    for (unsigned i = 0; i < kMoreThanTheWorkers; ++i) checks.push_back(t.dispatch("check_update"));
    EXPECT_TRUE(eventually([&] { return waiting(log) == kMoreThanTheWorkers; }));
    EXPECT_TRUE(pool_runs(t.app.rt)) << "checks behind a check";
    let_go("/latest.json");
    for (const auto& check : checks) {
      const auto checked = check->wait();
      ASSERT_TRUE(checked);
      EXPECT_EQ(checked->text, R"({"state":"available","version":"0.2.4"})");
    }
    // The waiting checks answered what the first found.
    EXPECT_EQ(requests_for("/latest.json"), 1u);
  }
  {
    fakes::CapturedLog log(update::kLogTarget);
    hold("/package.tar.gz");
    start_pass();
    ASSERT_TRUE(eventually([&] { return requests_for("/package.tar.gz") == 1; }));
    Responders installs;
    for (unsigned i = 0; i < kMoreThanTheWorkers; ++i)
      installs.push_back(t.dispatch("install_update"));
    EXPECT_TRUE(eventually([&] { return waiting(log) == kMoreThanTheWorkers; }));
    EXPECT_TRUE(pool_runs(t.app.rt)) << "installs behind the task's download";
    let_go("/package.tar.gz");
    join_passes();
    for (const auto& install : installs) {
      const auto installed = install->wait();
      ASSERT_TRUE(installed);
      EXPECT_EQ(installed->kind, Reply::Kind::Json) << installed->text;
    }
    EXPECT_EQ(requests_for("/package.tar.gz"), 1u);
    EXPECT_EQ(read(program), "new program");
  }
}

// Installs waiting for a dictation to end before the restart hold no async worker either: the
// dictation needs them to be stopped.
TEST_F(UpdateTest, InstallsWaitingForADictationLeaveTheWorkersFree) {
  auto claim = t.app.gate->claim(pipeline::Owner::Dictation);
  ASSERT_TRUE(claim);
  pass();
  ASSERT_EQ(update::pending_update(t.app), "0.2.4");
  std::vector<std::shared_ptr<fakes::RecordingResponder>> installs;
  for (unsigned i = 0; i < kMoreThanTheWorkers; ++i)
    installs.push_back(t.dispatch("install_update"));
  EXPECT_TRUE(pool_runs(t.app.rt));
  EXPECT_EQ(restarts.load(), 0);

  ASSERT_TRUE(claim.release());
  for (const auto& install : installs) {
    const auto installed = install->wait();
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->kind, Reply::Kind::Json) << installed->text;
  }
  EXPECT_EQ(read(program), "new program");
  EXPECT_EQ(restarts.load(), 1);
}

// Two installs that wait for the task's download both ask for the restart into it. There is
// one, once the new program is in place: the install that found the package already taken by
// the other does not restart on its own into the old program, in the middle of the install.
TEST_F(UpdateTest, TwoInstallsWaitingForTheTasksDownloadRestartOnceIntoTheNewProgram) {
  std::mutex restart_mutex;  // guards restarted_into: the installs run on other threads
  std::vector<std::string> restarted_into;
  t.app.update->restart = [&] {
    std::lock_guard lock(restart_mutex);
    restarted_into.push_back(read(program));
  };
  fakes::CapturedLog log(update::kLogTarget);
  hold("/package.tar.gz");
  start_pass();
  ASSERT_TRUE(eventually([&] { return requests_for("/package.tar.gz") == 1; }));
  auto first = t.dispatch("install_update");
  auto second = t.dispatch("install_update");
  EXPECT_TRUE(eventually([&] { return waiting(log) == 2; }));
  let_go("/package.tar.gz");
  join_passes();
  for (const auto& install : {first, second}) {
    const auto installed = install->wait();
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->kind, Reply::Kind::Json) << installed->text;
  }
  std::lock_guard lock(restart_mutex);
  EXPECT_EQ(restarted_into, std::vector<std::string>{"new program"});
  EXPECT_EQ(requests_for("/package.tar.gz"), 1u);
}

// The restart hook held as the application's end is under way: the install is done and the
// program is about to be replaced by the new one, which ends whatever runs in this process.
struct HeldRestart {
  std::mutex mutex;  // guards entered and let_go
  std::condition_variable changed;
  int entered = 0;
  bool let_go = false;

  std::function<void()> hook(std::atomic<int>& restarts) {
    return [this, &restarts] {
      ++restarts;
      std::unique_lock lock(mutex);
      ++entered;
      changed.notify_all();
      changed.wait(lock, [this] { return let_go; });
    };
  }
  bool wait_entered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return entered > 0; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      let_go = true;
    }
    changed.notify_all();
  }
};

// From the install on, a dictation started by a key or the page would be ended by the restart
// and lost: it is refused, in the user's language, and the status says why, where a failed
// start shows it. No run holds the microphone when the program is replaced.
TEST_F(UpdateTest, AStartOnceTheInstallHasBegunIsRefusedAndTheRestartEndsNoRun) {
  use_loopback_provider(t);
  pass();
  ASSERT_EQ(update::pending_update(t.app), "0.2.4");
  HeldRestart held;
  t.app.update->restart = held.hook(restarts);
  auto installing = t.dispatch("install_update");
  ASSERT_TRUE(held.wait_entered());
  EXPECT_EQ(read(program), "new program");

  const Reply refused = t.invoke("start_dictation");
  EXPECT_EQ(refused.kind, Reply::Kind::Failure);
  EXPECT_EQ(refused.text,
            "An update is being installed and Quillowind restarts in a moment. Try again after "
            "the restart.");
  EXPECT_EQ(t.invoke("current_status").text,
            R"({"stage":"error","message":"An update is being installed and Quillowind restarts )"
            R"(in a moment. Try again after the restart.","code":"update_installing"})");
  {
    fakes::ScopedUiLanguage chinese(true);
    EXPECT_EQ(t.invoke("toggle_dictation").text, "正在安装更新，澜笺即将重启，请在重启后再试");
  }
  EXPECT_FALSE(t.app.gate->busy());
  held.release();
  const auto installed = installing->wait();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->kind, Reply::Kind::Json) << installed->text;
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_FALSE(t.app.gate->busy());
}

// An install that could not put the update in place does not restart: dictation works again.
TEST_F(UpdateTest, AFailedInstallLetsDictationStartAgain) {
  use_loopback_provider(t);
  pass();
  ASSERT_EQ(update::pending_update(t.app), "0.2.4");
  t.app.update->layout =
      update::package::Layout::of_program(t.data.path() / "missing" / "bin" / "quillowind");
  const Reply reply = t.invoke("install_update");
  EXPECT_EQ(reply.kind, Reply::Kind::Failure);
  EXPECT_TRUE(reply.text.starts_with("Could not install the update: ")) << reply.text;
  EXPECT_EQ(restarts.load(), 0);
  EXPECT_EQ(t.invoke("start_dictation").text, "null");
  EXPECT_EQ(t.invoke("cancel_dictation").text, "null");
}

// "Restart to update" (the page's notice and the tray's item, both on the main thread) while
// the page's install and restart are under way: answered at once, with no wait for the
// install, and the application restarts once, after it.
TEST_F(UpdateTest, ARestartAskedDuringAnInstallIsAnsweredAtOnceAndHappensOnceAfterIt) {
  pass();
  ASSERT_EQ(update::pending_update(t.app), "0.2.4");
  HeldRestart held;
  t.app.update->restart = held.hook(restarts);
  auto installing = t.dispatch("install_update");
  ASSERT_TRUE(held.wait_entered());

  // Asked from a thread of the test's own, so that a main thread that waits cannot hang it.
  auto command = std::async(std::launch::async, [&] { return t.invoke("restart_to_update"); });
  auto tray_item = std::async(std::launch::async, [&] {
    return rt::run_on_main(t.main, [&] { update::restart_to_update(t.app); }).has_value();
  });
  const bool command_answered =
      command.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  const bool tray_answered =
      tray_item.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(command_answered);
  EXPECT_TRUE(tray_answered);
  EXPECT_EQ(restarts.load(), 1);

  held.release();
  EXPECT_EQ(command.get().text, "null");
  EXPECT_TRUE(tray_item.get());
  const auto installed = installing->wait();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->kind, Reply::Kind::Json) << installed->text;
  // Those who asked during it were answered before the install's own reply.
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_EQ(read(program), "new program");
}

// The tray's restart while the page's install waits for a dictation: it does not end the
// dictation either, and when the install then fails, it restarts as asked, once, after it.
TEST_F(UpdateTest, ARestartAskedWhileAnInstallWaitsForADictationComesAfterIt) {
  pass();
  ASSERT_EQ(update::pending_update(t.app), "0.2.4");
  t.app.update->layout =
      update::package::Layout::of_program(t.data.path() / "missing" / "bin" / "quillowind");
  auto claim = t.app.gate->claim(pipeline::Owner::Dictation);
  ASSERT_TRUE(claim);
  fakes::CapturedLog log(update::kLogTarget);
  auto installing = t.dispatch("install_update");
  // The page's install is the one under way when the tray's restart is asked.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(t.app.update->restart_mutex);
    return t.app.update->restarting;
  }));
  EXPECT_EQ(t.invoke("restart_to_update").text, "null");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(restarts.load(), 0);
  EXPECT_FALSE(installing->reply());

  ASSERT_TRUE(claim.release());
  const auto installed = installing->wait();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->kind, Reply::Kind::Failure);
  EXPECT_TRUE(installed->text.starts_with("Could not install the update: ")) << installed->text;
  EXPECT_TRUE(eventually([&] { return restarts.load() == 1; }));
  // The tray's restart tried the install again, and restarted anyway.
  EXPECT_EQ(
      std::ranges::count_if(log.messages(),
                            [](const std::string& text) {
                              return text.starts_with("update: could not start the installer");
                            }),
      2);
}

}  // namespace
