#include "commands/providers.hpp"

#include <cmath>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ai/encode.hpp"
#include "ai/presets.hpp"
#include "ai/transcribe.hpp"
#include "app/app.hpp"
#include "app/command_table.hpp"
#include "commands/args.hpp"
#include "commands/settings.hpp"
#include "db/settings.hpp"
#include "lang/lang.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace commands {
namespace {

using lib::App;
using lib::CommandKind;

constexpr std::size_t kToneSamples = 8'000;
constexpr float kToneStep = 1382.3008f;  // 2π × 220 Hz in single precision
constexpr float kToneRate = 16'000.0f;
constexpr float kToneLevel = 0.05f;

// The page keeps copies of both the provider list and the settings document; a change of the
// default provider touches the second, and a page that missed it would write the old default
// back with its next settings save.
void announce(App& app, bool settings_changed) {
  app.events.emit("quillowind://data-changed", "providers");
  if (settings_changed) app.events.emit("quillowind://data-changed", "settings");
}

Result<db::ProviderInput> read_input(const Invocation& call) {
  auto value = Args(call).any("input");
  if (!value) return std::unexpected(value.error());
  auto input = db::ProviderInput::from_value(*value);
  if (!input) return std::unexpected(Args(call).refused("input", input.error().text()));
  return input;
}

// The start-up seed deletes every row whose preset it does not know, key and all; such a row is
// refused here rather than accepted and lost at the next start.
Result<void> refuse_unknown_preset(const db::ProviderInput& input) {
  if (ai::find_preset(ai::presets(), input.preset)) return {};
  // The preset comes from outside: its JSON form is quoted and always valid text.
  const std::string shown = util::json::to_text(Json(input.preset));
  return std::unexpected(AppError::provider(
      lang::ui_is_chinese()
          ? fmt::format("未知的服务类型 {}，请在设置中从列出的服务里选择", shown)
          : fmt::format("Unknown service type {}. Choose one of the services listed in Settings.",
                        shown)));
}

// A stored document that does not read loads as the defaults; writing those back with one
// change would replace every setting the user had. Such a document is left for the next
// settings save to replace, and the change is refused.
Result<db::AppSettings> load_to_change(App& app) {
  auto loaded = db::settings::load_checked(app.state->db);
  if (!loaded) return std::unexpected(loaded.error());
  if (!loaded->parsed)
    return std::unexpected(AppError::message(
        lang::ui_is_chinese()
            ? "无法读取已保存的设置，服务未添加。请先在设置中重新保存，再添加服务。"
            : "The saved settings could not be read, so the service was not added. Save the "
              "settings again, then add the service."));
  return std::move(loaded->settings);
}

// The first provider becomes the default, so that a fresh setup can dictate at once. An existing
// default is left alone even when it names a row that is gone: the dictation falls back on its
// own, and the user's choice is not second-guessed here. True when the document was stored.
Result<bool> adopt_as_default_if_none(App& app, const std::string& id) {
  std::lock_guard lock(settings_write_lock());
  auto settings = load_to_change(app);
  if (!settings) return std::unexpected(settings.error());
  if (settings->default_transcription_provider_id) return false;
  settings->default_transcription_provider_id = id;
  if (auto stored = db::settings::save(app.state->db, *settings); !stored)
    return std::unexpected(stored.error());
  return true;
}

// A deleted default would leave dictation guessing; null lets it pick the only row, or ask.
// True when the document was stored. A document that does not read names no default (its
// defaults do not), so it is never written here.
Result<bool> drop_default_if(App& app, const std::string& id) {
  std::lock_guard lock(settings_write_lock());
  auto settings = db::settings::load(app.state->db);
  if (!settings) return std::unexpected(settings.error());
  if (settings->default_transcription_provider_id != id) return false;
  settings->default_transcription_provider_id.reset();
  if (auto stored = db::settings::save(app.state->db, *settings); !stored)
    return std::unexpected(stored.error());
  return true;
}

Result<Value> list_providers(App& app) {
  auto all = db::providers::list(app.state->db);
  if (!all) return std::unexpected(all.error());
  Json list = Json::array();
  for (const auto& provider : *all) list.push_back(provider.to_value());
  return list;
}

Result<Value> create_provider(App& app, const Invocation& call) {
  auto input = read_input(call);
  if (!input) return std::unexpected(input.error());
  if (auto known = refuse_unknown_preset(*input); !known) return std::unexpected(known.error());
  // Checked once before anything is stored, so a refusal leaves no row behind; the read that
  // counts is the one under the lock below.
  if (auto readable = load_to_change(app); !readable) return std::unexpected(readable.error());
  auto created = db::providers::insert(app.state->db, *input);
  if (!created) return std::unexpected(created.error());
  auto adopted = adopt_as_default_if_none(app, created->id);
  if (!adopted) return std::unexpected(adopted.error());
  announce(app, *adopted);
  return created->to_value();
}

Result<Value> update_provider(App& app, const Invocation& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  auto input = read_input(call);
  if (!input) return std::unexpected(input.error());
  if (auto known = refuse_unknown_preset(*input); !known) return std::unexpected(known.error());
  auto updated = db::providers::update(app.state->db, *id, *input);
  if (!updated) return std::unexpected(updated.error());
  announce(app, false);
  return updated->to_value();
}

Result<Value> delete_provider(App& app, const Invocation& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  // The built-in service's row is not protected: the start-up seed makes it again.
  if (auto removed = db::providers::remove(app.state->db, *id); !removed)
    return std::unexpected(removed.error());
  auto dropped = drop_default_if(app, *id);
  if (!dropped) return std::unexpected(dropped.error());
  announce(app, *dropped);
  return Json(nullptr);
}

Result<Value> check_provider_command(App& app, const Invocation& call) {
  auto input = read_input(call);
  if (!input) return std::unexpected(input.error());
  if (auto checked = check_provider(app, *input); !checked) return std::unexpected(checked.error());
  return Json(lang::ui_is_chinese() ? "连接成功" : "Connected.");
}

}  // namespace

std::vector<float> check_tone() {
  std::vector<float> tone(kToneSamples);
  for (std::size_t i = 0; i < kToneSamples; ++i)
    tone[i] = std::sin(static_cast<float>(i) * kToneStep / kToneRate) * kToneLevel;
  return tone;
}

Result<void> check_provider(App& app, const db::ProviderInput& input) {
  // Never stored: the id and the times stay empty.
  db::Provider provider{
      .preset = input.preset,
      .name = input.name,
      .base_url = std::string(util::text::trim_unicode(input.base_url)),
      .api_key = input.api_key,
      .model = std::string(util::text::trim_unicode(input.model)),
      .options = input.options,
  };
  const auto tone = check_tone();
  auto audio = ai::encode_for_preset(provider.preset, tone);
  if (!audio) return std::unexpected(audio.error());
  const ai::TranscribeRequest request{
      .audio = std::move(*audio),
      .provider = std::move(provider),
      .language = std::nullopt,
      .prompt = std::nullopt,
      .polish = false,
      .layout = false,
  };
  auto heard = ai::transcribe::transcribe(app.state->http, request);
  if (!heard && heard.error().kind() != AppError::Kind::NoSpeech)
    return std::unexpected(heard.error());
  return {};
}

void register_providers(lib::CommandTable& t) {
  t.add("list_providers", CommandKind::Async,
        [](App& app, const Invocation&) { return list_providers(app); });
  t.add("create_provider", CommandKind::Async,
        [](App& app, const Invocation& call) { return create_provider(app, call); });
  t.add("update_provider", CommandKind::Async,
        [](App& app, const Invocation& call) { return update_provider(app, call); });
  t.add("delete_provider", CommandKind::Async,
        [](App& app, const Invocation& call) { return delete_provider(app, call); });
  t.add("check_provider", CommandKind::Async,
        [](App& app, const Invocation& call) { return check_provider_command(app, call); });
  // Synchronous: it only builds texts, in the UI language of the moment.
  t.add("provider_presets", CommandKind::Sync,
        [](App&, const Invocation&) -> Result<Value> { return ai::presets_json(); });
}

}  // namespace commands
