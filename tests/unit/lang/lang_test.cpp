/*
 * Tests how language preferences are read from environment variables and reduced to "zh" or "en".
 * A fake reader built from a map replaces the real environment, so preferred_languages can be
 * driven case by case. pick_language is checked first on plain lists, then end to end on
 * environments. A fixture guards the process-wide UI language flag for the test that sets it. The
 * last test drives the real process environment through scoped overrides.
 */
#include "lang/lang.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

using Env = std::map<std::string, std::string>;

// Captures the map by value, so the returned reader owns its data and stays valid after the
// argument is gone; a name not in the map yields nullopt.
lang::EnvReader reader(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    if (auto it = env.find(name); it != env.end()) return it->second;
    return std::nullopt;
  };
}

TEST(LangPreferred, ReadsLanguageListThenTheFirstSetLocale) {
  struct Case {
    const char* name;
    Env env;
    std::vector<std::string> expected;
  };
  // The expected order: LANGUAGE split on ':' with empty entries dropped, then only the first
  // non-empty of LC_ALL, LC_MESSAGES and LANG. For example, LANGUAGE "fr_FR:en_GB" with LANG
  // "zh_CN.UTF-8" gives three entries, while LC_ALL hides both LC_MESSAGES and LANG.
  const std::vector<Case> cases = {
      {"nothing set", {}, {}},
      {"LANG only", {{"LANG", "zh_CN.UTF-8"}}, {"zh_CN.UTF-8"}},
      {"LANGUAGE before LANG",
       {{"LANGUAGE", "fr_FR:en_GB"}, {"LANG", "zh_CN.UTF-8"}},
       {"fr_FR", "en_GB", "zh_CN.UTF-8"}},
      {"empty LANGUAGE entries dropped", {{"LANGUAGE", ":ja::de:"}}, {"ja", "de"}},
      {"LC_ALL before LC_MESSAGES and LANG",
       {{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "zh_CN.UTF-8"}},
       {"en_US.UTF-8"}},
      {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "de_DE"}, {"LANG", "zh_CN"}}, {"de_DE"}},
      {"empty locale variables are skipped",
       {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "C"}},
       {"C"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lang::preferred_languages(reader(c.env)), c.expected) << c.name;
}

TEST(LangPick, FirstZhOrEnPrefixWins) {
  struct Case {
    std::vector<std::string> names;
    const char* expected;
  };
  // Matching is on a case-insensitive "zh" or "en" prefix, and the first matching entry wins.
  // "EN_us" before "zh_CN" gives en, and one-letter "z" and "e" match nothing. No match, including
  // an empty list, falls back to en.
  const std::vector<Case> cases = {
      {{"ZH-TW", "en-US"}, "zh"},
      {{"fr-FR", "en-GB"}, "en"},
      {{"ja-JP"}, "en"},
      {{"C"}, "en"},
      {{}, "en"},
      {{"zh_CN.UTF-8"}, "zh"},
      {{"EN_us", "zh_CN"}, "en"},
      {{"z", "e", "zh"}, "zh"},
      {{"", "de_DE", "zh_HK"}, "zh"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lang::pick_language(c.names), c.expected) << ::testing::PrintToString(c.names);
}

TEST(LangPick, EnvironmentsEndToEnd) {
  struct Case {
    Env env;
    const char* expected;
  };
  // LANGUAGE entries outrank the locale, so "en_GB" beats LANG "zh_CN.UTF-8"; LC_ALL "zh_CN" beats
  // LANG "en_US".
  const std::vector<Case> cases = {
      {{{"LANGUAGE", "zh_TW:en"}, {"LANG", "en_US.UTF-8"}}, "zh"},
      {{{"LANGUAGE", "fr_FR:en_GB"}}, "en"},
      {{{"LANG", "ja_JP.UTF-8"}}, "en"},
      {{{"LANG", "C"}}, "en"},
      {{}, "en"},
      {{{"LANGUAGE", "en_GB"}, {"LANG", "zh_CN.UTF-8"}}, "en"},
      {{{"LC_ALL", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh"},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lang::pick_language(lang::preferred_languages(reader(c.env))), c.expected);
}

// The tests flip the process-wide flag; later tests must not inherit it.
class LangFlagTest : public ::testing::Test {
 private:
  fakes::ScopedUiLanguage language_;
};

TEST_F(LangFlagTest, SettingChoosesTheLanguageOrFallsBackToTheSystem) {
  struct Case {
    const char* setting;
    const char* system_locale;
    bool chinese;
  };
  // "zh" and "en" force the language whatever the locale. "system", an unknown "fr" and an empty
  // setting all follow LANG: "fr" with zh_TW gives Chinese, "" with en_GB gives English.
  const Case cases[] = {
      {"zh", "en_US.UTF-8", true},     {"en", "zh_CN.UTF-8", false},
      {"system", "zh_CN.UTF-8", true}, {"system", "de_DE.UTF-8", false},
      {"fr", "zh_TW.UTF-8", true},     {"", "en_GB.UTF-8", false},
  };
  for (const auto& c : cases) {
    // The other three variables are unset so LANG alone decides the system language; each override
    // is undone at the end of its iteration.
    fakes::ScopedEnv language("LANGUAGE", std::nullopt), all("LC_ALL", std::nullopt),
        messages("LC_MESSAGES", std::nullopt), locale("LANG", c.system_locale);
    // The flag starts opposite to the expected result, so a case passes only if
    // apply_language_setting writes it.
    lang::set_ui_chinese(!c.chinese);
    lang::apply_language_setting(c.setting);
    EXPECT_EQ(lang::ui_is_chinese(), c.chinese) << c.setting << " with " << c.system_locale;
  }
}

TEST(LangSystem, ReadsTheProcessEnvironment) {
  fakes::ScopedEnv language("LANGUAGE", "zh_HK"), all("LC_ALL", std::nullopt),
      messages("LC_MESSAGES", std::nullopt), locale("LANG", "en_US.UTF-8");
  EXPECT_EQ(lang::system_language(), "zh");
  // Unsetting LANGUAGE leaves LANG "en_US.UTF-8" to decide, so the answer turns to en.
  fakes::ScopedEnv english("LANGUAGE", std::nullopt);
  EXPECT_EQ(lang::system_language(), "en");
}

}  // namespace
