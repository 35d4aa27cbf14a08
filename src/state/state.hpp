// The one managed state shared by every command and task, and the published dictation status.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audio/audio.hpp"
#include "audio/meter.hpp"
#include "db/pool.hpp"
#include "error/error.hpp"
#include "util/http.hpp"

namespace rt {
class Events;
}

namespace state {

// The dictation in progress.
struct Recording {
  std::optional<std::string> folder_id;
  std::chrono::steady_clock::time_point started;
  std::uint64_t run = 0;
};

enum class Stage : std::uint8_t { Idle = 0, Recording = 1, Transcribing = 2, Done = 3, Error = 4 };

std::string_view stage_name(Stage stage);
// The stage named by its lower-case name; any other text is an error.
Result<Stage> stage_from_name(std::string_view name);

struct Status {
  Stage stage = Stage::Idle;
  std::optional<std::string> message;
  std::optional<std::string> code;

  bool operator==(const Status&) const = default;
};

// {"stage":..., "message":..., "code":...} in this order; absent texts are null, never left out.
nlohmann::ordered_json to_json(const Status& status);
Result<Status> status_from_json(const nlohmann::ordered_json& value);

class AppState {
 public:
  AppState(std::shared_ptr<audio::Meter> meter, audio::Sender audio,
           std::filesystem::path recordings_dir, db::DbPool db, http::Client http,
           rt::Events& events);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::shared_ptr<audio::Meter> meter;
  // The audio thread's command channel, kept for the life of the process so the thread lives
  // as long; every client sends through it.
  const audio::Sender audio;
  const std::filesystem::path recordings_dir;
  // The shared database connections.
  const db::DbPool db;
  const http::Client http;

  // Stores the status, then announces it with "quillowind://status" to every window and to
  // the back end's listeners. The lock is released before the emission, so a listener that
  // asks for the current status sees this one or a later one.
  void set_status(Status status);
  Status current_status() const;
  // The text of the last finished dictation, which the start page shows until a newer run
  // records or fails; none before the first. A page that loads again after its process died
  // missed the status that brought it.
  std::optional<std::string> last_result() const;

 private:
  rt::Events& events_;
  mutable std::mutex status_mutex_;  // guards status_ and last_result_; held only to copy
  Status status_;
  std::optional<std::string> last_result_;
};

}  // namespace state
