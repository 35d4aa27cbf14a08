#include "ai/presets.hpp"
#include "db/seed.hpp"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "lang/lang.hpp"
#include "util/logger.hpp"

namespace ai {
namespace {

// The one place the built-in service's address is written down; the start-up seed and the
// account requests both take it from builtin_base_url().
constexpr std::string_view kBuiltInBaseUrl = "https://api.quillowind.app/v1";
constexpr char kBaseUrlVariable[] = "QW_SERVICE_BASE_URL";

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ascii_nocase(text.substr(0, prefix.size()), prefix);
}

// The environment is read at each call so that tests can change it; a value handed out once is
// kept for the life of the process, which is what lets the caller hold a plain view of it.
std::string_view keep_for_process(std::string_view value) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> kept;  // guarded by mutex; nodes never move
  std::lock_guard lock(mutex);
  if (auto it = kept.find(value); it != kept.end()) return *it;
  return *kept.emplace(value).first;
}

void warn_ignored_override(std::string_view value) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  // Written as a JSON string: the value comes from outside and may hold bad UTF-8 or control
  // characters.
  logging::get("quillowind_lib::ai")
      ->warn("ignoring {}={}: only an http(s) address of 127.0.0.1, [::1] or localhost is accepted",
             kBaseUrlVariable, util::json::to_text(util::json::Json(std::string(value))));
}

}  // namespace

// Only the exact loopback spellings count: anything a URL parser might read differently from
// us (user info, stray characters, other encodings of the address) is refused, so the session
// token the built-in service receives can never be sent off this computer.
bool is_loopback_http_url(std::string_view url) {
  if (std::ranges::any_of(url, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
      }))
    return false;

  std::string_view rest;
  if (starts_with_nocase(url, "http://"))
    rest = url.substr(7);
  else if (starts_with_nocase(url, "https://"))
    rest = url.substr(8);
  else
    return false;

  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;

  std::string_view host;
  std::string_view after_host;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    after_host = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) after_host = authority.substr(colon);
  }

  if (!after_host.empty()) {
    const std::string_view port = after_host.substr(1);
    if (after_host.front() != ':' || port.empty() || port.size() > 5 ||
        !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
      return false;
  }

  return host == "127.0.0.1" || host == "[::1]" || equals_ascii_nocase(host, "localhost");
}

std::string_view builtin_base_url() {
  const char* value = ::getenv(kBaseUrlVariable);
  if (value == nullptr || *value == '\0') return kBuiltInBaseUrl;
  const std::string_view override_url = value;
  if (!is_loopback_http_url(override_url)) {
    warn_ignored_override(override_url);
    return kBuiltInBaseUrl;
  }
  return keep_for_process(override_url);
}

std::vector<Preset> presets() {
  const bool zh = lang::ui_is_chinese();
  std::vector<Preset> list;
  list.reserve(2);
  list.push_back(Preset{
      .id = std::string(kBuiltInPresetId),
      .label = zh ? "澜笺" : "Quillowind",
      .base_url = std::string(builtin_base_url()),
      .default_model = "qwen-audio-3.1-asr-flash",
      .models = {},
      .key_url = "",
      .note = zh ? "开箱即用，无需密钥" : "Included with Quillowind. No key, nothing to set up.",
      .opus = true,
      .needs_key = false,
  });
  list.push_back(Preset{
      .id = "whisper-cpp",
      .label = zh ? "本地 Whisper" : "Local Whisper",
      .base_url = "http://127.0.0.1:8477",
      .default_model = "local",
      .models = {},
      .key_url = "",
      .note = zh ? "在本机运行 whisper.cpp，数据不离开你的电脑"
                 : "whisper.cpp running on this computer. Nothing leaves your computer.",
      .opus = false,
      .needs_key = false,
  });
  return list;
}

const Preset* find_preset(const std::vector<Preset>& list, std::string_view id) {
  const auto it = std::ranges::find(list, id, &Preset::id);
  return it == list.end() ? nullptr : &*it;
}

util::json::Json to_json(const Preset& preset) {
  util::json::Json out = util::json::Json::object();
  out["id"] = preset.id;
  out["label"] = preset.label;
  out["baseUrl"] = preset.base_url;
  out["defaultModel"] = preset.default_model;
  out["models"] = preset.models;
  out["keyUrl"] = preset.key_url;
  out["note"] = preset.note;
  out["opus"] = preset.opus;
  out["needsKey"] = preset.needs_key;
  return out;
}

util::json::Json presets_json() {
  util::json::Json out = util::json::Json::array();
  for (const Preset& preset : presets()) out.push_back(to_json(preset));
  return out;
}

db::seed::Presets seed_presets() {
  db::seed::Presets known{{}, std::string(kBuiltInPresetId), std::string(builtin_base_url())};
  for (const Preset& preset : presets()) known.ids.push_back(preset.id);
  return known;
}

}  // namespace ai
