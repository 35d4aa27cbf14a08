/*
 * Ties a Listener to the application through AppEffects: taps, holds and releases become Toggle,
 * Start and Finish dispatches whose failures are logged, captures become page events, and the
 * listener's timers run on the application's runtime.
 */
#include "modifier_key/modifier_key.hpp"

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "util/logger.hpp"

namespace modifier_key {
namespace {

void report_failure(const AppError& error) {
  logging::get("quillowind_lib::modifier_key")->error("single-key shortcut: {}", error.display());
}

// The listener's decisions carried out for the application.
class AppEffects final : public Effects {
 public:
  AppEffects(lib::App& app, Dispatch dispatch) : app_(app), dispatch_(std::move(dispatch)) {}

  void tap() override { dispatch_(Dictation::Toggle, report_failure); }
  void hold() override { dispatch_(Dictation::Start, report_failure); }
  void release() override { dispatch_(Dictation::Finish, report_failure); }

  void captured(ModifierKey key) override {
    app_.events.emit("quillowind://modifier-key", std::string(name_of(key)));
  }

  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    (void)app_.rt.after(delay, std::move(fn));
  }

 private:
  lib::App& app_;
  const Dispatch dispatch_;
};

}  // namespace

void start(lib::App& app, Listener& listener, Dispatch dispatch) {
  // bind keeps only the first effects, so on a later call this AppEffects and its dispatch are
  // dropped.
  listener.bind(std::make_shared<AppEffects>(app, std::move(dispatch)));
  listener.start();
}

}  // namespace modifier_key
