/*
 * Tests the preset list: its JSON text in each UI language with a fixed member order, texts that
 * follow the language at each call, and exact lookup by id. It also covers the environment
 * variable that can replace the built-in preset's base URL. That override is taken only for
 * loopback http or https addresses; any other value falls back to the build-time default.
 */
#include "ai/presets.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"
#include "util/json.hpp"

namespace {

constexpr char kVariable[] = "QW_SERVICE_BASE_URL";
constexpr char kDefaultBaseUrl[] = "https://api.quillowind.app/v1";

TEST(Presets, EnglishJsonHasEveryMemberInOrder) {
  // Unsetting the variable keeps the built-in "baseUrl" at the default, so the expected text holds
  // on any machine.
  fakes::ScopedEnv env(kVariable, std::nullopt);
  fakes::ScopedUiLanguage language(false);
  // The match is byte for byte, so renaming, reordering or adding a member in either preset breaks
  // it.
  EXPECT_EQ(util::json::to_text(ai::presets_json()),
            R"([{"id":"quillowind","label":"Quillowind","baseUrl":"https://api.quillowind.app/v1",)"
            R"("defaultModel":"qwen-audio-3.1-asr-flash","models":[],"keyUrl":"",)"
            R"("note":"Included with Quillowind. No key, nothing to set up.","opus":true,)"
            R"("needsKey":false},)"
            R"({"id":"whisper-cpp","label":"Local Whisper","baseUrl":"http://127.0.0.1:8477",)"
            R"("defaultModel":"local","models":[],"keyUrl":"",)"
            R"("note":"whisper.cpp running on this computer. Nothing leaves your computer.",)"
            R"("opus":false,"needsKey":false}])");
}

TEST(Presets, ChineseJsonHasEveryMemberInOrder) {
  fakes::ScopedEnv env(kVariable, std::nullopt);
  fakes::ScopedUiLanguage language(true);
  EXPECT_EQ(
      util::json::to_text(ai::presets_json()),
      R"([{"id":"quillowind","label":"澜笺","baseUrl":"https://api.quillowind.app/v1",)"
      R"("defaultModel":"qwen-audio-3.1-asr-flash","models":[],"keyUrl":"",)"
      R"("note":"开箱即用，无需密钥","opus":true,"needsKey":false},)"
      R"({"id":"whisper-cpp","label":"本地 Whisper","baseUrl":"http://127.0.0.1:8477",)"
      R"("defaultModel":"local","models":[],"keyUrl":"",)"
      R"("note":"在本机运行 whisper.cpp，数据不离开你的电脑","opus":false,"needsKey":false}])");
}

TEST(Presets, EachCallFollowsTheCurrentLanguage) {
  fakes::ScopedUiLanguage language(true);
  const auto chinese = ai::presets();
  ASSERT_EQ(chinese.size(), 2u);
  EXPECT_EQ(chinese[0].label, "澜笺");
  EXPECT_EQ(chinese[0].note, "开箱即用，无需密钥");

  // The language changes with no new guard; the next call still picks it up because labels and
  // notes are read on each call to `presets()`.
  lang::set_ui_chinese(false);
  const auto english = ai::presets();
  ASSERT_EQ(english.size(), 2u);
  EXPECT_EQ(english[0].label, "Quillowind");
  EXPECT_EQ(english[0].note, "Included with Quillowind. No key, nothing to set up.");
  EXPECT_EQ(english[1].label, "Local Whisper");
  // The list built before the switch keeps its texts.
  EXPECT_EQ(chinese[1].label, "本地 Whisper");
}

TEST(Presets, FindComparesTheWholeIdExactly) {
  const auto list = ai::presets();
  ASSERT_EQ(list.size(), 2u);
  // `find_preset` returns a pointer into the list passed in, which stays valid only while that
  // list lives.
  EXPECT_EQ(ai::find_preset(list, ai::kBuiltInPresetId), &list[0]);
  EXPECT_EQ(ai::find_preset(list, "whisper-cpp"), &list[1]);
  // A string built at run time also matches, so ids are compared by content, not by address.
  EXPECT_EQ(ai::find_preset(list, std::string("whisper-") + "cpp"), &list[1]);
  for (const char* other : {"Quillowind", "QUILLOWIND", "quillowind ", "quillowin", "quillowindx",
                            "Whisper-cpp", "whisper", "openrouter", ""})
    EXPECT_EQ(ai::find_preset(list, other), nullptr) << other;
  EXPECT_EQ(ai::find_preset({}, "quillowind"), nullptr);
}

TEST(BuiltinBaseUrl, IsTheBuildConstantWithoutAnOverride) {
  // An unset variable and an empty one both count as no override.
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    fakes::ScopedEnv env(kVariable, value);
    EXPECT_EQ(ai::builtin_base_url(), kDefaultBaseUrl);
  }
}

TEST(BuiltinBaseUrl, AcceptsOnlyLoopbackHttpAddresses) {
  struct Case {
    const char* value;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:5555/v1", true},
      {"https://127.0.0.1/v1", true},
      {"http://localhost:8080/v1", true},
      {"HTTP://LocalHost:8080/v1", true},
      {"http://[::1]:9000/v1", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1?x=1", true},
      {"https://api.example.com/v1", false},
      {"http://127.0.0.2:5555/v1", false},
      {"http://127.1:5555/v1", false},
      {"http://0x7f000001/v1", false},
      {"http://[::2]/v1", false},
      {"http://[::1/v1", false},
      {"http://127.0.0.1.example.com/v1", false},
      {"http://localhost.example.com/v1", false},
      {"http://127.0.0.1@example.com/v1", false},
      {"http://user@127.0.0.1/v1", false},
      {"http://127.0.0.1:/v1", false},
      {"http://127.0.0.1:80a/v1", false},
      {"http://127.0.0.1:123456/v1", false},
      {"http://127.0.0.1 /v1", false},
      {"http://127.0.0.1\\@example.com/v1", false},
      {"ftp://127.0.0.1/v1", false},
      {"127.0.0.1:5555/v1", false},
      {"//127.0.0.1/v1", false},
      {"http:/127.0.0.1/v1", false},
  };
  for (const Case& c : cases) {
    fakes::ScopedEnv env(kVariable, c.value);
    // A refused value yields the default whole, never a partly trimmed form of what was set.
    EXPECT_EQ(ai::builtin_base_url(), c.accepted ? std::string_view(c.value) : kDefaultBaseUrl)
        << c.value;
  }
}

TEST(BuiltinBaseUrl, TheBuiltInPresetUsesTheOverride) {
  // Only the built-in preset takes the override; the local preset keeps its fixed address.
  fakes::ScopedEnv env(kVariable, "http://127.0.0.1:4321/v1");
  const auto list = ai::presets();
  EXPECT_EQ(ai::find_preset(list, ai::kBuiltInPresetId)->base_url, "http://127.0.0.1:4321/v1");
  EXPECT_EQ(ai::find_preset(list, "whisper-cpp")->base_url, "http://127.0.0.1:8477");
}

// The first view still reads the first address after the variable has changed and been read again,
// so a caller may hold the returned view across such changes.
TEST(BuiltinBaseUrl, AViewOutlivesAChangeOfTheVariable) {
  std::string_view first;
  {
    fakes::ScopedEnv env(kVariable, "http://localhost:1111/v1");
    first = ai::builtin_base_url();
  }
  fakes::ScopedEnv env(kVariable, "http://localhost:2222/v1");
  EXPECT_EQ(ai::builtin_base_url(), "http://localhost:2222/v1");
  EXPECT_EQ(first, "http://localhost:1111/v1");
}

}  // namespace
