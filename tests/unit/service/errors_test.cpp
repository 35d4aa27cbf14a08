#include "service/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/captured_log.hpp"

namespace {

struct ParseCase {
  const char* name;
  std::uint16_t status;
  std::string body;
  std::string code;
  std::string log;  // the one warning expected
};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kHtmlPage = "<html>" + repeat("x", 4994);

class ParseErrorTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseErrorTest, GivesTheCodeAndLogsTheMessage) {
  const ParseCase& c = GetParam();
  fakes::CapturedLog log(service::kLogTarget);

  const AppError error = service::parse_error(c.status, c.body);

  EXPECT_EQ(error.kind(), AppError::Kind::Service);
  EXPECT_EQ(error.code(), c.code);
  EXPECT_EQ(error.status(), c.status);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_EQ(records[0].text, c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseErrorTest,
    ::testing::Values(
        ParseCase{"Record", 402, R"({"error": {"code": "quota_exhausted", "message": "m"}})",
                  "quota_exhausted", "quillowind service 402 Payment Required: quota_exhausted m"},
        ParseCase{"MissingMessage", 400, R"({"error": {"code": "x"}})", "",
                  R"(quillowind service 400 Bad Request:  {"error": {"code": "x"}})"},
        ParseCase{"HtmlPage", 502, kHtmlPage, "",
                  "quillowind service 502 Bad Gateway:  " + kHtmlPage.substr(0, 300)},
        ParseCase{"EmptyBody", 503, "", "", "quillowind service 503 Service Unavailable:  "},
        ParseCase{"ExtraMembersIgnored", 401,
                  R"({"error": {"code": "x", "message": "y", "trace": 1}, "id": 7})", "x",
                  "quillowind service 401 Unauthorized: x y"},
        ParseCase{"SurroundingWhiteSpace", 401,
                  " \n{\"error\": {\"code\": \"unauthorized\", \"message\": \"gone\"}}\t\n",
                  "unauthorized", "quillowind service 401 Unauthorized: unauthorized gone"},
        ParseCase{
            "DuplicateMember", 400, R"({"error": {"code": "a", "message": "m", "code": "b"}})", "",
            R"(quillowind service 400 Bad Request:  {"error": {"code": "a", "message": "m", "code": "b"}})"},
        ParseCase{
            "TrailingText", 400, R"({"error": {"code": "a", "message": "m"}} x)", "",
            R"(quillowind service 400 Bad Request:  {"error": {"code": "a", "message": "m"}} x)"},
        ParseCase{"CodeNotAString", 400, R"({"error": {"code": 1, "message": "m"}})", "",
                  R"(quillowind service 400 Bad Request:  {"error": {"code": 1, "message": "m"}})"},
        ParseCase{"ErrorNotAnObject", 400, R"({"error": "quota"})", "",
                  R"(quillowind service 400 Bad Request:  {"error": "quota"})"},
        ParseCase{"NotUtf8", 500, "bad \xff\xfe", "",
                  "quillowind service 500 Internal Server Error:  bad \xEF\xBF\xBD\xEF\xBF\xBD"},
        ParseCase{"MultiByteCut", 500, repeat("语", 400), "",
                  "quillowind service 500 Internal Server Error:  " + repeat("语", 300)},
        ParseCase{"UnknownStatus", 499, "  ", "",
                  "quillowind service 499 <unknown status code>:    "},
        // A record's message is cut as an unreadable body is.
        ParseCase{
            "LongMessage", 401,
            R"({"error": {"code": "unauthorized", "message": ")" + repeat("x", 100'000) + R"("}})",
            "unauthorized",
            "quillowind service 401 Unauthorized: unauthorized " + repeat("x", 300)}),
    [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
  const char* name;
  std::string body;
  std::string code;
  std::string log;
};

class MaskedParseErrorTest : public ::testing::TestWithParam<MaskCase> {};

// What a request carried must not come back through the service's own words: not into the log,
// and not through the code, which the pages receive with the status.
TEST_P(MaskedParseErrorTest, MasksThePrivateTextsInTheLogAndTheCode) {
  const MaskCase& c = GetParam();
  const std::vector<std::string> masked = {"tok-secret", "ada@example.com", "", "123456"};
  fakes::CapturedLog log(service::kLogTarget);

  const AppError error = service::parse_error(400, c.body, masked);

  EXPECT_EQ(error.code(), c.code);
  EXPECT_EQ(error.status(), 400);
  ASSERT_EQ(log.messages(), std::vector<std::string>{c.log});
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, MaskedParseErrorTest,
    ::testing::Values(
        MaskCase{"Message",
                 R"({"error": {"code": "code_wrong", "message": "123456 for ada@example.com"}})",
                 "code_wrong", "quillowind service 400 Bad Request: code_wrong *** for ***"},
        MaskCase{"EveryOccurrence",
                 R"({"error": {"code": "x", "message": "tok-secrettok-secret 123456123456"}})", "x",
                 "quillowind service 400 Bad Request: x ****** ******"},
        // Echoed in a spelling of its own: percent-encoded, in either case of hex.
        MaskCase{"EchoedEncoded",
                 R"({"error": {"code": "x", "message": "to ada%40example.com: tok%2dsecret"}})",
                 "x", "quillowind service 400 Bad Request: x to ***: ***"},
        MaskCase{"CodeEchoed", R"({"error": {"code": "tok-secret", "message": "m"}})", "***",
                 "quillowind service 400 Bad Request: *** m"},
        MaskCase{"CodeWithTheTokenInside",
                 R"({"error": {"code": "invalid_audio-Bearer tok-secret", "message": "m"}})",
                 "invalid_audio-Bearer ***",
                 "quillowind service 400 Bad Request: invalid_audio-Bearer *** m"},
        // Masked before the cut at 300 characters, so no piece of a text survives at the edge.
        MaskCase{"Unreadable", repeat("x", 295) + "ada@example.com", "",
                 "quillowind service 400 Bad Request:  " + repeat("x", 295) + "***"},
        MaskCase{
            "StraddlingTheCut", repeat("y", 290) + "ada@example.com" + repeat("y", 10), "",
            "quillowind service 400 Bad Request:  " + repeat("y", 290) + "***" + repeat("y", 7)},
        MaskCase{
            "RecordStraddlingTheCut",
            R"({"error": {"code": "x", "message": ")" + repeat("y", 290) + "ada@example.com" +
                repeat("y", 50'000) + R"("}})",
            "x",
            "quillowind service 400 Bad Request: x " + repeat("y", 290) + "***" + repeat("y", 7)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MaskTest, ReplacesEachNonEmptyTextAndLeavesTheRest) {
  const std::vector<std::string> masked = {"", "aa", "b"};
  EXPECT_EQ(service::mask("aaa b c", masked), "***a *** c");
  EXPECT_EQ(service::mask("", masked), "");
  EXPECT_EQ(service::mask("nothing here", {}), "nothing here");
  // A replacement is not searched again, even when it holds what is masked.
  EXPECT_EQ(service::mask("**", std::vector<std::string>{"*"}), "******");
  // Two texts that overlap where they stand are masked as one run: no piece of either stays.
  EXPECT_EQ(service::mask("xabcdex", std::vector<std::string>{"abc", "cde"}), "x***x");
  EXPECT_EQ(service::mask("xabcdex", std::vector<std::string>{"cde", "abc"}), "x***x");
  EXPECT_EQ(service::mask("abcd-bc", std::vector<std::string>{"bc", "abcd"}), "***-***");
}

// A private text may come back in another spelling than it was sent in: a peer that decodes
// what it read, or encodes it again to quote it, must not get it past the mask. Standing alone
// means what the match says; neither mode garbles the text around a hit.
struct SpellingCase {
  const char* name;
  std::vector<std::string> masked;
  service::Match match;
  std::string text;
  std::string shown;
};

class MaskSpellingTest : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(MaskSpellingTest, MasksEachSpellingOfAText) {
  const SpellingCase& c = GetParam();
  EXPECT_EQ(service::mask(c.text, c.masked, c.match), c.shown);
}

using enum service::Match;

INSTANTIATE_TEST_SUITE_P(
    Spellings, MaskSpellingTest,
    ::testing::Values(
        SpellingCase{
            "UpperAndLowerHex", {"a/b:c"}, Anywhere, "a%2Fb%3Ac a%2fb%3ac a/b%3Ac", "*** *** ***"},
        SpellingCase{"EveryByteEncoded", {"ada"}, Anywhere, "x%61%64%61x %61da", "x***x ***"},
        SpellingCase{
            "SpaceAsPlusOrEscape", {"two words"}, Anywhere, "two+words two%20words", "*** ***"},
        SpellingCase{"PlusEscaped",
                     {"+8613800138000"},
                     Anywhere,
                     "call %2B8613800138000 now",
                     "call *** now"},
        SpellingCase{"NonAscii",
                     {"p\xC3\xA4ss"},
                     Anywhere,
                     "p%C3%A4ss p%c3%a4ss p\xC3\xA4ss",
                     "*** *** ***"},
        // An escape cut short or with a non-hex digit is not the byte.
        SpellingCase{"BrokenEscapes", {"a/b"}, Anywhere, "a%2 a%2Gb a%%2Fb", "a%2 a%2Gb a%%2Fb"},
        // Secret letters keep their case; only the escapes' hex digits do not.
        SpellingCase{
            "LettersKeepTheirCase", {"Key-1"}, Anywhere, "key-1 KEY-1 %4bey-1", "key-1 KEY-1 ***"},
        SpellingCase{"WordAlone",
                     {"ab"},
                     WholeTokens,
                     "ab abc cab (ab) ab. a%62",
                     "*** abc cab (***) ***. ***"},
        SpellingCase{"PunctuationAloneOnly",
                     {"."},
                     WholeTokens,
                     "Bad request. Try again... 1.5 . (.) x=.&y",
                     "Bad request. Try again... 1.5 *** (***) x=***&y"},
        // Text in a script without spaces glues a key to its words with no separator.
        SpellingCase{
            "WordGluedToChinese", {"ab"}, WholeTokens, "密钥ab无效，abc", "密钥***无效，abc"},
        // A letter of another script ends a short secret as a word character does.
        SpellingCase{"NonAsciiEdge",
                     {"p\xC3\xA4"},
                     WholeTokens,
                     "p\xC3\xA4. p\xC3\xA4ss",
                     "***. p\xC3\xA4ss"},
        SpellingCase{"PunctuationInsideAnAddress",
                     {"alice:."},
                     WholeTokens,
                     "https://alice:.@h.example",
                     "https://***@h.example"},
        // A "%" of the text itself, as an address spells it and as it was kept decoded.
        SpellingCase{"PercentOfTheText",
                     {"Tk%n-9f3a"},
                     WholeTokens,
                     "Cannot POST /v1?api_key=Tk%25n-9f3a; Tk%n-9f3a; Tk%2525n-9f3a",
                     "Cannot POST /v1?api_key=***; ***; Tk%2525n-9f3a"},
        SpellingCase{"PercentOfTheTextAnywhere",
                     {"Tk%n-9f3a"},
                     Anywhere,
                     "x=Tk%25n-9f3a&y=Tk%n-9f3a",
                     "x=***&y=***"},
        // A page quotes what it read in its own escapes, by name or by number.
        SpellingCase{"HtmlEscapes",
                     {"a&b<c>\"d'e"},
                     Anywhere,
                     "<p>a&amp;b&lt;c&gt;&quot;d&#39;e</p> a&#x26;b&#60;c&#X3e;&#34;d&apos;e",
                     "<p>***</p> ***"},
        SpellingCase{"HtmlEscapedAddress",
                     {"api_key=Tk%n-9f3a&model=x"},
                     WholeTokens,
                     "<pre>POST /v1?api_key=Tk%25n-9f3a&amp;model=x</pre>",
                     "<pre>POST /v1?***</pre>"},
        SpellingCase{"HtmlEscapeOfAnyCharacter",
                     {"p\xC3\xA4ss"},
                     Anywhere,
                     "p&#228;ss p&#xe4;ss p&#x00E4;ss",
                     "*** *** ***"},
        // A JSON answer escapes "/" at will and any character as \uXXXX, in either case of hex,
        // one beyond the Basic Multilingual Plane as two of them.
        SpellingCase{"JsonEscapes",
                     {"ab/cd-p\xC3\xA4"},
                     Anywhere,
                     R"(ab\/cd-p\u00e4 ab\/cd-p\u00E4 \u0061b)"
                     "/cd-p\xC3\xA4",
                     "*** *** ***"},
        SpellingCase{"JsonQuoteAndBackslash",
                     {"a\"b\\c"},
                     Anywhere,
                     R"({"m":"a\"b\\c"} a\u0022b\u005cc)",
                     R"({"m":"***"} ***)"},
        SpellingCase{"JsonSurrogatePair",
                     {"k\xF0\x9F\x98\x80y"},
                     Anywhere,
                     R"(k\ud83d\ude00y k\uD83D\uDE00y k\ud83dy)",
                     R"(*** *** k\ud83dy)"},
        // Escapes that are cut short, name another character or lack their end are not it.
        SpellingCase{"BrokenEntitiesAndJsonEscapes",
                     {"a&b/c"},
                     Anywhere,
                     "a&amp b/c a&#38 b/c a&#39;b/c a&b\\u002cc a&b\\u02f",
                     "a&amp b/c a&#38 b/c a&#39;b/c a&b\\u002cc a&b\\u02f"},
        // White space alone cannot be told from the text's own spacing, and tells nothing.
        SpellingCase{"WhiteSpaceOnly", {" ", "\t "}, Anywhere, "a  b+c\t d", "a  b+c\t d"}),
    [](const auto& info) { return std::string(info.param.name); });

// A body made of nothing but the secret, as long as a body gets: every hit is masked, and
// nothing else is left.
TEST(MaskTest, ABodyOfManyHitsIsMaskedWhole) {
  const std::string key = "sk-0123456789abcdefghijkl";
  const int hits = (1 << 20) / static_cast<int>(key.size());
  EXPECT_EQ(service::mask(repeat(key, hits), std::vector<std::string>{key}), repeat("***", hits));
  EXPECT_EQ(service::mask(repeat("e ", 1 << 19), std::vector<std::string>{"e"},
                          service::Match::WholeTokens),
            repeat("*** ", 1 << 19));
  EXPECT_EQ(service::mask(repeat("ee ", 1 << 18), std::vector<std::string>{"e"},
                          service::Match::WholeTokens),
            repeat("ee ", 1 << 18));
}

}  // namespace
