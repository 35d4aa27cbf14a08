/*
 * Checks AppError and the table of service codes: every code has text in both languages, only
 * known groups of codes share a text, codes match exactly, and unknown codes fall back to a
 * message carrying the HTTP status. Each kind formats with or without a translated prefix, and
 * display() without an argument reads the interface language flag at the moment it is called.
 */
#include "error/error.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"
#include "lang/lang.hpp"

namespace {

// Restores the process-wide language flag so tests do not leak their language.
class ErrorDisplayTest : public ::testing::Test {
 private:
  fakes::ScopedUiLanguage language_;
};

TEST(ErrorServiceCodes, EveryCodeHasTextInBothLanguages) {
  // The count is fixed, so adding or removing a code must change this number as well as supply
  // both texts.
  EXPECT_EQ(std::size(error::kServiceCodes), 29u);
  for (auto code : error::kServiceCodes) {
    EXPECT_FALSE(error::service_code_text(code, false).empty()) << code;
    EXPECT_FALSE(error::service_code_text(code, true).empty()) << code;
  }
}

// Texts are inverted into text-to-codes per language; each text used by more than one code forms a
// group, and the groups must be exactly these three, so an accidental duplicate or a split group
// fails.
TEST(ErrorServiceCodes, OnlyTheGroupedCodesShareATextInEitherLanguage) {
  const std::set<std::set<std::string>> expected_groups = {
      {"sms_paused", "email_paused"},
      {"audio_missing", "audio_empty"},
      {"speech_unavailable", "upstream_unavailable"},
  };
  for (bool chinese : {false, true}) {
    std::map<std::string, std::set<std::string>> codes_by_text;
    for (auto code : error::kServiceCodes)
      codes_by_text[std::string(error::service_code_text(code, chinese))].emplace(code);
    std::set<std::set<std::string>> shared;
    for (const auto& [text, codes] : codes_by_text)
      if (codes.size() > 1) shared.insert(codes);
    EXPECT_EQ(shared, expected_groups) << (chinese ? "Chinese" : "English");
  }
}

TEST(ErrorServiceCodes, ExactTexts) {
  struct Case {
    std::string_view code, english, chinese;
  };
  const Case cases[] = {
      {"invalid_phone", "Enter an 11-digit mainland mobile number.", "请输入 11 位中国大陆手机号"},
      {"code_ip_limit",
       "Too many codes have been requested from this network. Try again in an hour.",
       "当前网络获取验证码过于频繁，请 1 小时后再试"},
      {"last_identity", "Add another way to sign in before removing this one.",
       "请先绑定其他登录方式，再解绑"},
      {"speech_busy", "The speech service is busy. Try again in a moment.",
       "语音服务繁忙，请稍后再试"},
      {"sign_in_required", "Sign in to use Quillowind's service.",
       "登录后即可使用澜笺的语音识别服务"},
      {"quota_exhausted",
       "You have used all your words for this month. Upgrade your plan to keep going.",
       "本月额度已用完，升级套餐即可继续使用"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error::service_code_text(c.code, false), c.english) << c.code;
    EXPECT_EQ(error::service_code_text(c.code, true), c.chinese) << c.code;
  }
}

// Lookup is exact: a different case, a trailing space or an empty code all give empty text.
TEST(ErrorServiceCodes, CodesAreComparedExactly) {
  EXPECT_TRUE(error::service_code_text("Speech_Busy", false).empty());
  EXPECT_TRUE(error::service_code_text("speech_busy ", false).empty());
  EXPECT_TRUE(error::service_code_text("", true).empty());
}

// Each code falls back to the generic message with the status 502 filled in, in both languages.
TEST(ErrorService, UnknownOrEmptyCodeShowsTheStatus) {
  for (std::string code : {"", "teapot", "Speech_Busy"}) {
    AppError e = AppError::service(code, 502);
    EXPECT_EQ(e.display(false),
              "Quillowind's service answered with an error (502). Try again in a moment.")
        << code;
    EXPECT_EQ(e.display(true), "服务出错（502），请稍后再试") << code;
  }
}

TEST(ErrorService, KnownCodeShowsItsOwnTextAndKeepsCodeAndStatus) {
  AppError e = AppError::service("speech_busy", 503);
  EXPECT_EQ(e.kind(), AppError::Kind::Service);
  EXPECT_EQ(e.code(), "speech_busy");
  EXPECT_EQ(e.status(), 503);
  EXPECT_EQ(e.display(false), "The speech service is busy. Try again in a moment.");
  EXPECT_EQ(e.display(true), "语音服务繁忙，请稍后再试");
}

// Message, provider, output and runtime payloads show unchanged in both languages; the others add
// a translated prefix to an untranslated payload, and not_found puts the name after the prefix in
// Chinese but before not found in English.
TEST(ErrorDisplay, EveryVariantInBothLanguages) {
  struct Case {
    AppError error;
    std::string english, chinese;
  };
  const std::vector<Case> cases = {
      {AppError::message("ready text"), "ready text", "ready text"},
      {AppError::provider("401 Unauthorized"), "401 Unauthorized", "401 Unauthorized"},
      {AppError::output("could not paste"), "could not paste", "could not paste"},
      {AppError::runtime("window not found"), "window not found", "window not found"},
      {AppError::db("disk I/O error"), "database error: disk I/O error",
       "数据库出错：disk I/O error"},
      {AppError::migrate("checksum mismatch"), "migration error: checksum mismatch",
       "数据库升级出错：checksum mismatch"},
      {AppError::http("timed out"), "network error: timed out", "网络出错：timed out"},
      {AppError::json("expected value"), "could not read or write JSON: expected value",
       "无法读写 JSON：expected value"},
      {AppError::audio("no input device"), "microphone: no input device",
       "麦克风：no input device"},
      {AppError::not_found("that take"), "that take not found", "找不到that take"},
      {AppError::not_found("这条记录"), "这条记录 not found", "找不到这条记录"},
      {AppError::no_speech(), "The provider returned no text — try speaking a little longer.",
       "没有识别到文字，请多说几秒再试"},
      {AppError::service("unauthorized", 401), "Your Quillowind session has ended. Sign in again.",
       "登录已过期，请重新登录"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(false), c.english) << c.error.debug_name();
    EXPECT_EQ(c.error.display(true), c.chinese) << c.error.debug_name();
  }
}

// source() answers the payload only for Db, Migrate, Http, Runtime and Json, and empty text for
// every other kind here; invalid_args reports the name Args.
TEST(ErrorDebug, NamesAndSources) {
  struct Case {
    AppError error;
    std::string_view name, source;
  };
  const std::vector<Case> cases = {
      {AppError::message("m"), "Message", ""},
      {AppError::service("x", 500), "Service", ""},
      {AppError::db("locked"), "Db", "locked"},
      {AppError::migrate("bad"), "Migrate", "bad"},
      {AppError::http("reset"), "Http", "reset"},
      {AppError::runtime("no window"), "Runtime", "no window"},
      {AppError::json("eof"), "Json", "eof"},
      {AppError::audio("a"), "Audio", ""},
      {AppError::provider("p"), "Provider", ""},
      {AppError::not_found("n"), "NotFound", ""},
      {AppError::no_speech(), "NoSpeech", ""},
      {AppError::output("o"), "Output", ""},
      {AppError::invalid_args("i"), "Args", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.debug_name(), c.name);
    EXPECT_EQ(c.error.source(), c.source) << c.name;
  }
}

// The flag is read at each call, so one error shows first in English, then in Chinese.
TEST_F(ErrorDisplayTest, FollowsTheFlagAtTheMomentOfFormatting) {
  AppError e = AppError::http("timed out");
  lang::set_ui_chinese(false);
  EXPECT_EQ(e.display(), "network error: timed out");
  lang::set_ui_chinese(true);
  EXPECT_EQ(e.display(), "网络出错：timed out");
}

// Only the prefix follows the flag; the payload stays in the language it was given in.
TEST_F(ErrorDisplayTest, PayloadKeepsItsLanguageWhileThePrefixFollowsTheFlag) {
  lang::set_ui_chinese(false);
  AppError e = AppError::audio("the device was unplugged");
  EXPECT_EQ(e.display(), "microphone: the device was unplugged");
  lang::set_ui_chinese(true);
  EXPECT_EQ(e.display(), "麦克风：the device was unplugged");
}

}  // namespace
