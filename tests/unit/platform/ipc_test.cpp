#include "platform/ipc.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace ipc = platform::ipc;
using rt::Responder;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(IpcCommandPath, DecodesTheNameOrRefuses) {
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/app_version", "app_version"},
      {"/plugin%3Aopener%7Copen_url", "plugin:opener|open_url"},
      {"/plugin%3ashell%7cpage_ready", "plugin:shell|page_ready"},
      {"/%E6%BE%9C", "澜"},
      {"/", ""},
      {"/save_image?month=2024-05", "save_image"},
      {"/list_takes#x", "list_takes"},
      {"/a%2Fb", "a/b"},
      {"/a b", "a b"},
      {"", std::nullopt},
      {"app_version", std::nullopt},
      {"/bad%", std::nullopt},
      {"/bad%4", std::nullopt},
      {"/bad%zz", std::nullopt},
      {"/bad%g1", std::nullopt},
      {"/nul%00", std::nullopt},
      {"/line%0Abreak", std::nullopt},
      {"/del%7F", std::nullopt},
      {std::string("/tab\there"), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ipc::command_from_path(c.path), c.expected) << '"' << c.path << '"';
}

TEST(IpcCaller, OnlyOurOwnViewWithOurOriginMayCall) {
  struct Case {
    bool ours;
    std::optional<std::string_view> origin;
    bool allowed;
  };
  const Case cases[] = {
      {true, "app://localhost", true},
      {true, "https://pay.quillowindpay.com", false},
      {true, "app://localhost.evil", false},
      {true, "APP://LOCALHOST", false},
      {true, "null", false},
      {true, "", false},
      {true, std::nullopt, false},
      {false, "app://localhost", false},
      {false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto refusal = ipc::check_caller(c.ours, c.origin);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.ours << " " << c.origin.value_or("<none>");
    if (refusal) {
      EXPECT_EQ(refusal->kind, Responder::Refusal::Forbidden);
      EXPECT_FALSE(refusal->text.empty());
    }
  }
}

TEST(IpcArgs, BodyIsAnObjectOrNothing) {
  auto empty = ipc::parse_args({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->dump(), "{}");

  auto object = ipc::parse_args(bytes(R"({"id":"t","folderId":null,"a":1})"));
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->dump(), R"({"id":"t","folderId":null,"a":1})");

  for (std::string_view body : {"[]", "[1]", "null", "\"x\"", "5", "{bad", "{\"a\":1", " ",
                                "{\"id\":\"a\",\"id\":\"b\"}", "{} {}"}) {
    auto parsed = ipc::parse_args(bytes(body));
    ASSERT_FALSE(parsed.has_value()) << body;
    EXPECT_TRUE(parsed.error().display().starts_with("malformed request body")) << body;
  }
}

TEST(IpcArgs, RawBodiesAreNamedByTheirContentType) {
  EXPECT_TRUE(ipc::is_raw_body("application/octet-stream"));
  EXPECT_TRUE(ipc::is_raw_body("Application/Octet-Stream; charset=binary"));
  EXPECT_FALSE(ipc::is_raw_body("application/json"));
  EXPECT_FALSE(ipc::is_raw_body(std::nullopt));
}

TEST(IpcLinks, OnlyWebMailAndPhoneLinksOpen) {
  const std::pair<const char*, bool> cases[] = {
      {"http://example.com", true},
      {"https://example.com/terms/", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"Http://example.com", true},
      {"mailto:someone@example.com", true},
      {"MAILTO:someone@example.com", true},
      {"tel:+8613800000000", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"http:foo", false},
      {"https:", false},
      {"http://", false},
      {"mailto:", false},
      {"data:text/html,<p>x</p>", false},
      {"/terms/", false},
      {"terms.html", false},
      {"", false},
      {" https://example.com", false},
      {"ftp://example.com", false},
      {"app://localhost/index.html", false},
  };
  for (auto [url, ok] : cases) EXPECT_EQ(ipc::is_openable_link(url), ok) << url;
}

TEST(IpcPagePath, StaysInsideThePageFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/assets/x.js", "/assets/x.js"},
      {"/assets/x.js?v=3", "/assets/x.js"},
      {"/assets/./x.js#top", "/assets/x.js"},
      {"//assets//x.js", "/assets/x.js"},
      {"/assets/../index.html", "/index.html"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd"},
      {"/..%2f..%2fetc/passwd", "/etc/passwd"},
      {"/assets/%78.js", "/assets/x.js"},
      {"/bad%zz", "/"},
  };
  for (auto [path, expected] : cases) EXPECT_EQ(ipc::normalise_page_path(path), expected) << path;
}

TEST(IpcPagePath, UnknownPathsFallBackToThePage) {
  const std::set<std::string> present = {"/app/quillowind/ui/index.html",
                                         "/app/quillowind/ui/assets/x.js"};
  std::vector<std::string> asked;
  auto exists = [&](const std::string& p) {
    asked.push_back(p);
    return present.contains(p);
  };
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/app/quillowind/ui/index.html"},
      {"/assets/x.js", "/app/quillowind/ui/assets/x.js"},
      {"/assets/x.js?v=1", "/app/quillowind/ui/assets/x.js"},
      {"/history", "/app/quillowind/ui/index.html"},
      {"/settings/account", "/app/quillowind/ui/index.html"},
      {"/../../etc/passwd", "/app/quillowind/ui/index.html"},
  };
  for (auto [path, expected] : cases) EXPECT_EQ(ipc::resource_for(path, exists), expected) << path;
  for (const auto& p : asked) EXPECT_TRUE(p.starts_with("/app/quillowind/ui/")) << p;
}

TEST(IpcMime, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-3f2a.js", "text/javascript; charset=utf-8"},
      {"/assets/x.MJS", "text/javascript; charset=utf-8"},
      {"/assets/index.css", "text/css; charset=utf-8"},
      {"/icon.svg", "image/svg+xml"},
      {"/logo.PNG", "image/png"},
      {"/fonts/inter.woff2", "font/woff2"},
      {"/manifest.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(ipc::mime_type(path), type) << path;
}

}  // namespace
