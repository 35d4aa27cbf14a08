// The UI language: the process-wide flag that picks English or Chinese texts, and the
// system's preferred UI language.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lang {

// The UI-language flag: true while texts are made in Chinese. It starts true and is written
// only when the database is opened and when settings are saved. Any thread may read it.
bool ui_is_chinese();
void set_ui_chinese(bool chinese);

// Sets the flag from the settings' language: "zh" or "en" as given, anything else (such as
// "system") from system_language().
void apply_language_setting(std::string_view language);

// Reads one environment variable; an absent variable gives nullopt.
using EnvReader = std::function<std::optional<std::string>(const char*)>;

// The user's preferred UI languages as locale names, most preferred first: the entries of
// LANGUAGE (colon-separated), then the first of LC_ALL, LC_MESSAGES and LANG that is set.
std::vector<std::string> preferred_languages(const EnvReader& env);

// "zh" or "en" from a list of preferred language names: the first name (at least two
// characters) that begins with "zh" or "en", ignoring ASCII case; "en" when none does.
std::string pick_language(const std::vector<std::string>& names);

// "zh" or "en" for this process's environment. Never fails.
std::string system_language();

}  // namespace lang
