#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/invoke.hpp"
#include "lib/lib.hpp"
#include "platform/capture_pulse.hpp"
#include "platform/clipboard_gtk.hpp"
#include "platform/dirs.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/keys_x11.hpp"
#include "platform/main_thread_gtk.hpp"
#include "platform/modifier_listener.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "platform/shell_gtk.hpp"
#include "platform/tray.hpp"
#include "shortcuts/registry.hpp"
#include "shortcuts/shortcuts.hpp"
#include "tray/tray.hpp"
#include "update/update.hpp"
#include "util/guarded.hpp"
#include "util/logger.hpp"
#include "util/product.hpp"

namespace lib {
namespace {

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
  bool automation = false;
  // Development: the page comes from Vite's server (`make dev`), with hot reload.
  bool dev_server = false;
  // Prints the page's content security policy and ends: the development server sends it.
  bool print_csp = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    if (std::strcmp(argv[i], "--dev-server") == 0) dev_server = true;
    if (std::strcmp(argv[i], "--print-csp") == 0) print_csp = true;
  }
  if (print_csp) {
    std::puts(config::build(automation, dev_server).csp.c_str());
    return 0;
  }

  // Before anything talks to X: the shortcut and key threads each hold a connection.
  platform::init_x11_threads();

  // 1. The logger. Without a log folder the application still runs, logging to standard output.
  const auto env = platform::dirs::process_env();
  if (auto state_home = platform::dirs::state_home(env)) {
    if (auto ok = logging::init({*state_home / product::kIdentifier / "logs"}); !ok)
      std::fprintf(stderr, "could not open the log file: %s\n", ok.error().display().c_str());
  }

  // 5. The generated configuration.
  auto config = build_config(automation, dev_server);
  if (!config) {
    std::fprintf(stderr, "failed to create the application configuration\n");
    return 101;
  }

  // 6. The application: the shell, the runtime, the dispatcher, the setup step and the
  // window-event handler, then the event loop.
  platform::GlibMainThread main_thread;
  rt::Runtime runtime(main_thread);
  platform::ShellOptions options;
  options.automation = automation;
  options.csp = config->csp;
  options.payment_hosts = config->payment_hosts;
  options.page_origin = config->page_origin;
  if (auto data_home = platform::dirs::data_home(env))
    options.website_data_dir = *data_home / product::kIdentifier / "webview";
  platform::GtkShell shell(main_thread, std::move(options));
  rt::Events events(main_thread,
                    [&shell](const std::optional<std::string>& label, const std::string& name,
                             const std::string& json) { shell.emit_to_page(label, name, json); });
  CommandTable commands = build_command_table();
  App app{shell, runtime, events, commands, nullptr};
  // The managed states of the tray and the updates. The updater restarts into the program
  // file this process was started from, which an update replaces.
  app.tray = std::make_shared<tray::TrayHandles>();
  app.update = std::make_shared<update::Updater>();
  if (auto program = platform::process::current_program()) {
    app.update->layout = update::package::Layout::of_program(*program);
    std::vector<std::string> args(argv + 1, argv + argc);
    app.update->restart = [&main_thread, &shell, program = *program, args] {
      if (auto started = platform::process::start_program(program, args); !started)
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

  int code = shell.run([&app, &config] { return setup(app, *config); });
  // On X11 a copied text lives only as long as its owner: hand the last dictation's text to a
  // clipboard manager, if one runs, so that it can still be pasted after we quit.
  app.desktop.clipboard->store();
  logging::shutdown();
  // Workers may still be waiting on the main loop that just ended; nothing of theirs is worth
  // waiting for once the user has quit.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace lib
