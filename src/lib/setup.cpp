#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "ai/presets.hpp"
#include "app/gate.hpp"
#include "audio/audio.hpp"
#include "db/db.hpp"
#include "db/seed.hpp"
#include "db/takes.hpp"
#include "lang/lang.hpp"
#include "lib/lib.hpp"
#include "lib/quit.hpp"
#include "lib/supervision.hpp"
#include "mic_check/mic_check.hpp"
#include "pipeline/recover.hpp"
#include "platform/capture.hpp"
#include "platform/dirs.hpp"
#include "platform/page_revival.hpp"
#include "recordings/pending.hpp"
#include "retention/retention.hpp"
#include "shortcuts/cancel.hpp"
#include "shortcuts/registry.hpp"
#include "shortcuts/shortcuts.hpp"
#include "tray/tray.hpp"
#include "update/update.hpp"
#include "util/logger.hpp"
#include "util/product.hpp"
#include "windows/windows.hpp"

namespace lib {
namespace {

auto log() {
  return logging::get(logging::kAppTarget);
}

// Something about the user's files that start-up found wrong and the user must hear of: shown
// once by the main window's page, which gets it as soon as it is ready.
void tell_the_page(App& app, std::string text) {
  app.events.emit_to("main", "quillowind://notice", std::move(text));
}

Result<void> setup_steps(App& app, const config::Config& config,
                         const std::filesystem::path& data_dir) {
  namespace fs = std::filesystem;

  // 1. Data folder: found, made and claimed before anything else started (lib::run).

  // 2. Database: opening it also seeds it and sets the UI language from the stored settings.
  // Recordings already beside a database that is new are the history it lost: they wait to be
  // set aside, over as many starts as that takes, and no sweep runs until they are. The note
  // that says so goes down before the database is made, so a crash in between loses nothing.
  const fs::path database_file = data_dir / kDatabaseName;
  log()->info("database: {}", platform::dirs::shown(database_file).string());
  const fs::path set_aside_note = recordings::pending::note_in(data_dir);
  const bool database_is_new = db::is_new(database_file);
  if (database_is_new)
    if (auto noted = recordings::pending::note(set_aside_note); !noted)
      log()->warn("could not write {}: {}", platform::dirs::shown(set_aside_note).string(),
                  noted.error().display());
  const bool set_aside = database_is_new || recordings::pending::noted(set_aside_note);
  auto pool = db::open(database_file, ai::seed_presets());
  if (!pool) return std::unexpected(pool.error());

  // 3. Recordings folder, beside the database file. Start-up goes on without it, takes are
  // stored without their recordings, and the page says so.
  const fs::path recordings_dir = database_file.parent_path() / "recordings";
  const std::string recordings_shown = platform::dirs::shown(recordings_dir).string();
  const auto made_recordings = platform::dirs::create_private(recordings_dir);
  if (!made_recordings) {
    const std::string why = made_recordings.error().display();
    logging::get("quillowind_lib::recordings")
        ->warn("could not create {}: {}", recordings_shown, why);
    tell_the_page(app, lang::ui_is_chinese()
                           ? fmt::format("录音无法保存：{}：{}。在修好该文件夹之前，语音输入不保存"
                                         "录音，文件夹中的内容也不会被改动。",
                                         recordings_shown, why)
                           : fmt::format("Recordings are not being saved: {}: {}. Dictations are "
                                         "kept without them, and nothing in that folder is "
                                         "touched, until it is put right.",
                                         recordings_shown, why));
  } else {
    log()->info("recordings: {}", recordings_shown);
  }

  // Dictations the last run left unfinished (a crash, a display that closed, a take the
  // database refused to the end) become error takes first: their files are no recordings'
  // names, which the sweep never touches, and the takes then name their recordings.
  note_kept_unfinished(pipeline::recover_unfinished(*pool, recordings_dir).kept);

  // 4. Recording files that no take names: left behind by a failed insert or a crash, unless
  // they wait to be set aside.
  auto swept = db::takes::sweep_orphans(*pool, recordings_dir, set_aside);
  if (!swept) return std::unexpected(swept.error());
  if (swept->removed > 0)
    log()->info("removed {} recording(s) with no history entry", swept->removed);
  if (swept->kept > 0)
    log()->warn(
        "the database is new, but {} already holds {} recording(s) that no take names; they "
        "were kept in {}",
        recordings_shown, swept->kept, platform::dirs::shown(swept->kept_in).string());
  if (swept->waiting) {
    log()->warn("the recordings in {} that no take names wait to be set aside: {}",
                recordings_shown, *swept->waiting);
    // A folder that could not be used has been reported already, with what it means.
    if (made_recordings)
      tell_the_page(app,
                    lang::ui_is_chinese()
                        ? fmt::format("{} 中早于这份历史记录的录音尚待移到一旁：{}。它们会被保留，"
                                      "下次启动时将再次尝试。",
                                      recordings_shown, *swept->waiting)
                        : fmt::format("Recordings older than this history wait to be set aside "
                                      "in {}: {}. They are kept, and setting them aside is tried "
                                      "again at the next start.",
                                      recordings_shown, *swept->waiting));
  } else if (set_aside) {
    recordings::pending::clear(set_aside_note);
  }

  // 5. Audio: the meter the capture shares with everyone else, and the thread that owns the
  // microphone, on the capture library start-up chose.
  if (!app.desktop.make_capture)
    return std::unexpected(AppError::runtime("could not start the audio thread"));
  auto meter = std::make_shared<audio::Meter>();
  auto audio_thread = audio::spawn(meter, app.desktop.make_capture());
  if (!audio_thread) return std::unexpected(AppError::runtime("could not start the audio thread"));

  // 6. HTTP client.
  // Replies are transcripts and small JSON records; a few MB is far more than any of them, and
  // a cap keeps a misbehaving server from filling memory.
  auto http = http::Client::create({std::string(product::kUserAgent), std::chrono::seconds(15),
                                    std::chrono::seconds(180), 4u << 20});
  if (!http) return std::unexpected(AppError::runtime("could not build the HTTP client"));

  // 7. The managed application state.
  app.state = std::make_unique<state::AppState>(meter, std::move(*audio_thread), recordings_dir,
                                                std::move(*pool), std::move(*http), app.events);
  app.gate = std::make_shared<pipeline::RunGate>();
  app.mic_check = std::make_shared<mic_check::Checks>();

  // 8. Windows, in the configuration's order.
  for (const auto& window : config.windows)
    if (auto made = app.shell.create_window(window); !made) return made;

  // 9. Title.
  windows::set_main_title(app);

  // 10. Retention: a sweep now, then one a day.
  retention::start_task(app);

  // 11. Tray: the icon and its menu; the items whose texts change later are kept.
  auto tray_items = tray::build_tray(app);
  if (!tray_items) return std::unexpected(tray_items.error());
  {
    std::lock_guard lock(app.tray->mutex);
    app.tray->items = std::move(*tray_items);
  }

  // 12. The tray follows the dictation status.
  app.events.listen("quillowind://status",
                    [&app](const nlohmann::ordered_json& status) { tray::on_status(app, status); });

  // 13. Global shortcuts, registered from a worker: registering waits for the shortcut thread.
  register_shortcuts_task(app);

  // 14. Show "main": a plain show, without taking the focus from whatever has it.
  (void)app.shell.show("main");

  // 15. Updates: what an install killed half-way left behind goes; a check now, then every six
  // hours.
  update::remove_leftovers(app);
  update::start_task(app);

  return {};
}

}  // namespace

Result<std::filesystem::path> data_folder(const lang::EnvReader& env) {
  auto data_home = platform::dirs::data_home(env);
  if (!data_home)
    return std::unexpected(AppError::runtime(
        fmt::format("could not find a place to store data: {}", data_home.error().display())));
  std::filesystem::path data_dir = *data_home / product::kIdentifier;
  if (auto made = platform::dirs::create_private(data_dir); !made)
    return std::unexpected(AppError::runtime(
        fmt::format("could not create {}: {}", data_dir.string(), made.error().display())));
  return data_dir;
}

void wire_features(App& app) {
  app.request_quit = [&app] { request_quit(app); };
  app.pipeline.set_recording_icon = tray::set_recording_icon;
  app.pipeline.register_cancel = shortcuts::register_cancel;
  app.pipeline.unregister_cancel = shortcuts::unregister_cancel;
  // The update service sits beside the pipeline: it keeps new runs out of the microphone for
  // its install and restart, and offers its item in the tray, through these.
  if (!app.update) app.update = std::make_shared<update::Updater>();
  app.update->close_runs = [&app] { return !app.gate || app.gate->close(); };
  app.update->reopen_runs = [&app] {
    if (app.gate) app.gate->reopen();
  };
  app.update->add_tray_item = [&app](const std::string& version) {
    tray::add_update_item(app, version);
  };
  if (app.tray) {
    std::lock_guard lock(app.tray->mutex);
    app.tray->restart_to_update = update::restart_to_update;
  }
}

Result<void> setup(App& app, const config::Config& config, const std::filesystem::path& data_dir) {
  // The shell calls this from a main-loop callback, whose own guard would only log an exception
  // and leave the process running with no window and no tray: an exception must end start-up
  // the way every other failure of a step does.
  try {
    return setup_steps(app, config, data_dir);
  } catch (const std::exception& e) {
    return std::unexpected(
        AppError::runtime(fmt::format("an unexpected error stopped the setup: {}", e.what())));
  } catch (...) {
    return std::unexpected(AppError::runtime("an unexpected error stopped the setup"));
  }
}

void register_shortcuts_task(App& app) {
  app.rt.spawn([&app] {
    if (auto applied = shortcuts::apply(app); !applied)
      log()->error("could not register the global shortcuts: {}", applied.error().display());
  });
}

bool on_window_event(App& app, std::string_view label, platform::WindowEvent event) {
  switch (event) {
    case platform::WindowEvent::CloseRequested:
      if (label != "main") return false;
      (void)app.shell.hide("main");
      return true;
    case platform::WindowEvent::PageReady:
      // A page that loads again starts without the notice of a shortcut that did not take,
      // which the back end sent once, to the page before it.
      if (label == "main" && app.registry)
        if (auto refused = app.registry->refused())
          app.events.emit_to("main", "quillowind://shortcut-refused", *refused);
      return false;
    case platform::WindowEvent::PageStaysDown:
      // The main window says of its own page in its place; the overlay has no room to.
      if (label != "main")
        tell_the_page(app, std::string(platform::stopped_overlay_notice(lang::ui_is_chinese())));
      return false;
    case platform::WindowEvent::Other:
      return false;
  }
  return false;
}

}  // namespace lib
