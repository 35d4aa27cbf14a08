#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/args.hpp"
#include "lib/folder_lost.hpp"
#include "lib/invoke.hpp"
#include "lib/lib.hpp"
#include "lib/quit.hpp"
#include "lib/single_copy.hpp"
#include "lib/supervision.hpp"
#include "platform/alert_gtk.hpp"
#include "platform/capture_pulse.hpp"
#include "platform/clipboard_gtk.hpp"
#include "platform/dirs.hpp"
#include "platform/display_lost_x11.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/instance_linux.hpp"
#include "platform/keys_x11.hpp"
#include "platform/main_thread_gtk.hpp"
#include "platform/modifier_listener.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "platform/shell_gtk.hpp"
#include "platform/supervisor_linux.hpp"
#include "platform/tray.hpp"
#include "shortcuts/registry.hpp"
#include "shortcuts/shortcuts.hpp"
#include "tray/tray.hpp"
#include "update/update.hpp"
#include "util/guarded.hpp"
#include "util/logger.hpp"
#include "util/memory.hpp"
#include "util/product.hpp"
#include "windows/windows.hpp"

namespace lib {
namespace {

// How long a quit waits for the commands under way (an edit, a move, a deletion) to end before the
// database is settled without it.
constexpr std::chrono::milliseconds kQuitWait{3000};

// The quit's bound holds whatever a step on the way out does (a clipboard manager that never
// answers keeps the hand-over waiting 10 s): at the deadline the process ends, with the code it
// was going to end with. What was committed is safe in the database's log by then.
void end_by(std::chrono::steady_clock::time_point deadline, int code) {
  std::thread([deadline, code] {
    std::this_thread::sleep_until(deadline);
    std::_Exit(code);
  }).detach();
}

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
std::optional<config::Config> build_config(bool automation, bool dev_server) {
  struct Job {
    config::Config config;
    bool automation = false;
    bool dev_server = false;
    bool ok = false;
  } job;
  job.automation = automation;
  job.dev_server = dev_server;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        j->ok =
            util::guarded(*logging::get(logging::kAppTarget), "building the configuration failed",
                          [j] { j->config = config::build(j->automation, j->dev_server); });
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.ok) return std::nullopt;
  return std::move(job.config);
}

}  // namespace

int run(int argc, char** argv) {
  // First of all: a parent that starts the program again after a crash, each time as a fresh
  // image of the program file with the same arguments, which comes back here as the program.
  const auto role = platform::supervisor::supervise(restart_limits(), argv);
  if (!role.program) {
    if (role.gave_up_after) report_giving_up(*role.gave_up_after, restart_limits());
    return role.exit_code;
  }

  // Before any thread exists and before any large buffer: the setting must hold for every heap.
  util::memory::give_back_large_blocks();

  // Before anything talks to X: the shortcut and key threads each hold a connection.
  platform::init_x11_threads();

  // The command line: GTK's own options first, then ours. Neither asking for the usage nor a
  // wrong argument starts anything.
  platform::take_toolkit_options(argc, argv);
  const bool chinese = lang::system_language() == "zh";
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const auto parsed = args::parse(arguments);
  if (!parsed) {
    std::fputs(args::unknown_argument(parsed.error(), chinese).c_str(), stderr);
    std::fputs(args::usage(chinese).c_str(), stderr);
    return 2;
  }
  const args::Options options = *parsed;
  if (options.help) {
    std::fputs(args::usage(chinese).c_str(), stdout);
    return 0;
  }
  if (options.print_csp) {
    std::puts(config::build(options.automation, options.dev_server).csp.c_str());
    return 0;
  }

  // One copy per data folder, claimed before the log, the database, a key, a window or the tray:
  // a later start on the same folder ends here.
  const auto env = platform::dirs::process_env();
  auto data_dir = data_folder(env);
  if (!data_dir) {
    std::fprintf(stderr, "Failed to setup app: %s\n", data_dir.error().display(chinese).c_str());
    return 1;
  }
  auto instances = platform::make_linux_instances();
  // A copy that came back after a crash may find the dead one's hold not yet gone.
  Claim claim =
      claim_data_folder(*instances, *data_dir, options.dev_server, chinese, std::cout, std::cerr,
                        role.restarted_after ? kRestartPatience : std::chrono::seconds{});
  if (!claim.owner) return claim.exit_code;
  platform::InstanceOwner& owner = *claim.owner;
  // From here on the data folder is the one claimed, by its resolved path: a link in its place
  // that is changed while this copy runs leads later starts elsewhere, never this copy's files.
  const std::filesystem::path& folder = owner.folder();

  // 1. The logger. Without a log folder the application still runs, logging to standard output.
  std::optional<std::filesystem::path> state_dir;
  if (auto state_home = platform::dirs::state_home(env)) {
    state_dir = *state_home / product::kIdentifier;
    if (auto ok = logging::init({*state_dir / "logs"}); !ok)
      std::fprintf(stderr, "could not open the log file: %s\n", ok.error().display().c_str());
  }
  // Left by a copy that saw its data folder moved, for the next start to say where it went.
  std::optional<std::filesystem::path> moved_note;
  if (state_dir) moved_note = *state_dir / "moved-data-folder";
  if (role.restarted_after) log_restart(*role.restarted_after);
  const auto gave_up_before = take_gave_up_note();
  if (gave_up_before) log_gave_up(*gave_up_before);

  // 5. The generated configuration.
  auto config = build_config(options.automation, options.dev_server);
  if (!config) {
    std::fprintf(stderr, "failed to create the application configuration\n");
    return 101;
  }

  // 6. The application: the shell, the runtime, the dispatcher, the setup step and the
  // window-event handler, then the event loop.
  platform::GlibMainThread main_thread;
  rt::Runtime runtime(main_thread);
  platform::ShellOptions shell_options;
  shell_options.automation = options.automation;
  shell_options.csp = config->csp;
  shell_options.payment_hosts = config->payment_hosts;
  shell_options.page_origin = config->page_origin;
  // WebKit's own storage (the page's few preferences) lies beside the log, never in the data
  // folder: WebKit's network process opens it by name in a process of its own, where no
  // descriptor of ours leads, and would make the folder again by its old name after a move or
  // a removal.
  if (state_dir) shell_options.website_data_dir = *state_dir / "webview";
  platform::GtkShell shell(main_thread, std::move(shell_options));
  rt::Events events(main_thread,
                    [&shell](const std::optional<std::string>& label, const std::string& name,
                             const std::string& json) { shell.emit_to_page(label, name, json); });
  CommandTable commands = build_command_table();
  App app{shell, runtime, events, commands, nullptr};
  // The managed states of the tray and the updates. The updater restarts into the program
  // file this process was started from, which an update replaces.
  app.tray = std::make_shared<tray::TrayHandles>();
  app.update = std::make_shared<update::Updater>();
  app.under_way = std::make_shared<CommandsUnderWay>();
  if (auto program = platform::process::current_program()) {
    app.update->layout = update::package::Layout::of_program(*program);
    std::vector<std::string> restart_args(argv + 1, argv + argc);
    app.update->restart = [&main_thread, &shell, &owner, program = *program, restart_args] {
      // The new program claims the data folder as it starts; this one is on its way out.
      owner.release();
      if (auto started = platform::process::start_program(program, restart_args); !started)
        logging::get(update::kLogTarget)->warn("update: {}", started.error().display());
      main_thread.post([&shell] { shell.quit(0); });
    };
  } else {
    logging::get(update::kLogTarget)->warn("update: {}", program.error().display());
  }
  wire_features(app);
  // The tray itself: an indicator or a status icon, by what the session offers.
  app.desktop.tray = platform::make_tray_backend();
  app.desktop.clipboard = platform::make_gtk_clipboard();
  app.desktop.make_key_sender = platform::make_xtest_key_sender;
  app.desktop.reveal_file = platform::reveal_file;
  app.desktop.alert = platform::show_alert;
  app.desktop.follow_theme = platform::prefer_dark_theme;
  app.desktop.make_capture = [] {
    return platform::make_pulse_capture(
        {std::string(product::kName), std::string(product::kIdentifier)});
  };
  // The global-shortcut facility and the single-key listener; without an X server that offers
  // them the application still runs, started from its window and tray.
  if (auto facility =
          platform::make_global_shortcuts([&app](std::uint32_t id, platform::ShortcutState state) {
            shortcuts::on_shortcut(app, id, state);
          }))
    app.desktop.shortcuts = *facility;
  else
    logging::get("quillowind_lib::shortcuts")
        ->warn("global shortcuts are not available: {}", facility.error().display());
  auto single_key = platform::make_modifier_listener();
  if (!single_key)
    logging::get("quillowind_lib::modifier_key")
        ->warn("single-key shortcuts are not available: {}", single_key.error().display());
  app.registry = std::make_shared<shortcuts::Registry>(
      single_key ? *single_key : std::shared_ptr<platform::ModifierListener>{});
  shell.set_invoke_handler(
      [&app](rt::Invocation&& call) { return invoke_handler(app, std::move(call)); });
  shell.set_offload([&runtime](std::function<void()> work) { runtime.spawn(std::move(work)); });
  shell.set_window_event_handler([&app](std::string_view label, platform::WindowEvent event) {
    return on_window_event(app, label, event);
  });
  shell.set_quit_request([&app] { app.quit(); });

  // The folder moved or removed: later starts no longer find this copy by its name.
  owner.when_lost([&app, &folder, &moved_note](platform::InstanceOwner::Loss loss) {
    app.rt.main().post([&app, &folder, &moved_note, loss = std::move(loss)] {
      on_folder_lost(app, folder, loss, std::cerr, moved_note);
    });
  });
  // Later starts ask for the main window; it is shown on the main thread, after the setup step
  // made it.
  if (auto serving = owner.serve([&app](platform::InstanceOwner::Answer answer) {
        app.rt.main().post([&app, answer = std::move(answer)] {
          windows::show_main(app);
          answer();
        });
      });
      !serving)
    logging::get(logging::kAppTarget)
        ->warn("later starts cannot reach this copy: {}", serving.error().display());

  // The files are opened through the folder's descriptor: moved, it takes them along.
  int code = shell.run([&app, &config, &owner, &folder, &moved_note, held = owner.held(),
                        restarted = role.restarted_after.has_value(),
                        gave_up = gave_up_before.has_value()] {
    platform::log_display_loss();
    auto done = setup(app, *config, held);
    if (!done) return done;
    // The folder is lost with its database too: the history goes with that file.
    owner.watch_file(std::string(kDatabaseName));
    if (restarted)
      tell_restarted(app);
    else
      tell_kept_unfinished(app);
    if (gave_up) tell_gave_up(app);
    if (moved_note) tell_where_the_folder_went(app, *moved_note, folder);
    return done;
  });
  const auto deadline = quit_deadline(app);
  end_by(deadline, code);
  settle_storage(app, kQuitWait, deadline);
  owner.release();
  // On X11 a copied text lives only as long as its owner: hand the last dictation's text to a
  // clipboard manager, if one runs, so that it can still be pasted after we quit.
  if (std::chrono::steady_clock::now() < deadline) app.desktop.clipboard->store();
  logging::shutdown();
  // Workers may still be waiting on the main loop that just ended; nothing of theirs is worth
  // waiting for once the user has quit.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace lib
