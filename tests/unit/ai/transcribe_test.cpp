#include "ai/transcribe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/captured_log.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/scratch.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Bytes a careless form writer would trip over: NUL, CR LF and a boundary-like line.
std::vector<std::uint8_t> sample_audio(bool opus) {
  std::string text = opus ? std::string("OggS\0\x02", 6) : std::string("RIFF\0\0\0\0WAVE", 12);
  text += "\r\n--abc\r\n\xff\x00\x80 end";
  return {text.begin(), text.end()};
}

db::Provider make_provider(std::string preset, std::string base_url, std::string key = "sk-test",
                           std::string model = "whisper-1") {
  db::Provider provider;
  provider.id = "p1";
  provider.preset = std::move(preset);
  provider.name = "Test";
  provider.base_url = std::move(base_url);
  provider.api_key = std::move(key);
  provider.model = std::move(model);
  return provider;
}

ai::TranscribeRequest make_request(db::Provider provider, bool opus = false) {
  ai::TranscribeRequest request;
  request.audio = {.opus = opus, .bytes = sample_audio(opus)};
  request.provider = std::move(provider);
  return request;
}

http::Client make_client(std::chrono::milliseconds timeout = 10s) {
  auto client = http::Client::create(
      {.user_agent = "quillowind-test", .connect_timeout = 5s, .timeout = timeout});
  if (!client) throw std::runtime_error(client.error().display(false));
  return std::move(*client);
}

class TranscribeTest : public ::testing::Test {
 protected:
  fakes::ScopedUiLanguage english_{false};
  fakes::FakeHttpServer server_;
  http::Client client_ = make_client();

  std::string base() const { return server_.base_url() + "/v1"; }

  Result<ai::Transcript> run(const ai::TranscribeRequest& request) {
    return ai::transcribe::transcribe(client_, request);
  }
};

// --- the address ---

TEST(EndpointUrl, AppendsThePathAndKeepsPlainHttpOnThisComputer) {
  fakes::ScopedUiLanguage english(false);
  struct Case {
    const char* base;
    const char* url;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/v1//", "http://127.0.0.1:8080/v1/audio/transcriptions"},
      {"https://api.example.com/v1/", "https://api.example.com/v1/audio/transcriptions"},
      {"https://api.example.com", "https://api.example.com/audio/transcriptions"},
      {"http://localhost:9000/v1", "http://localhost:9000/v1/audio/transcriptions"},
      {"HTTP://LocalHost:9000", "HTTP://LocalHost:9000/audio/transcriptions"},
      {"http://[::1]:9000/v1", "http://[::1]:9000/v1/audio/transcriptions"},
      {"http://127.200.3.4/v1", "http://127.200.3.4/v1/audio/transcriptions"},
      {"http://example.com/v1", nullptr},
      {"http://192.168.1.20:8000/v1", nullptr},
      {"http://127.0.0.1.example.com/v1", nullptr},
      {"http://127.0.0.1@example.com/v1", nullptr},
      {"http://127.0.0.1:80@example.com/v1", nullptr},
      {"http://localhost.example.com/v1", nullptr},
      {"http://[::2]/v1", nullptr},
      {"http://127.1/v1", nullptr},
      {"http://127.0.0.1\\@example.com/v1", nullptr},
      {"http:// 127.0.0.1/v1", nullptr},
      {"ftp://127.0.0.1/v1", nullptr},
      {"file:///etc/passwd", nullptr},
      {"127.0.0.1:8080/v1", nullptr},
      {"://127.0.0.1/v1", nullptr},
      {"http:///v1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = ai::transcribe::endpoint_url(c.base);
    if (c.url) {
      ASSERT_TRUE(url) << c.base << ": " << url.error().display(false);
      EXPECT_EQ(*url, c.url);
    } else {
      ASSERT_FALSE(url) << c.base << " was accepted as " << *url;
      EXPECT_EQ(url.error().kind(), AppError::Kind::Http) << c.base;
    }
  }
}

TEST(EndpointUrl, RefusalNamesTheHostButNoUserInfoOrQuery) {
  fakes::ScopedUiLanguage english(false);
  const auto url = ai::transcribe::endpoint_url("http://alice:s3cret@10.1.2.3:8000/v1?token=zz9");
  ASSERT_FALSE(url);
  const std::string text = url.error().display(false);
  EXPECT_THAT(text, HasSubstr("10.1.2.3"));
  EXPECT_THAT(text, HasSubstr("https://"));
  EXPECT_THAT(text, Not(HasSubstr("s3cret")));
  EXPECT_THAT(text, Not(HasSubstr("alice")));
  EXPECT_THAT(text, Not(HasSubstr("zz9")));
}

TEST_F(TranscribeTest, PlainHttpToAnotherHostFailsBeforeSending) {
  // A reserved documentation address: if the refusal were missing, the error would be a
  // connection failure instead of the advice to use https.
  auto request = make_request(make_provider("custom", "http://192.0.2.1:9/v1", "sk-never"));
  const auto result = run(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Http);
  EXPECT_THAT(result.error().display(false), HasSubstr("use https:// for 192.0.2.1"));
  EXPECT_THAT(result.error().display(false), Not(HasSubstr("sk-never")));
}

// --- what is sent ---

TEST_F(TranscribeTest, UrlWithDoubleSlashGetsOneSlashBeforeThePath) {
  server_.reply({.body = R"({"text":"hi"})"});
  ASSERT_TRUE(run(make_request(make_provider("custom", base() + "//"))));
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/audio/transcriptions");
}

TEST_F(TranscribeTest, BearerHeaderAlsoForAnEmptyKey) {
  server_.reply({.body = R"({"text":"hi"})"});
  for (const std::string key : {"sk-abc", ""}) {
    ASSERT_TRUE(run(make_request(make_provider("custom", base(), key))));
    const auto authorization = server_.last().header("Authorization");
    ASSERT_TRUE(authorization.has_value()) << "key '" << key << "'";
    // The server trims the header's trailing blank, so "Bearer " arrives as "Bearer".
    EXPECT_EQ(*authorization, key.empty() ? "Bearer" : "Bearer " + key);
  }
}

struct FormCase {
  const char* name;
  const char* preset;
  bool opus;
  bool polish;
  bool layout;
  const char* filename;
  const char* type;
  bool switches_sent;
};

class MultipartTest : public TranscribeTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(MultipartTest, ServerParsesTheFormWithTheRightFields) {
  const FormCase& c = GetParam();
  server_.reply({.body = R"({"text":"ok"})"});
  auto request = make_request(make_provider(c.preset, base()), c.opus);
  request.polish = c.polish;
  request.layout = c.layout;
  ASSERT_TRUE(run(request));

  const auto seen = server_.last();
  const std::string content_type = seen.header("Content-Type").value_or("");
  EXPECT_THAT(content_type,
              MatchesRegex("multipart/form-data; boundary=[0-9a-f]{16}(-[0-9a-f]{16}){3}"));
  EXPECT_FALSE(seen.header("Expect").has_value());
  // The form goes out in pieces around the audio: as long as the one form, whose parts the
  // server read back below.
  const std::string boundary = content_type.substr(content_type.find('=') + 1);
  const std::string form = ai::transcribe::multipart_body(request, boundary);
  EXPECT_EQ(seen.header("Content-Length"), std::to_string(form.size()));
  ASSERT_TRUE(seen.form.contains("file"));
  const auto& file = seen.form.at("file");
  EXPECT_EQ(file.filename, c.filename);
  EXPECT_EQ(file.content_type, c.type);
  EXPECT_EQ(file.content, std::string(request.audio.bytes.begin(), request.audio.bytes.end()));
  ASSERT_TRUE(seen.form.contains("model"));
  EXPECT_EQ(seen.form.at("model").content, "whisper-1");
  ASSERT_TRUE(seen.form.contains("response_format"));
  EXPECT_EQ(seen.form.at("response_format").content, "json");
  EXPECT_FALSE(seen.form.contains("language"));
  EXPECT_FALSE(seen.form.contains("prompt"));
  if (c.switches_sent) {
    ASSERT_TRUE(seen.form.contains("polish") && seen.form.contains("layout"));
    EXPECT_EQ(seen.form.at("polish").content, c.polish ? "true" : "false");
    EXPECT_EQ(seen.form.at("layout").content, c.layout ? "true" : "false");
    EXPECT_EQ(seen.form.size(), 5u);
  } else {
    EXPECT_FALSE(seen.form.contains("polish"));
    EXPECT_FALSE(seen.form.contains("layout"));
    EXPECT_EQ(seen.form.size(), 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Presets, MultipartTest,
    ::testing::Values(
        FormCase{"BuiltInOpus", "quillowind", true, true, false, "speech.ogg", "audio/ogg", true},
        FormCase{"BuiltInWav", "quillowind", false, false, true, "speech.wav", "audio/wav", true},
        FormCase{"LocalWhisper", "custom", false, true, true, "speech.wav", "audio/wav", false},
        FormCase{"OtherPresetOpus", "groq", true, true, true, "speech.ogg", "audio/ogg", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranscribeTest, LanguageAndPromptArriveAsFields) {
  server_.reply({.body = R"({"text":"ok"})"});
  auto request = make_request(make_provider("custom", base()));
  request.language = "zh";
  request.prompt = "名字：小明";
  ASSERT_TRUE(run(request));
  const auto form = server_.last().form;
  ASSERT_TRUE(form.contains("language") && form.contains("prompt"));
  EXPECT_EQ(form.at("language").content, "zh");
  EXPECT_EQ(form.at("prompt").content, "名字：小明");
}

TEST(MultipartBody, PartsInTheirOrderAndClosedByTheBoundary) {
  auto request = make_request(make_provider("quillowind", "https://x/v1"), true);
  request.language = "en";
  request.prompt = "p";
  const std::string boundary = "b0";
  const std::string body = ai::transcribe::multipart_body(request, boundary);
  std::vector<std::size_t> positions;
  for (const char* name :
       {"file", "model", "response_format", "language", "prompt", "polish", "layout"}) {
    const auto at = body.find(std::string("name=\"") + name + "\"");
    ASSERT_NE(at, std::string::npos) << name;
    positions.push_back(at);
  }
  EXPECT_TRUE(std::ranges::is_sorted(positions));
  EXPECT_TRUE(
      body.starts_with("--b0\r\nContent-Disposition: form-data; name=\"file\"; "
                       "filename=\"speech.ogg\"\r\nContent-Type: audio/ogg\r\n\r\n"));
  EXPECT_TRUE(body.ends_with("\r\n--b0--\r\n"));
}

TEST(Boundary, FourHexNumbersAndFreshEachTime) {
  const std::string first = ai::transcribe::make_boundary();
  EXPECT_THAT(first, MatchesRegex("[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}"));
  EXPECT_NE(first, ai::transcribe::make_boundary());
}

TEST_F(TranscribeTest, JsonKindGetsSortedJsonEvenForWav) {
  server_.reply({.body = R"({"text":"hello"})"});
  auto request = make_request(make_provider("openrouter", base(), "sk-or", "openai/whisper"));
  request.audio.bytes = {'f', 'o', 'o', 'b', 'a'};
  request.polish = true;
  request.layout = true;
  request.prompt = "never sent in JSON";
  ASSERT_TRUE(run(request));
  const auto seen = server_.last();
  EXPECT_EQ(seen.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(seen.body,
            R"({"input_audio":{"data":"Zm9vYmE=","format":"wav"},"model":"openai/whisper",)"
            R"("response_format":"json"})");
  EXPECT_EQ(seen.header("Authorization").value_or(""), "Bearer sk-or");
}

TEST(JsonBody, LanguageInItsPlaceAndBase64PerRfc4648) {
  struct Case {
    std::string bytes, base64;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) {
    auto request = make_request(make_provider("openrouter", "https://x/v1", "k", "m"), true);
    request.audio.bytes.assign(c.bytes.begin(), c.bytes.end());
    request.language = "de";
    EXPECT_EQ(ai::transcribe::json_body(request),
              R"({"input_audio":{"data":")" + c.base64 +
                  R"(","format":"ogg"},"language":"de","model":"m","response_format":"json"})");
  }
}

// --- what comes back ---

struct ReplyCase {
  const char* name;
  const char* preset;
  int status;
  std::string body;
  // Either a transcript...
  std::optional<ai::Transcript> transcript;
  // ...or an error of this kind with this display text (English).
  AppError::Kind kind = AppError::Kind::Provider;
  std::string text;
};

class ReplyTest : public TranscribeTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, MapsTheReply) {
  const ReplyCase& c = GetParam();
  server_.reply({.status = c.status, .body = c.body, .content_type = "text/plain"});
  const auto result = run(make_request(make_provider(c.preset, base())));
  if (c.transcript) {
    ASSERT_TRUE(result) << result.error().display(false);
    EXPECT_EQ(*result, *c.transcript);
  } else {
    ASSERT_FALSE(result) << "got " << result->output;
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().display(false), c.text);
  }
}

const std::string kNoText = "The provider's response had no `text` field.";
const std::string kNoSpeech = "The provider returned no text — try speaking a little longer.";
const std::string kNotJson = "The provider returned something that is not JSON: ";

INSTANTIATE_TEST_SUITE_P(
    Success, ReplyTest,
    ::testing::Values(
        ReplyCase{"Trimmed", "custom", 200, R"({"text":"  hello \n"})",
                  ai::Transcript{"hello", "hello"}},
        ReplyCase{"WhiteSpaceText",
                  "custom",
                  200,
                  R"({"text":"  "})",
                  {},
                  AppError::Kind::NoSpeech,
                  kNoSpeech},
        ReplyCase{"EmptyOutputWithTranscript", "custom", 200, R"({"text":"","transcript":"hi"})",
                  ai::Transcript{"hi", ""}},
        ReplyCase{"TranscriptNotAString", "custom", 200, R"({"text":" out ","transcript":5})",
                  ai::Transcript{"out", "out"}},
        ReplyCase{"JsonKindIgnoresTranscript",
                  "openrouter",
                  200,
                  R"({"text":"","transcript":"hi"})",
                  {},
                  AppError::Kind::NoSpeech,
                  kNoSpeech},
        ReplyCase{
            "NumericText", "custom", 201, R"({"text":5})", {}, AppError::Kind::Provider, kNoText},
        ReplyCase{
            "NotAnObject", "custom", 200, R"(["text"])", {}, AppError::Kind::Provider, kNoText},
        ReplyCase{"NotJson",
                  "custom",
                  200,
                  "  <html>oops",
                  {},
                  AppError::Kind::Provider,
                  kNotJson + "  <html>oops"},
        ReplyCase{"NotUtf8",
                  "custom",
                  200,
                  "bad \xff\xfe!",
                  {},
                  AppError::Kind::Provider,
                  kNotJson + "bad " + kFffd + kFffd + "!"},
        // Read as text first, bad bytes replaced, so a stray byte does not hide good JSON.
        ReplyCase{"TextNotUtf8", "custom", 200, "{\"text\":\" caf\xe9 au lait\"}",
                  ai::Transcript{"caf" + kFffd + " au lait", "caf" + kFffd + " au lait"}},
        ReplyCase{"NotJsonCutAt200Chars",
                  "custom",
                  200,
                  repeat("语", 250),
                  {},
                  AppError::Kind::Provider,
                  kNotJson + repeat("语", 200) + "…"},
        // Controls go, line breaks and tabs stay, before the text is trimmed: NULs around
        // the words leave no blank text behind that looks like speech.
        ReplyCase{
            "ControlsDropped", "custom", 200,
            R"({"text":"\u0000 one\u0007\ttwo\r\nthree\u001b[2J\u0085\u009b four \u0000","transcript":"\u0000\u0001hi\u007f"})",
            ai::Transcript{"hi", "one\ttwo\r\nthree[2J four"}},
        ReplyCase{"OnlyControls",
                  "custom",
                  200,
                  R"({"text":"\u0000\u0000\u0001\u0002"})",
                  {},
                  AppError::Kind::NoSpeech,
                  kNoSpeech},
        ReplyCase{"NotJsonWithoutControls",
                  "custom",
                  200,
                  std::string("<h1>\0oops\x1b[0m</h1>\n", 19),
                  {},
                  AppError::Kind::Provider,
                  kNotJson + "<h1>oops[0m</h1>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ErrorStatus, ReplyTest,
    ::testing::Values(
        ReplyCase{"Unauthorized",
                  "custom",
                  401,
                  R"({"error":{"message":"bad key","detail":"x"}})",
                  {},
                  AppError::Kind::Provider,
                  "The API key was rejected (401 Unauthorized): bad key"},
        ReplyCase{"UnauthorizedNoDetail",
                  "custom",
                  401,
                  "",
                  {},
                  AppError::Kind::Provider,
                  "The API key was rejected (401 Unauthorized): no details returned"},
        ReplyCase{"ForbiddenErrorDetail",
                  "custom",
                  403,
                  R"({"error":{"detail":"d"},"message":"m"})",
                  {},
                  AppError::Kind::Provider,
                  "The API key was rejected (403 Forbidden): d"},
        ReplyCase{"NotFound",
                  "custom",
                  404,
                  R"({"message":"no route"})",
                  {},
                  AppError::Kind::Provider,
                  "The endpoint was not found (404 Not Found). Check the base URL: no route"},
        ReplyCase{
            "NotFoundNoDetail",
            "custom",
            404,
            " \n ",
            {},
            AppError::Kind::Provider,
            "The endpoint was not found (404 Not Found). Check the base URL: no details returned"},
        ReplyCase{"Teapot",
                  "custom",
                  418,
                  R"({"detail":"short and stout"})",
                  {},
                  AppError::Kind::Provider,
                  "The provider rejected the request (418 I'm a teapot): short and stout"},
        ReplyCase{"RateLimited",
                  "custom",
                  429,
                  R"({"err_msg":"slow down"})",
                  {},
                  AppError::Kind::Provider,
                  "Rate limited by the provider (429 Too Many Requests): slow down"},
        ReplyCase{"RateLimitedNoDetail",
                  "custom",
                  429,
                  "",
                  {},
                  AppError::Kind::Provider,
                  "Rate limited by the provider (429 Too Many Requests): no details returned"},
        ReplyCase{
            "UnknownStatus",
            "custom",
            499,
            "  closed by client \n",
            {},
            AppError::Kind::Provider,
            "The provider rejected the request (499 <unknown status code>): closed by client"},
        ReplyCase{"ServerError",
                  "custom",
                  500,
                  R"({"message":"boom"})",
                  {},
                  AppError::Kind::Provider,
                  "The provider is having trouble (500 Internal Server Error): boom"},
        ReplyCase{"BadGatewayEmpty",
                  "custom",
                  502,
                  "",
                  {},
                  AppError::Kind::Provider,
                  "The provider is having trouble (502 Bad Gateway): no details returned"},
        ReplyCase{"ErrorIsAString",
                  "custom",
                  400,
                  R"({"error":"quota"})",
                  {},
                  AppError::Kind::Provider,
                  R"(The provider rejected the request (400 Bad Request): {"error":"quota"})"},
        ReplyCase{"ErrorIsAStringThenMessage",
                  "custom",
                  400,
                  R"({"error":"quota","detail":"d2"})",
                  {},
                  AppError::Kind::Provider,
                  "The provider rejected the request (400 Bad Request): d2"},
        ReplyCase{"NonStringCandidatesSkipped",
                  "custom",
                  400,
                  R"({"error":{"message":5},"message":null,"detail":"d3"})",
                  {},
                  AppError::Kind::Provider,
                  "The provider rejected the request (400 Bad Request): d3"},
        ReplyCase{"DetailNotUtf8",
                  "custom",
                  500,
                  "\xff"
                  "bad",
                  {},
                  AppError::Kind::Provider,
                  "The provider is having trouble (500 Internal Server Error): " + kFffd + "bad"},
        ReplyCase{"DetailInJsonNotUtf8",
                  "custom",
                  400,
                  "{\"message\":\"bad \xff key\"}",
                  {},
                  AppError::Kind::Provider,
                  "The provider rejected the request (400 Bad Request): bad " + kFffd + " key"},
        ReplyCase{
            "DetailCutAt300Chars",
            "custom",
            503,
            " \n" + repeat("é", 350) + " ",
            {},
            AppError::Kind::Provider,
            "The provider is having trouble (503 Service Unavailable): " + repeat("é", 300) + "…"},
        // A detail found in the JSON is cut the same way, wherever it was found.
        ReplyCase{"ErrorMessageCutAt300Chars",
                  "custom",
                  401,
                  R"({"error":{"message":")" + repeat("x", 1'000'000) + R"("}})",
                  {},
                  AppError::Kind::Provider,
                  "The API key was rejected (401 Unauthorized): " + repeat("x", 300) + "…"},
        ReplyCase{"ErrorDetailCutAt300Chars",
                  "custom",
                  403,
                  R"({"error":{"detail":")" + repeat("語", 301) + R"("}})",
                  {},
                  AppError::Kind::Provider,
                  "The API key was rejected (403 Forbidden): " + repeat("語", 300) + "…"},
        ReplyCase{
            "ErrMsgCutAt300Chars",
            "custom",
            429,
            R"({"err_msg":")" + repeat("ab", 200) + R"("})",
            {},
            AppError::Kind::Provider,
            "Rate limited by the provider (429 Too Many Requests): " + repeat("ab", 150) + "…"},
        // Exactly as long as the cut: nothing left out, nothing said.
        ReplyCase{
            "DetailOf300CharsWhole",
            "custom",
            500,
            R"({"message":")" + repeat("z", 300) + R"("})",
            {},
            AppError::Kind::Provider,
            "The provider is having trouble (500 Internal Server Error): " + repeat("z", 300)},
        ReplyCase{"DetailWithoutControls",
                  "custom",
                  400,
                  R"({"error":{"message":"bad\u0000 key\u001b]0;owned\u0007\u009b\tnow"}})",
                  {},
                  AppError::Kind::Provider,
                  "The provider rejected the request (400 Bad Request): bad key]0;owned\tnow"},
        ReplyCase{"BodyDetailWithoutControls",
                  "custom",
                  502,
                  std::string("\0gateway\0 down\x07", 15),
                  {},
                  AppError::Kind::Provider,
                  "The provider is having trouble (502 Bad Gateway): gateway down"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranscribeTest, BuiltInServiceErrorIsAServiceError) {
  server_.reply({.status = 402, .body = R"({"error":{"code":"quota_exhausted","message":"m"}})"});
  fakes::CapturedLog log("quillowind_lib::service");
  const auto result = run(make_request(make_provider("quillowind", base()), true));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Service);
  EXPECT_EQ(result.error().code(), "quota_exhausted");
  EXPECT_EQ(result.error().status(), 402);
  EXPECT_THAT(log.messages(),
              ::testing::ElementsAre("quillowind service 402 Payment Required: quota_exhausted m"));
}

TEST_F(TranscribeTest, BuiltInServiceUnreadableErrorHasAnEmptyCode) {
  server_.reply({.status = 401, .body = R"({"error":{"message":"detail"}})"});
  const auto result = run(make_request(make_provider("quillowind", base()), true));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Service);
  EXPECT_EQ(result.error().code(), "");
  EXPECT_EQ(result.error().status(), 401);
}

TEST_F(TranscribeTest, TextsFollowTheUiLanguage) {
  fakes::ScopedUiLanguage chinese(true);
  server_.reply({.status = 401, .body = R"({"message":"密钥无效"})"});
  auto result = run(make_request(make_provider("custom", base())));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(true), "API 密钥被拒绝（401 Unauthorized）：密钥无效");

  server_.reply({.status = 200, .body = repeat("语", 201)});
  result = run(make_request(make_provider("custom", base())));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(true), "服务返回的不是 JSON：" + repeat("语", 200) + "…");

  server_.reply({.status = 200, .body = R"({"text":null})"});
  result = run(make_request(make_provider("custom", base())));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(true), "服务返回的内容里没有 `text` 字段。");

  // The stand-in for a missing detail is the one text that stays in English.
  server_.reply({.status = 502, .body = " "});
  result = run(make_request(make_provider("custom", base())));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(true),
            "服务暂时出了问题（502 Bad Gateway）：no details returned");
}

TEST_F(TranscribeTest, AnAnswerThatQuotesTheKeyOrTheAddressSecretsShowsNeither) {
  const std::string base_with_secrets =
      "http://alice:pw-xyz@127.0.0.1:" + std::to_string(server_.port()) + "/v1?token=tok-123";
  struct Case {
    fakes::ScriptedReply reply;
    std::string shown;
  };
  const Case cases[] = {
      {{.status = 401,
        .body =
            R"j({"error":{"message":"Incorrect API key provided: sk-secret-9 (token=tok-123)"}})j"},
       "The API key was rejected (401 Unauthorized): Incorrect API key provided: *** (***)"},
      {{.status = 400, .body = "bad credentials alice:pw-xyz for key sk-secret-9"},
       "The provider rejected the request (400 Bad Request): bad credentials *** for key "
       "***"},
      {{.status = 200, .body = "<html>sk-secret-9</html>"},
       "The provider returned something that is not JSON: <html>***</html>"},
  };
  for (const auto& c : cases) {
    server_.reply(c.reply);
    const auto result =
        run(make_request(make_provider("custom", base_with_secrets, "sk-secret-9")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Provider);
    EXPECT_EQ(result.error().display(false), c.shown);
  }
}

// A key the user chose may be one letter or a common word (a local server that asks for none
// takes anything): it is looked for only in what the peer said, and there only as a whole run
// while it is short. A key long enough to be a real secret is masked wherever it stands, also
// glued to the peer's words.
TEST_F(TranscribeTest, AShortKeyIsMaskedAsAWholeRunALongOneAlsoWhereItIsGlued) {
  const std::string long_key = "sk-" + repeat("a1B2", 9) + "z";
  ASSERT_EQ(long_key.size(), 40u);
  // Either side of the length from which a key counts as a secret.
  const std::string key16 = "pass-word-123456";
  const std::string key15 = "pass-word-12345";
  ASSERT_EQ(key16.size(), 16u);
  ASSERT_EQ(key15.size(), 15u);
  struct Case {
    std::string key;
    fakes::ScriptedReply reply;
    std::string shown;
  };
  const Case cases[] = {
      {"e",
       {.status = 400, .body = R"j({"message":"key e refused (e)"})j"},
       "The provider rejected the request (400 Bad Request): key *** refused (***)"},
      {"e",
       {.status = 503, .body = "Service Unavailable, retry later"},
       "The provider is having trouble (503 Service Unavailable): Service Unavailable, retry "
       "later"},
      {"e", {.status = 200, .body = "<p>e</p> "}, kNotJson + "<p>***</p> "},
      {"e", {.status = 200, .body = R"({"text":null})"}, kNoText},
      {"no",
       {.status = 404, .body = R"({"detail":"no model named none; key=no"})"},
       "The endpoint was not found (404 Not Found). Check the base URL: *** model named none; "
       "key=***"},
      {"no",
       {.status = 429, .body = ""},
       "Rate limited by the provider (429 Too Many Requests): no details returned"},
      {"x",
       {.status = 401, .body = R"({"error":{"message":"x is not valid for max_tokens"}})"},
       "The API key was rejected (401 Unauthorized): *** is not valid for max_tokens"},
      {long_key,
       {.status = 401,
        .body = R"({"error":{"message":"Incorrect API key provided: )" + long_key + R"(."}})"},
       "The API key was rejected (401 Unauthorized): Incorrect API key provided: ***."},
      {long_key,
       {.status = 500, .body = "Authorization: Bearer " + long_key + "\n\n" + long_key},
       "The provider is having trouble (500 Internal Server Error): Authorization: Bearer "
       "***\n\n***"},
      // Glued to the words around it, in each place a detail comes from.
      {long_key,
       {.status = 401, .body = R"({"error":{"message":"glued=xx)" + long_key + R"(yy"}})"},
       "The API key was rejected (401 Unauthorized): glued=xx***yy"},
      {long_key,
       {.status = 403, .body = R"({"error":{"detail":"key_)" + long_key + R"(_denied"}})"},
       "The API key was rejected (403 Forbidden): key_***_denied"},
      {long_key,
       {.status = 400, .body = R"({"err_msg":"Bearer)" + long_key + R"(x"})"},
       "The provider rejected the request (400 Bad Request): Bearer***x"},
      {long_key,
       {.status = 502, .body = "<h1>auth" + long_key + "</h1>"},
       "The provider is having trouble (502 Bad Gateway): <h1>auth***</h1>"},
      {long_key, {.status = 200, .body = "<p>x" + long_key + "y</p>"}, kNotJson + "<p>x***y</p>"},
      {key16,
       {.status = 401, .body = R"({"message":"glued=xx)" + key16 + R"(yy"})"},
       "The API key was rejected (401 Unauthorized): glued=xx***yy"},
      // One character shorter, the key may be a word of the peer's: glued, it stays.
      {key15,
       {.status = 401, .body = R"({"message":"glued=xx)" + key15 + R"(yy or )" + key15 + R"("})"},
       "The API key was rejected (401 Unauthorized): glued=xx" + key15 + "yy or ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key " + c.key + ", body " + c.reply.body);
    server_.reply(c.reply);
    const auto result = run(make_request(make_provider("custom", base(), c.key)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Provider);
    EXPECT_EQ(result.error().display(false), c.shown);
  }
  // The address's user info and query are the user's secrets too, by the same rule.
  const std::string long_query = "token=" + repeat("q7", 8);
  server_.reply(
      {.status = 401, .body = R"({"message":"glued=xx)" + long_query + R"(yy; xxalice:pwyy"})"});
  const auto result = run(make_request(make_provider(
      "custom",
      "http://alice:pw@127.0.0.1:" + std::to_string(server_.port()) + "/v1?" + long_query)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(false),
            "The API key was rejected (401 Unauthorized): glued=xx***yy; xxalice:pwyy");
}

// The detail is masked before it is cut, so that a secret straddling the cut leaves no piece of
// itself behind, in a detail found in the JSON as in a body that is not.
TEST_F(TranscribeTest, ALongDetailIsCutAfterMasking) {
  const std::string key = "sk-" + repeat("k9", 11);
  const std::string straddling = repeat("x", 290) + key + repeat("x", 100'000);
  const std::string shown = "The API key was rejected (401 Unauthorized): " + repeat("x", 290) +
                            "***" + repeat("x", 7) + "…";
  for (const std::string& body : {R"({"error":{"message":")" + straddling + R"("}})",
                                  R"({"detail":")" + straddling + R"("})", straddling}) {
    SCOPED_TRACE(body.substr(0, 40));
    server_.reply({.status = 401, .body = body});
    const auto result = run(make_request(make_provider("custom", base(), key)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(false), shown);
  }
}

// The password of the address's user info and each query value that is a secret (named as a
// credential, or long) are secrets of their own, by the rule of keys: a server may echo one
// alone, without the rest of the address around it.
TEST_F(TranscribeTest, ThePasswordAndEachQueryValueAreMaskedAlone) {
  const std::string password = "pw-" + repeat("p4", 9) + "z";
  const std::string value = "qv-" + repeat("q7", 9) + "z";
  ASSERT_EQ(password.size(), 22u);
  const std::string base_with_secrets = "http://alice:" + password +
                                        "@127.0.0.1:" + std::to_string(server_.port()) +
                                        "/v1?key=" + value + "&sig=s-1&flag";
  struct Case {
    std::string detail;
    std::string shown;
  };
  const Case cases[] = {
      {"bad password " + password, "bad password ***"},
      {"key " + value + " expired", "key *** expired"},
      // Long ones also where they are glued to the server's words.
      {"pw=xx" + password + "yy; key_" + value + "_x", "pw=xx***yy; key_***_x"},
      // A short value only where it stands alone.
      {"sig s-1 refused, sigs-1x kept", "sig *** refused, sigs-1x kept"},
      // A bare item this short names a setting, not a secret.
      {"flag", "flag"},
      {"alice:" + password + " key=" + value + "&sig=s-1&flag", "*** ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    server_.reply({.status = 401, .body = R"({"message":")" + c.detail + R"("})"});
    const auto result = run(make_request(make_provider("custom", base_with_secrets)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(false),
              "The API key was rejected (401 Unauthorized): " + c.shown);
  }
}

// Which parts of a provider's settings are secrets, and in which spellings a peer may echo them:
// as written in the address, percent-decoded (as the server read them), or percent-encoded again
// (upper- or lower-case hex, a space as "+", a query's "+" read as a space). Values that are no
// secret, and one-character secrets, must not garble the peer's ordinary words and numbers.
struct EchoCase {
  const char* name;
  std::string base_url;
  std::string key;
  std::string echo;   // what the peer says, a plain-text body
  std::string shown;  // the detail the user reads
};

class EchoedSecretTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoedSecretTest, MasksEverySpellingOfASecretAndNothingElse) {
  const EchoCase& c = GetParam();
  fakes::ScopedUiLanguage english(false);
  const auto result = ai::transcribe::read_reply({.status = 400, .body = c.echo},
                                                 make_provider("custom", c.base_url, c.key));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(false),
            "The provider rejected the request (400 Bad Request): " + c.shown);
}

const std::string kAtPassword = "https://alice:s3cr%40t-password-0123@h.example/v1";
const std::string kSlashPassword = "https://alice:p%2Fss%3Aw0rd-2024@h.example/v1";
const std::string kPlusToken = "https://h.example/v1?token=k+y/val=ue~0123456789";
const std::string kUmlautPassword = "https://bob:p%C3%A4ss-w%C3%B6rt@h.example/v1";

INSTANTIATE_TEST_SUITE_P(
    Echoes, EchoedSecretTest,
    ::testing::Values(
        EchoCase{"PasswordAsWritten", kAtPassword, "sk-test", "denied: s3cr%40t-password-0123",
                 "denied: ***"},
        EchoCase{"PasswordDecoded", kAtPassword, "sk-test", "denied: s3cr@t-password-0123",
                 "denied: ***"},
        EchoCase{"UserInfoDecoded", kAtPassword, "sk-test",
                 "no user alice:s3cr@t-password-0123 here", "no user *** here"},
        EchoCase{"ShortPasswordDecoded", kSlashPassword, "sk-test",
                 "password p/ss:w0rd-2024 is wrong", "password *** is wrong"},
        EchoCase{"ShortPasswordLowerHex", kSlashPassword, "sk-test",
                 "password p%2fss%3aw0rd-2024 is wrong", "password *** is wrong"},
        EchoCase{"QueryValueDecoded", "https://h.example/v1?x=QS%2Fsecret-value-012345", "sk-test",
                 "value QS/secret-value-012345 refused", "value *** refused"},
        EchoCase{"QueryValueEncodedUpperHex", kPlusToken, "sk-test",
                 "token k%2By%2Fval%3Due~0123456789 expired", "token *** expired"},
        EchoCase{"QueryValueEncodedLowerHex", kPlusToken, "sk-test",
                 "token k%2by%2fval%3due%7e0123456789 expired", "token *** expired"},
        EchoCase{"QueryPlusReadAsASpace", kPlusToken, "sk-test",
                 "token k y/val=ue~0123456789 expired", "token *** expired"},
        EchoCase{"SpaceEchoedAsPlus", "https://h.example/v1?secret=two%20words%20here", "sk-test",
                 "secret two+words+here; secret two words here", "secret ***; secret ***"},
        EchoCase{"NonAsciiPasswordDecoded", kUmlautPassword, "sk-test", "bad password päss-wört",
                 "bad password ***"},
        EchoCase{"NonAsciiPasswordLowerHex", kUmlautPassword, "sk-test",
                 "bad password p%c3%a4ss-w%c3%b6rt", "bad password ***"},
        EchoCase{"NonAsciiPasswordWrittenRawEchoedEncoded", "https://bob:päss-wört@h.example/v1",
                 "sk-test", "bad password p%C3%A4ss-w%C3%B6rt", "bad password ***"},
        EchoCase{"KeyEchoedEncoded", "https://h.example/v1", "sk+abc/def=0123456789",
                 "key sk%2Babc%2Fdef%3D0123456789", "key ***"},
        // A short value of an ordinary parameter is no secret: its digits stay in the text.
        EchoCase{"ShortPlainQueryValue", "https://h.example/v1?v=1", "sk-test",
                 "Expected 1 file, got 2", "Expected 1 file, got 2"},
        EchoCase{"SevenCharacterPlainQueryValue", "https://h.example/v1?lang=english", "sk-test",
                 "english is not supported", "english is not supported"},
        EchoCase{"EightCharacterPlainQueryValue", "https://h.example/v1?d=Zx81Qq07", "sk-test",
                 "deployment Zx81Qq07 missing", "deployment *** missing"},
        // Named as a credential, a value is a secret however short, but only where it stands
        // alone: the same characters inside a longer word or number stay.
        EchoCase{"ShortCredentialNamedValue", "https://h.example/v1?Api_Key=ab", "sk-test",
                 "key ab refused, abc kept", "key *** refused, abc kept"},
        EchoCase{"OneDigitToken", "https://h.example/v1?TOKEN=7", "sk-test",
                 "token 7 is bad; 17 and 7x stay", "token *** is bad; 17 and 7x stay"},
        // A one-character punctuation password: not where the peer's sentences use it, only
        // where it stands alone or in the address echoed back.
        EchoCase{"DotPasswordInSentences", "https://alice:.@h.example/v1", "sk-test",
                 "Bad request. Try again... 1.5 s", "Bad request. Try again... 1.5 s"},
        EchoCase{"DotPasswordStandingAlone", "https://alice:.@h.example/v1", "sk-test",
                 "password . refused", "password *** refused"},
        EchoCase{"DotPasswordInTheAddress", "https://alice:.@h.example/v1", "sk-test",
                 "https://alice:.@h.example/v1 refused", "https://***@h.example/v1 refused"},
        EchoCase{"OneLetterKey", "https://h.example/v1", "e",
                 "key e refused (e), Service Unavailable",
                 "key *** refused (***), Service Unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

// A query value holding "%" is kept decoded; a server that echoes the address as it was sent
// spells it "%25", under whatever name the credential goes by, in plain text, in an HTML page
// ("&amp;") and in JSON ("\/").
TEST(EchoedSecret, APercentOfAValueIsMaskedAsTheAddressSpellsIt) {
  fakes::ScopedUiLanguage english(false);
  for (const std::string name : {"api_key", "apiKey", "key", "token", "access_token", "X-Api-Key",
                                 "sig", "password", "client_secret"}) {
    SCOPED_TRACE(name);
    const db::Provider provider =
        make_provider("custom", "https://h.example/v1?" + name + "=Tk%25n-9f3a&model=x");
    struct Case {
      std::string body;
      std::string shown;
    };
    const Case cases[] = {
        {"Cannot POST /v1?" + name + "=Tk%25n-9f3a", "Cannot POST /v1?" + name + "=***"},
        {"value Tk%n-9f3a refused", "value *** refused"},
        {"<pre>Cannot POST /v1?" + name + "=Tk%25n-9f3a&amp;model=x</pre>",
         "<pre>Cannot POST /v1?***</pre>"},
        {R"({"error":"Cannot POST \/v1?)" + name + R"(=Tk%25n-9f3a"})",
         R"({"error":"Cannot POST /v1?)" + name + R"(=***"})"},
    };
    for (const auto& c : cases) {
      const auto result = ai::transcribe::read_reply({.status = 404, .body = c.body}, provider);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(false),
                "The endpoint was not found (404 Not Found). Check the base URL: " + c.shown);
    }
  }
}

// A JSON answer whose words are not where a detail is looked for is shown as the server meant
// it, its strings' escapes read: a secret written "\u00e4" or "ab\/cd" is then found as the
// character it spells, and the user reads "pläin", not "pl\u00e4in".
TEST(EchoedSecret, AJsonAnswerWithoutADetailIsShownDecodedAndMasked) {
  fakes::ScopedUiLanguage english(false);
  const db::Provider provider =
      make_provider("custom", "https://bob:ab%2Fcd@h.example/v1?key=pl%C3%A4in");
  struct Case {
    std::string body;
    std::string shown;
  };
  const Case cases[] = {
      {R"({"error":"bad value pl\u00e4in"})", R"({"error":"bad value ***"})"},
      {R"({"error": "bad value pl\u00E4in", "user": "bob:ab\/cd"})",
       R"({"error": "bad value ***", "user": "***"})"},
      {R"({"error":["password ab\/cd", "r\u00e9sum\u00e9 \ud83d\ude00"]})",
       "{\"error\":[\"password ***\", \"r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80\"]}"},
      // Its quotes, backslashes and controls stay escaped: it still reads as the JSON it is.
      {R"( {"error":"say \"hi\" \\ \u0000\n\t\u0085"} )",
       R"({"error":"say \"hi\" \\ \u0000\n\t\u0085"})"},
      // Not JSON: shown as it came, its escaped secret masked all the same.
      {R"({"error":"pl\u00e4in")", R"({"error":"***")"},
      // {"error": "quota"} keeps its own spacing.
      {R"({"error": "quota"})", R"({"error": "quota"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = ai::transcribe::read_reply({.status = 400, .body = c.body}, provider);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(false),
              "The provider rejected the request (400 Bad Request): " + c.shown);
  }
}

// Whether a query value is a credential, however short, by its parameter's name: the name's
// words (split at "_", "-", "." and where the case turns) are looked at, not the letters inside
// them, so "author=me" does not make "me" a secret that blanks "Tell me why".
TEST(EchoedSecret, ACredentialIsNamedByAWordOfItsParametersName) {
  fakes::ScopedUiLanguage english(false);
  struct Case {
    const char* name;
    bool credential;
  };
  const Case cases[] = {
      {"author", false},
      {"passage", false},
      {"monkey", false},
      {"keyboard", false},
      {"hotkey", false},
      {"design", false},
      {"compass", false},
      {"tokens", false},
      {"sigma", false},
      {"oauthor", false},
      {"max_tokens", false},
      {"key", true},
      {"KEY", true},
      {"api_key", true},
      {"api-key", true},
      {"apiKey", true},
      {"apikey", true},
      {"X-Api-Key", true},
      {"APIKey", true},
      {"token", true},
      {"access_token", true},
      {"sessionToken", true},
      {"session_id", true},
      {"auth", true},
      {"Authorization", true},
      {"sig", true},
      {"signature", true},
      {"X-Amz-Signature", true},
      {"X-Amz-Credential", true},
      {"password", true},
      {"pass", true},
      {"passwd", true},
      {"pwd", true},
      {"secret", true},
      {"client_secret", true},
      {"clientSecret", true},
      {"key.id", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ai::transcribe::read_reply(
        {.status = 400, .body = "Tell me why"},
        make_provider("custom", std::string("https://h.example/v1?") + c.name + "=me"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(false),
              std::string("The provider rejected the request (400 Bad Request): ") +
                  (c.credential ? "Tell *** why" : "Tell me why"));
  }
}

// Through the client: a local server that answers with the password it decoded from the address.
TEST_F(TranscribeTest, AServerEchoingTheDecodedPasswordShowsItNowhere) {
  const std::string base_with_secrets =
      "http://alice:s3cr%40t-password-0123@127.0.0.1:" + std::to_string(server_.port()) + "/v1?v=1";
  server_.reply({.status = 401,
                 .body = R"({"error":{"message":"password s3cr@t-password-0123 refused, )"
                         R"(expected 1 file"}})"});
  const auto result = run(make_request(make_provider("custom", base_with_secrets)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Provider);
  EXPECT_EQ(result.error().display(false),
            "The API key was rejected (401 Unauthorized): password *** refused, expected 1 file");
}

// The built-in service's session is the key: an error answer that echoes it, or the address's
// user info and query, must not carry them into the code the pages receive or into the log,
// also where the echo glues them to the words around them.
TEST_F(TranscribeTest, TheBuiltInServiceEchoingTheSessionShowsItNowhere) {
  const std::string token = "tok-abc123";
  const std::string base_with_secrets =
      "http://alice:pw-xyz@127.0.0.1:" + std::to_string(server_.port()) + "/v1?sig=q-77";
  struct Case {
    std::string body;
    std::string code;
    std::string logged;
  };
  const Case cases[] = {
      {R"({"error":{"code":"invalid_audio-Bearer tok-abc123","message":"echo: Bearer tok-abc123"}})",
       "invalid_audio-Bearer ***", "invalid_audio-Bearer *** echo: Bearer ***"},
      {R"({"error":{"code":"tok-abc123","message":"for alice:pw-xyz with sig=q-77"}})", "***",
       "*** for *** with ***"},
      {"<h1>Bearer tok-abc123</h1>", "", " <h1>Bearer ***</h1>"},
      {R"({"error":{"code":"invalid_session_tok-abc123","message":"sessiontok-abc123expired"}})",
       "invalid_session_***", "invalid_session_*** session***expired"},
      {R"({"error":{"code":"denied","message":"for xalice:pw-xyz_1 with sig=q-77x"}})", "denied",
       "denied for x***_1 with ***x"},
      {"<h1>Bearertok-abc123</h1><p>bad_tok-abc123_x</p>", "",
       " <h1>Bearer***</h1><p>bad_***_x</p>"},
      // The password and the query's value alone.
      {R"({"error":{"code":"denied_q-77","message":"password pw-xyz, sig q-77"}})", "denied_***",
       "denied_*** password ***, sig ***"},
      // The message is cut as an unreadable body is, after masking.
      {R"({"error":{"code":"denied","message":")" + repeat("m", 296) + token + repeat("m", 9000) +
           R"("}})",
       "denied", "denied " + repeat("m", 296) + "***" + "m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fakes::CapturedLog log("quillowind_lib::service");
    server_.reply({.status = 400, .body = c.body});
    const auto result = run(make_request(make_provider("quillowind", base_with_secrets, token)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Service);
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().status(), 400);
    EXPECT_THAT(log.messages(),
                ::testing::ElementsAre("quillowind service 400 Bad Request: " + c.logged));
  }
}

// A success status with a body that is not JSON is shown with the body's start: the session
// glued into it is masked there too.
TEST_F(TranscribeTest, TheBuiltInServiceAnsweringNotJsonShowsNoSession) {
  server_.reply({.status = 200, .body = "<p>session_tok-abc123_expired</p>"});
  const auto result = run(make_request(make_provider("quillowind", base(), "tok-abc123")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Provider);
  EXPECT_EQ(result.error().display(false), kNotJson + "<p>session_***_expired</p>");
}

// --- transport failures ---

TEST(TranscribeTransport, RefusedConnectionIsAnHttpErrorWithoutSecrets) {
  fakes::ScopedUiLanguage english(false);
  fakes::ClosedPort closed;
  ASSERT_GT(closed.port(), 0);
  const http::Client client = make_client();
  fakes::CapturedLog log("quillowind_lib::ai");
  const std::string base =
      "http://alice:pw-xyz@127.0.0.1:" + std::to_string(closed.port()) + "/v1?token=tok-123";
  const auto result = ai::transcribe::transcribe(
      client, make_request(make_provider("custom", base, "sk-secret-9")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Http);
  std::vector<std::string> texts = log.messages();
  texts.push_back(result.error().display(false));
  for (const auto& text : texts) {
    for (const char* secret : {"sk-secret-9", "pw-xyz", "tok-123", "Bearer"})
      EXPECT_THAT(text, Not(HasSubstr(secret))) << text;
  }
}

TEST(TranscribeTransport, TimeOutIsAnHttpError) {
  fakes::FakeHttpServer server;
  server.reply({.body = R"({"text":"late"})", .delay = 30s});
  const http::Client client = make_client(300ms);
  const auto result = ai::transcribe::transcribe(
      client, make_request(make_provider("custom", server.base_url() + "/v1")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Http);
}

}  // namespace
