#include "lang/lang.hpp"

#include <atomic>
#include <cstdlib>

namespace lang {
namespace {

// Chinese until the stored settings say otherwise, so texts made before the database opens
// use it. Readers only need the latest value, never ordering with other memory.
std::atomic<bool> g_chinese{true};

bool starts_with_ascii_ci(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool ui_is_chinese() {
  return g_chinese.load(std::memory_order_relaxed);
}

void set_ui_chinese(bool chinese) {
  g_chinese.store(chinese, std::memory_order_relaxed);
}

void apply_language_setting(std::string_view language) {
  std::string chosen =
      (language == "zh" || language == "en") ? std::string(language) : system_language();
  set_ui_chinese(chosen == "zh");
}

std::vector<std::string> preferred_languages(const EnvReader& env) {
  std::vector<std::string> names;
  // LANGUAGE is the user's ordered priority list; the locale variables name a single locale.
  if (auto list = env("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      auto entry = rest.substr(0, colon);
      if (!entry.empty()) names.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env(var); value && !value->empty()) {
      names.push_back(std::move(*value));
      break;
    }
  }
  return names;
}

std::string pick_language(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (name.size() < 2) continue;
    if (starts_with_ascii_ci(name, "zh")) return "zh";
    if (starts_with_ascii_ci(name, "en")) return "en";
  }
  return "en";
}

std::string system_language() {
  return pick_language(preferred_languages([](const char* var) -> std::optional<std::string> {
    const char* value = std::getenv(var);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }));
}

}  // namespace lang
