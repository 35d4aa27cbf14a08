/*
 * Converts dictation stages and statuses to and from JSON, and keeps the current status together
 * with the last finished result. set_status updates both under one mutex and then emits the
 * status; the getters copy under that same mutex.
 */
#include "state/state.hpp"

#include <fmt/format.h>

#include "rt/events.hpp"

namespace state {
namespace {

// Indexed by the Stage value, so this order must match the enum, Idle at 0 through Error at 4.
constexpr std::string_view kStageNames[] = {"idle", "recording", "transcribing", "done", "error"};

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view stage_name(Stage stage) {
  return kStageNames[static_cast<std::size_t>(stage)];
}

Result<Stage> stage_from_name(std::string_view name) {
  // The index of the match is the Stage value: "done", found at index 3, gives Stage::Done.
  for (std::size_t i = 0; i < std::size(kStageNames); ++i)
    if (kStageNames[i] == name) return static_cast<Stage>(i);
  return std::unexpected(
      AppError::json(fmt::format("unknown variant `{}`, expected one of "
                                 "`idle`, `recording`, `transcribing`, `done`, "
                                 "`error`",
                                 name)));
}

nlohmann::ordered_json to_json(const Status& status) {
  nlohmann::ordered_json j;
  j["stage"] = std::string(stage_name(status.stage));
  j["message"] = optional_text(status.message);
  j["code"] = optional_text(status.code);
  return j;
}

Result<Status> status_from_json(const nlohmann::ordered_json& value) {
  if (!value.is_object() || !value.contains("stage") || !value["stage"].is_string())
    return std::unexpected(AppError::json("a status needs the text field `stage`"));
  auto stage = stage_from_name(value["stage"].get<std::string>());
  if (!stage) return std::unexpected(stage.error());
  Status status{*stage, std::nullopt, std::nullopt};
  // Both optional texts follow one rule: a missing key or null leaves the field empty, a string
  // fills it, and any other type fails the whole parse.
  for (auto [key, field] : {std::pair{"message", &status.message}, {"code", &status.code}}) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_string())
      return std::unexpected(AppError::json(fmt::format("`{}` must be a text or null", key)));
    *field = it->get<std::string>();
  }
  return status;
}

AppState::AppState(std::shared_ptr<audio::Meter> meter, audio::Sender audio,
                   std::filesystem::path recordings_dir, db::DbPool db, http::Client http,
                   rt::Events& events)
    : meter(std::move(meter)),
      audio(std::move(audio)),
      recordings_dir(std::move(recordings_dir)),
      db(std::move(db)),
      http(std::move(http)),
      events_(events) {}

void AppState::set_status(Status status) {
  {
    std::lock_guard lock(status_mutex_);
    status_ = status;
    // A Done with a message becomes the last result, and Recording or Error clears it;
    // Transcribing, Idle and a Done without a message leave it as it was.
    if (status.stage == Stage::Done && status.message)
      last_result_ = status.message;
    else if (status.stage == Stage::Recording || status.stage == Stage::Error)
      last_result_.reset();
  }
  // Emitted after the lock is released, so a listener that calls current_status on this same
  // thread does not block on the non-recursive mutex.
  events_.emit("quillowind://status", to_json(status));
}

Status AppState::current_status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

std::optional<std::string> AppState::last_result() const {
  std::lock_guard lock(status_mutex_);
  return last_result_;
}

}  // namespace state
