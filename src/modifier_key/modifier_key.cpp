#include "modifier_key/modifier_key.hpp"

#include <nlohmann/json.hpp>

#include "lib/app.hpp"
#include "util/logger.hpp"
#include "shortcuts/shortcuts.hpp"

namespace modifier_key {
namespace {

void report_failure(const AppError& error) {
  logging::get("quillowind_lib::modifier_key")->error("single-key shortcut: {}", error.display());
}

// The listener's decisions carried out for the application. Dictation operations join the
// same lane as the main shortcut's, so a release never overtakes its press.
class AppEffects final : public Effects {
 public:
  explicit AppEffects(lib::App& app) : app_(app) {}

  void tap() override { dictate(shortcuts::Dictation::Toggle); }
  void hold() override { dictate(shortcuts::Dictation::Start); }
  void release() override { dictate(shortcuts::Dictation::Finish); }

  void captured(ModifierKey key) override {
    app_.events.emit("quillowind://modifier-key", std::string(name_of(key)));
  }

  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    (void)app_.rt.after(delay, std::move(fn));
  }

 private:
  void dictate(shortcuts::Dictation op) {
    lib::App& app = app_;
    app.registry->presses().post(app.rt,
                                 [&app, op] { shortcuts::dictate(app, op, report_failure); });
  }

  lib::App& app_;
};

}  // namespace

void start(lib::App& app) {
  if (!app.registry) return;
  auto& listener = app.registry->single_key();
  listener.bind(std::make_shared<AppEffects>(app));
  listener.start();
}

}  // namespace modifier_key
