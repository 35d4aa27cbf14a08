#include "platform/ipc.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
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

TEST(IpcCaller, TheDevelopmentServerMayCallOnlyInDevelopment) {
  struct Case {
    std::optional<std::string_view> origin;
    bool normal;
    bool development;
  };
  const Case cases[] = {
      {"app://localhost", true, false},
      {"http://localhost:1450", false, true},
      {"http://localhost:1450/", false, false},
      {"http://localhost:1451", false, false},
      {"http://127.0.0.1:1450", false, false},
      {"https://localhost:1450", false, false},
      {"http://localhost", false, false},
      {"null", false, false},
      {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    const auto label = c.origin.value_or("<none>");
    EXPECT_EQ(!ipc::check_caller(true, c.origin).has_value(), c.normal) << label;
    EXPECT_EQ(!ipc::check_caller(true, c.origin, ipc::kDevServerOrigin).has_value(), c.development)
        << label;
    EXPECT_EQ(!ipc::check_call(true, c.origin, "POST", ipc::kDevServerOrigin).has_value(),
              c.development)
        << label;
    // Never from a view that is not ours.
    EXPECT_TRUE(ipc::check_caller(false, c.origin, ipc::kDevServerOrigin).has_value()) << label;
  }
  // The answers tell the development page, and only it, that it may read them.
  EXPECT_EQ(ipc::preflight(false, ipc::kDevServerOrigin).headers.front(),
            (std::pair<std::string, std::string>{"Access-Control-Allow-Origin",
                                                 "http://localhost:1450"}));
  EXPECT_EQ(ipc::reply_headers("application/json", ipc::kDevServerOrigin)[1],
            (std::pair<std::string, std::string>{"Access-Control-Allow-Origin",
                                                 "http://localhost:1450"}));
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

TEST(IpcNavigation, OnlyOurOwnPageIsEverShown) {
  using ipc::Navigation;
  using ipc::NavigationFrame;
  constexpr auto Follow = Navigation::Follow, Browser = Navigation::OpenInBrowser,
                 Refuse = Navigation::Refuse;
  // WebKit first asks without saying which frame navigates; a response, or the window's own
  // load failing, tells it later. Only the window's frame is our page's, since its frames may
  // not navigate the top. What nobody clicked is refused before any request goes out, unless it
  // may be a frame's load of a page the frames may show; a click opens the browser at once
  // unless it may be a click inside such a frame.
  struct Case {
    const char* url;
    Navigation unknown;       // first asked, and nobody clicked: a script's or a frame's own load
    Navigation clicked;       // first asked, and the user started it (a click, a key)
    Navigation main;          // shown to be the window's own frame, and nobody clicked
    Navigation main_clicked;  // shown to be the window's own frame, and the user started it
    Navigation frame;         // shown to be a frame's
  };
  const Case cases[] = {
      // The page itself: its first load, a reload, its routes, its files.
      {"app://localhost/", Follow, Follow, Follow, Follow, Follow},
      {"app://localhost/index.html", Follow, Follow, Follow, Follow, Follow},
      {"app://localhost/overlay.html", Follow, Follow, Follow, Follow, Follow},
      {"app://localhost/index.html#/history", Follow, Follow, Follow, Follow, Follow},
      {"app://localhost/settings?tab=account", Follow, Follow, Follow, Follow, Follow},
      {"app://localhost", Follow, Follow, Follow, Follow, Follow},
      {"APP://LOCALHOST/index.html", Follow, Follow, Follow, Follow, Follow},
      // Web, mail and phone links the page's script or a frame sets are never sent, and open
      // nothing; the user's click sends them to the browser.
      {"https://example.com/help?x=1", Refuse, Browser, Refuse, Browser, Follow},
      {"HTTPS://example.com/", Refuse, Browser, Refuse, Browser, Follow},
      {"http://127.0.0.1:8080/collect?secret=1", Refuse, Browser, Refuse, Browser, Refuse},
      {"http://example.com/terms", Refuse, Browser, Refuse, Browser, Refuse},
      {"HTTP://example.com/", Refuse, Browser, Refuse, Browser, Refuse},
      {"mailto:help@example.com", Refuse, Browser, Refuse, Browser, Refuse},
      {"tel:+8613800000000", Refuse, Browser, Refuse, Browser, Refuse},
      // The pages the frames may show go on until WebKit says whose load it is: the window's
      // own opens in the browser only when the user started it.
      {"https://pay.quillowindpay.com/checkout", Follow, Follow, Refuse, Browser, Follow},
      {"https://PAY.QuillowindPay.COM/checkout", Follow, Follow, Refuse, Browser, Follow},
      {"https://a.b.quillowindpay.com/", Follow, Follow, Refuse, Browser, Follow},
      {"https://pay.quillowindpay.com:443/x", Follow, Follow, Refuse, Browser, Follow},
      {"https://127.0.0.1:8443/pay/order-1", Follow, Follow, Refuse, Browser, Follow},
      {"https://127.0.0.1/pay", Follow, Follow, Refuse, Browser, Follow},
      // Near misses of those hosts are no frame's.
      {"https://quillowindpay.com/", Refuse, Browser, Refuse, Browser, Follow},
      {"https://pay.quillowindpay.com.evil.example/", Refuse, Browser, Refuse, Browser, Follow},
      {"https://evilquillowindpay.com/", Refuse, Browser, Refuse, Browser, Follow},
      {"https://pay.quillowindpay.com:8443/", Refuse, Browser, Refuse, Browser, Follow},
      {"https://user@pay.quillowindpay.com/", Refuse, Browser, Refuse, Browser, Follow},
      {"https://127.0.0.1.evil.example/", Refuse, Browser, Refuse, Browser, Follow},
      {"http://pay.quillowindpay.com/", Refuse, Browser, Refuse, Browser, Refuse},
      {"http://127.0.0.1:8443/pay", Refuse, Browser, Refuse, Browser, Refuse},
      // What a dropped file turns into, and every other escape of the window. A frame's other
      // loads are the content security policy's to allow.
      {"file:///home/user/notes.txt", Refuse, Refuse, Refuse, Refuse, Follow},
      {"file:///etc/passwd", Refuse, Refuse, Refuse, Refuse, Follow},
      {"data:text/html,<p>x</p>", Refuse, Refuse, Refuse, Refuse, Follow},
      {"javascript:alert(1)", Refuse, Refuse, Refuse, Refuse, Follow},
      {"about:blank", Refuse, Refuse, Refuse, Refuse, Follow},
      {"about:srcdoc", Refuse, Refuse, Refuse, Refuse, Follow},
      {"blob:app://localhost/8c1d", Refuse, Refuse, Refuse, Refuse, Follow},
      {"ftp://example.com/", Refuse, Refuse, Refuse, Refuse, Follow},
      {"ipc://localhost/app_version", Refuse, Refuse, Refuse, Refuse, Follow},
      {"app://other/", Refuse, Refuse, Refuse, Refuse, Follow},
      {"app://localhost.evil/", Refuse, Refuse, Refuse, Refuse, Follow},
      {"app://localhost:8080/", Refuse, Refuse, Refuse, Refuse, Follow},
      {"app://user@localhost/", Refuse, Refuse, Refuse, Refuse, Follow},
      {"app:localhost/index.html", Refuse, Refuse, Refuse, Refuse, Follow},
      {"app:///index.html", Refuse, Refuse, Refuse, Refuse, Follow},
      {"https://", Refuse, Refuse, Refuse, Refuse, Follow},
      {"https:example.com", Refuse, Refuse, Refuse, Refuse, Follow},
      {"/index.html", Refuse, Refuse, Refuse, Refuse, Follow},
      {"", Refuse, Refuse, Refuse, Refuse, Follow},
  };
  // As the content security policy names the hosts the frames may show.
  const std::vector<std::string> frame_hosts = {"*.quillowindpay.com", "127.0.0.1:*"};
  constexpr auto Content = ipc::NavigationStarter::Content, User = ipc::NavigationStarter::User,
                 Owner = ipc::NavigationStarter::Owner;
  auto decide = [&](const char* url, NavigationFrame frame, ipc::NavigationStarter starter) {
    return ipc::navigation_for(url, frame, starter, ipc::kPageOrigin, frame_hosts);
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.url, NavigationFrame::Unknown, Content), c.unknown) << c.url;
    EXPECT_EQ(decide(c.url, NavigationFrame::Unknown, User), c.clicked) << c.url;
    EXPECT_EQ(decide(c.url, NavigationFrame::Main, Content), c.main) << c.url;
    EXPECT_EQ(decide(c.url, NavigationFrame::Main, User), c.main_clicked) << c.url;
    // A frame's navigation stays in the frame, whoever started it.
    for (auto starter : {Content, User})
      EXPECT_EQ(decide(c.url, NavigationFrame::Sub, starter), c.frame) << c.url;
    // What the view's owner loads itself (WebDriver, under automation) is shown.
    for (auto frame : {NavigationFrame::Unknown, NavigationFrame::Main})
      EXPECT_EQ(decide(c.url, frame, Owner), Follow) << c.url;
  }
}

TEST(IpcNavigation, AWindowThatFramesNothingSettlesEveryLinkAtOnce) {
  using ipc::Navigation;
  using ipc::NavigationFrame;
  // [address, nobody clicked, clicked], first asked, for a page that frames nothing
  const std::tuple<const char*, Navigation, Navigation> cases[] = {
      {"https://pay.quillowindpay.com/checkout", Navigation::Refuse, Navigation::OpenInBrowser},
      {"https://127.0.0.1:8443/pay", Navigation::Refuse, Navigation::OpenInBrowser},
      {"app://localhost/index.html", Navigation::Follow, Navigation::Follow},
  };
  for (auto [url, content, clicked] : cases) {
    EXPECT_EQ(ipc::navigation_for(url, NavigationFrame::Unknown, ipc::NavigationStarter::Content),
              content)
        << url;
    EXPECT_EQ(ipc::navigation_for(url, NavigationFrame::Unknown, ipc::NavigationStarter::User),
              clicked)
        << url;
  }
}

TEST(IpcNavigation, TheDevelopmentServerIsThePageOnlyInDevelopment) {
  using ipc::Navigation;
  constexpr auto Follow = Navigation::Follow, Browser = Navigation::OpenInBrowser,
                 Refuse = Navigation::Refuse;
  struct Case {
    const char* url;
    Navigation normal;       // the main frame, page from the embedded resources
    Navigation development;  // the main frame, page from the development server
  };
  const Case cases[] = {
      {"http://localhost:1450/index.html", Browser, Follow},
      {"http://localhost:1450/", Browser, Follow},
      {"HTTP://LOCALHOST:1450/overlay.html#/x", Browser, Follow},
      {"app://localhost/index.html", Follow, Refuse},
      {"http://localhost:1451/index.html", Browser, Browser},
      {"http://localhost/index.html", Browser, Browser},
      {"https://localhost:1450/index.html", Browser, Browser},
      {"http://127.0.0.1:1450/index.html", Browser, Browser},
      {"http://localhost:1450@evil.example/", Browser, Browser},
      {"http://localhost:14500/", Browser, Browser},
      {"ws://localhost:1450/", Refuse, Refuse},
  };
  // The user's click, so that what is not the page goes to the browser rather than nowhere.
  constexpr auto User = ipc::NavigationStarter::User;
  for (const auto& c : cases) {
    EXPECT_EQ(ipc::is_page_url(c.url), c.normal == Follow) << c.url;
    EXPECT_EQ(ipc::is_page_url(c.url, ipc::kDevServerOrigin), c.development == Follow) << c.url;
    EXPECT_EQ(ipc::navigation_for(c.url, ipc::NavigationFrame::Main, User), c.normal) << c.url;
    EXPECT_EQ(ipc::navigation_for(c.url, ipc::NavigationFrame::Main, User, ipc::kDevServerOrigin),
              c.development)
        << c.url;
  }
}

TEST(IpcNavigation, LoggedAddressesCarryNoQueryAndStayShort) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.com/reset?token=secret", "https://example.com/reset"},
      {"app://localhost/index.html#/history", "app://localhost/index.html"},
      {"file:///home/user/a%20b.txt", "file:///home/user/a%20b.txt"},
      {"mailto:a@example.com?subject=hi", "mailto:a@example.com"},
      {"", ""},
      {"data:text/html," + std::string(5000, 'x'), "data:text/html," + std::string(105, 'x') + "…"},
      // Cut before a character rather than through it.
      {"file:///" + std::string(111, 'a') + "éé", "file:///" + std::string(111, 'a') + "…"},
      {"file:///" + std::string(110, 'a') + "éé", "file:///" + std::string(110, 'a') + "é…"},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_EQ(ipc::loggable_url(url), expected) << url.substr(0, 40);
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

TEST(IpcStatus, EachRefusalHasItsStatus) {
  const std::pair<Responder::Refusal, int> cases[] = {
      {Responder::Refusal::BadRequest, 400}, {Responder::Refusal::Forbidden, 403},
      {Responder::Refusal::NotFound, 404},   {Responder::Refusal::TooLarge, 413},
      {Responder::Refusal::Failed, 500},
  };
  for (auto [kind, status] : cases) EXPECT_EQ(ipc::status_of(kind), status);
}

TEST(IpcCall, OurPageWithPostOnly) {
  struct Case {
    bool ours;
    std::optional<std::string_view> origin;
    std::string_view method;
    std::optional<Responder::Refusal> refusal;
  };
  const Case cases[] = {
      {true, "app://localhost", "POST", std::nullopt},
      {true, "app://localhost", "GET", Responder::Refusal::BadRequest},
      {true, "app://localhost", "post", Responder::Refusal::BadRequest},
      {true, "app://localhost", "PUT", Responder::Refusal::BadRequest},
      // The caller is checked first: a foreign page learns nothing about the method.
      {true, "https://pay.example.com", "GET", Responder::Refusal::Forbidden},
      {false, "app://localhost", "POST", Responder::Refusal::Forbidden},
      {true, std::nullopt, "POST", Responder::Refusal::Forbidden},
  };
  for (const auto& c : cases) {
    auto refusal = ipc::check_call(c.ours, c.origin, c.method);
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << c.method;
    if (refusal) {
      EXPECT_EQ(refusal->kind, *c.refusal) << c.method;
    }
  }
}

TEST(IpcPreflight, OnlyOurPageIsToldWhatItMaySend) {
  auto allowed = ipc::preflight(false);
  EXPECT_EQ(allowed.status, 204);
  EXPECT_EQ(
      allowed.headers,
      (ipc::Headers{{"Access-Control-Allow-Origin", "app://localhost"},
                    {"Access-Control-Allow-Methods", "POST"},
                    {"Access-Control-Allow-Headers", "Content-Type, month, X-Quillowind-Transport"},
                    {"Access-Control-Max-Age", "600"}}));
  auto refused = ipc::preflight(true);
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.headers.empty());
}

TEST(IpcMark, OnlyABodyCarryingTheTransportsMarkIsReadAtTheLengthItDeclares) {
  const std::string mark = ipc::new_transport_mark();
  ASSERT_EQ(mark.size(), 32u);
  EXPECT_EQ(mark.find_first_not_of("0123456789abcdef"), std::string::npos) << mark;
  EXPECT_NE(ipc::new_transport_mark(), mark);

  struct Case {
    std::string sent;  // the mark header's value; "<none>": no such header
    std::string_view expected;
    std::optional<std::size_t> length;  // the declared length; none: refused
  };
  const Case cases[] = {
      {mark + " 15", mark, 15},
      {mark + " 0", mark, 0},
      {mark + " 33554432", mark, 33554432},
      {mark + " 18446744073709551615", mark, SIZE_MAX},
      // The mark alone declares nothing: it is no mark.
      {mark, mark, std::nullopt},
      {mark + " ", mark, std::nullopt},
      {mark + "  15", mark, std::nullopt},
      {mark + " 15 ", mark, std::nullopt},
      {mark + " +15", mark, std::nullopt},
      {mark + " -1", mark, std::nullopt},
      {mark + " 0x10", mark, std::nullopt},
      {mark + " 1.5", mark, std::nullopt},
      {mark + " 18446744073709551616", mark, std::nullopt},
      {mark + "15", mark, std::nullopt},
      {mark + "\t15", mark, std::nullopt},
      // A frame of the page's own making, a beacon, an address that changes its mind: no mark.
      {"<none>", mark, std::nullopt},
      {"", mark, std::nullopt},
      {" 15", mark, std::nullopt},
      {mark.substr(0, 31) + " 15", mark, std::nullopt},
      {mark + "0 15", mark, std::nullopt},
      {std::string(32, '0') + " 15", mark, std::nullopt},
      // A shell without a mark reads no body at all.
      {" 0", "", std::nullopt},
      {"<none>", "", std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers{{"content-type", "application/json"}};
    if (c.sent != "<none>") headers["x-quillowind-transport"] = c.sent;
    auto checked = ipc::check_mark(headers, c.expected);
    if (c.length) {
      ASSERT_TRUE(std::holds_alternative<std::size_t>(checked)) << '"' << c.sent << '"';
      EXPECT_EQ(std::get<std::size_t>(checked), *c.length) << '"' << c.sent << '"';
    } else {
      ASSERT_TRUE(std::holds_alternative<ipc::Refusal>(checked)) << '"' << c.sent << '"';
      const auto& refusal = std::get<ipc::Refusal>(checked);
      EXPECT_EQ(refusal.kind, Responder::Refusal::BadRequest);
      EXPECT_EQ(refusal.text,
                "malformed request body: only the page's own transport can send a body");
    }
  }
  // Under another name the mark is a header like any other.
  EXPECT_TRUE(std::holds_alternative<ipc::Refusal>(
      ipc::check_mark({{"x-quillowind-transport-x", mark + " 0"}}, mark)));
}

TEST(IpcMark, IsNoParameterOfARawCall) {
  struct {
    std::optional<std::string> text{std::string("\x89PNG", 4)};
    std::function<Result<std::vector<std::uint8_t>>()> reader() {
      return [this]() -> Result<std::vector<std::uint8_t>> {
        return std::vector<std::uint8_t>(text->begin(), text->end());
      };
    }
  } body;
  auto made = ipc::make_call({"/save_image",
                              "application/octet-stream",
                              {{"month", "2024-05"}, {"x-quillowind-transport", "0123 4"}},
                              body.reader(),
                              4});
  ASSERT_TRUE(std::holds_alternative<rt::Invocation>(made));
  EXPECT_EQ(std::get<rt::Invocation>(made).headers,
            (std::map<std::string, std::string>{{"month", "2024-05"}}));
}

// A request whose body the test supplies, counting how often it was read.
struct Body {
  std::optional<std::string> text;  // none: the body cannot be read
  int reads = 0;

  std::function<Result<std::vector<std::uint8_t>>()> reader() {
    return [this]() -> Result<std::vector<std::uint8_t>> {
      ++reads;
      if (!text) return std::unexpected(AppError::runtime("malformed request body: unreadable"));
      return std::vector<std::uint8_t>(text->begin(), text->end());
    };
  }
  // The length the transport declares for it: its own.
  std::size_t length() const { return text ? text->size() : 0; }
};

TEST(IpcMakeCall, JsonAndRawBodiesBecomeCalls) {
  Body json{R"({"id":"t1"})"};
  auto made = ipc::make_call({"/get_take", "application/json", {}, json.reader(), json.length()});
  ASSERT_TRUE(std::holds_alternative<rt::Invocation>(made));
  auto& call = std::get<rt::Invocation>(made);
  EXPECT_EQ(call.name, "get_take");
  EXPECT_EQ(call.args.dump(), R"({"id":"t1"})");
  EXPECT_TRUE(call.body.empty());
  EXPECT_TRUE(call.headers.empty());
  EXPECT_FALSE(call.raw);

  // A body without a Content-Type is read as JSON too.
  Body empty{""};
  made = ipc::make_call({"/app_version", std::nullopt, {{"x", "y"}}, empty.reader(), 0});
  ASSERT_TRUE(std::holds_alternative<rt::Invocation>(made));
  EXPECT_EQ(std::get<rt::Invocation>(made).args.dump(), "{}");
  EXPECT_TRUE(std::get<rt::Invocation>(made).headers.empty());
  EXPECT_FALSE(std::get<rt::Invocation>(made).raw);

  Body raw{std::string("\x89PNG\0\x01", 6)};
  made = ipc::make_call(
      {"/save_image", "application/octet-stream", {{"month", "2024-05"}}, raw.reader(), 6});
  ASSERT_TRUE(std::holds_alternative<rt::Invocation>(made));
  auto& image = std::get<rt::Invocation>(made);
  EXPECT_EQ(image.name, "save_image");
  EXPECT_EQ(image.body.size(), 6u);
  EXPECT_EQ(image.headers, (std::map<std::string, std::string>{{"month", "2024-05"}}));
  EXPECT_EQ(image.args.dump(), "{}");
  EXPECT_TRUE(image.raw);
  // An empty picture is still raw bytes, not an empty JSON body.
  Body nothing{""};
  made = ipc::make_call({"/copy_image", "application/octet-stream", {}, nothing.reader(), 0});
  ASSERT_TRUE(std::holds_alternative<rt::Invocation>(made));
  EXPECT_TRUE(std::get<rt::Invocation>(made).raw);
}

TEST(IpcMakeCall, MalformedRequestsAreRefusedWithTheirReason) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> content_type;
    std::optional<std::string> body;
    Responder::Refusal kind;
    std::string text_start;
    int reads;  // a bad name is refused before the body is read
  };
  const std::string too_large(ipc::kBodyLimit + 1, 'x');
  const Case cases[] = {
      {"/bad%zz", "application/json", "{}", Responder::Refusal::BadRequest,
       "malformed command name", 0},
      {"", "application/json", "{}", Responder::Refusal::BadRequest, "malformed command name", 0},
      {"/get_take", "application/json", std::nullopt, Responder::Refusal::BadRequest,
       "malformed request body", 1},
      {"/get_take", "application/json", "[1]", Responder::Refusal::BadRequest,
       "malformed request body", 1},
      {"/get_take", "application/json", too_large, Responder::Refusal::TooLarge,
       "request body too large", 1},
      {"/save_image", "application/octet-stream", too_large, Responder::Refusal::TooLarge,
       "request body too large", 1},
      {"/save_settings", "application/json",
       "{\"value\":" + std::string(70'000, '[') + std::string(70'000, ']') + "}",
       Responder::Refusal::BadRequest, "malformed request body: nested deeper than 256 levels", 1},
  };
  for (const auto& c : cases) {
    Body body{c.body};
    auto made = ipc::make_call({c.path, c.content_type, {}, body.reader(), body.length()});
    ASSERT_TRUE(std::holds_alternative<ipc::Refusal>(made)) << c.path << " " << c.text_start;
    const auto& refusal = std::get<ipc::Refusal>(made);
    EXPECT_EQ(refusal.kind, c.kind) << c.text_start;
    EXPECT_TRUE(refusal.text.starts_with(c.text_start)) << refusal.text;
    EXPECT_EQ(body.reads, c.reads) << c.text_start;
  }
  // A body of exactly the limit is accepted.
  Body limit{std::string(ipc::kBodyLimit, 'x')};
  EXPECT_TRUE(std::holds_alternative<rt::Invocation>(ipc::make_call(
      {"/save_image", "application/octet-stream", {}, limit.reader(), limit.length()})));
}

TEST(IpcMakeCall, ABodyReadBackAtAnotherLengthThanItsMarkDeclaresIsRefused) {
  struct Case {
    std::optional<std::string_view> content_type;
    std::string body;
    std::size_t declared;
    std::optional<std::string> refusal;  // none: the call is made
  };
  const std::string limit(ipc::kBodyLimit, 'x');
  const Case cases[] = {
      {"application/json", R"({"limit":0})", 11, std::nullopt},
      {"application/octet-stream", std::string("\x89PNG\0", 5), 5, std::nullopt},
      {"application/json", "", 0, std::nullopt},
      {"application/octet-stream", limit, limit.size(), std::nullopt},
      // A Blob the engine hands over as nothing: not an empty call.
      {"application/json", "", 11,
       "malformed request body: 0 bytes arrived where the transport sent 11"},
      {"application/octet-stream", "", 5,
       "malformed request body: 0 bytes arrived where the transport sent 5"},
      {"application/json", "{}", 0,
       "malformed request body: 2 bytes arrived where the transport sent 0"},
      {"application/json", R"({"limit":0})", 10,
       "malformed request body: 11 bytes arrived where the transport sent 10"},
      {std::nullopt, "{}", SIZE_MAX,
       "malformed request body: 2 bytes arrived where the transport sent 18446744073709551615"},
  };
  for (const auto& c : cases) {
    Body body{c.body};
    auto made = ipc::make_call({"/list_takes", c.content_type, {}, body.reader(), c.declared});
    EXPECT_EQ(body.reads, 1) << c.declared;
    if (!c.refusal) {
      EXPECT_TRUE(std::holds_alternative<rt::Invocation>(made))
          << c.body.size() << " " << c.declared;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ipc::Refusal>(made)) << c.body.size() << " " << c.declared;
    EXPECT_EQ(std::get<ipc::Refusal>(made).kind, Responder::Refusal::BadRequest);
    EXPECT_EQ(std::get<ipc::Refusal>(made).text, *c.refusal);
  }
  // Over the limit, the size is what is refused, whatever was declared.
  Body large{std::string(ipc::kBodyLimit + 1, 'x')};
  auto made = ipc::make_call({"/save_image", "application/octet-stream", {}, large.reader(), 2});
  ASSERT_TRUE(std::holds_alternative<ipc::Refusal>(made));
  EXPECT_EQ(std::get<ipc::Refusal>(made).kind, Responder::Refusal::TooLarge);
}

TEST(IpcAddress, OnlyLocalhostAnswersCommands) {
  struct Case {
    std::string_view uri;
    bool answered;
  };
  const Case cases[] = {
      {"ipc://localhost/list_takes", true},
      {"ipc://localhost/plugin%3Aopener%7Copen_url", true},
      {"ipc://localhost/save_image?month=2024-05", true},
      {"IPC://LOCALHOST/app_version", true},
      {"ipc://localhost", true},
      {"ipc://elsewhere.example/list_takes", false},
      {"ipc://localhost.example/list_takes", false},
      {"ipc://localhostx/list_takes", false},
      {"ipc://local/list_takes", false},
      {"ipc://localhost:1/list_takes", false},
      {"ipc://localhost:/list_takes", false},
      {"ipc://user@localhost/list_takes", false},
      {"ipc://127.0.0.1/list_takes", false},
      {"ipc:///list_takes", false},
      {"ipc:/list_takes", false},
      {"ipc:list_takes", false},
      {"app://localhost/list_takes", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto refusal = ipc::check_address(c.uri);
    EXPECT_EQ(!refusal.has_value(), c.answered) << c.uri;
    if (refusal) {
      EXPECT_EQ(refusal->kind, Responder::Refusal::NotFound) << c.uri;
      EXPECT_EQ(refusal->text, "commands are answered at ipc://localhost only") << c.uri;
    }
  }
}

TEST(IpcMakeCall, ReadingAndParsingAreTwoStepsAndOnlyLargeJsonLeavesTheMainThread) {
  // Read: the JSON text waits in the body, unparsed, so that it can be parsed elsewhere.
  Body json{R"({"id":"t1"})"};
  auto read = ipc::read_call({"/get_take", "application/json", {}, json.reader(), json.length()});
  ASSERT_TRUE(std::holds_alternative<rt::Invocation>(read));
  auto& pending = std::get<rt::Invocation>(read);
  EXPECT_EQ(std::string(pending.body.begin(), pending.body.end()), R"({"id":"t1"})");
  EXPECT_FALSE(ipc::parse_off_main(pending));
  auto parsed = ipc::parse_call(std::move(pending));
  ASSERT_TRUE(std::holds_alternative<rt::Invocation>(parsed));
  EXPECT_EQ(std::get<rt::Invocation>(parsed).args.dump(), R"({"id":"t1"})");
  EXPECT_TRUE(std::get<rt::Invocation>(parsed).body.empty());

  Body bad{"{bad"};
  read = ipc::read_call({"/get_take", "application/json", {}, bad.reader(), bad.length()});
  ASSERT_TRUE(std::holds_alternative<rt::Invocation>(read));
  auto refused = ipc::parse_call(std::get<rt::Invocation>(std::move(read)));
  ASSERT_TRUE(std::holds_alternative<ipc::Refusal>(refused));
  EXPECT_EQ(std::get<ipc::Refusal>(refused).kind, Responder::Refusal::BadRequest);

  struct Case {
    std::optional<std::string_view> content_type;
    std::size_t size;
    bool off_main;
  };
  const Case cases[] = {
      {"application/json", ipc::kInlineParseLimit, false},
      {"application/json", ipc::kInlineParseLimit + 1, true},
      {std::nullopt, 31u << 20, true},
      // Raw bytes are never parsed, wherever they are.
      {"application/octet-stream", 31u << 20, false},
  };
  for (const auto& c : cases) {
    Body body{std::string(c.size, ' ')};
    auto call =
        ipc::read_call({"/save_settings", c.content_type, {}, body.reader(), body.length()});
    ASSERT_TRUE(std::holds_alternative<rt::Invocation>(call)) << c.size;
    EXPECT_EQ(ipc::parse_off_main(std::get<rt::Invocation>(call)), c.off_main) << c.size;
  }
}

TEST(IpcRoute, OnlyTheShellsOwnEndpointsStayInTheShell) {
  const std::pair<const char*, ipc::Route> cases[] = {
      {"plugin:shell|page_ready", ipc::Route::PageReady},
      {"plugin:opener|open_url", ipc::Route::OpenUrl},
      {"app_version", ipc::Route::Dispatcher},
      {"page_ready", ipc::Route::Dispatcher},
      {"open_url", ipc::Route::Dispatcher},
      {"plugin:shell|page_ready ", ipc::Route::Dispatcher},
      {"PLUGIN:SHELL|PAGE_READY", ipc::Route::Dispatcher},
      {"", ipc::Route::Dispatcher},
  };
  for (auto [name, route] : cases) EXPECT_EQ(ipc::route_of(name), route) << name;
}

TEST(IpcOpenUrl, AUrlAndNoProgram) {
  using rt::Json;
  struct Case {
    Json args;
    std::variant<std::string, Responder::Refusal> expected;
  };
  const Case cases[] = {
      {Json{{"url", "https://example.com/terms/"}, {"with", nullptr}},
       "https://example.com/terms/"},
      {Json{{"url", "mailto:a@example.com"}}, "mailto:a@example.com"},
      {Json{{"url", "https://example.com"}, {"with", "firefox"}}, Responder::Refusal::BadRequest},
      {Json{{"url", "https://example.com"}, {"with", false}}, Responder::Refusal::BadRequest},
      {Json{{"url", 5}}, Responder::Refusal::BadRequest},
      {Json::object(), Responder::Refusal::BadRequest},
      {Json{{"url", "file:///etc/passwd"}}, Responder::Refusal::Forbidden},
      {Json{{"url", "javascript:alert(1)"}}, Responder::Refusal::Forbidden},
  };
  for (const auto& c : cases) {
    auto link = ipc::link_to_open(c.args);
    if (const auto* url = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(link)) << c.args.dump();
      EXPECT_EQ(std::get<std::string>(link), *url);
    } else {
      ASSERT_TRUE(std::holds_alternative<ipc::Refusal>(link)) << c.args.dump();
      EXPECT_EQ(std::get<ipc::Refusal>(link).kind, std::get<Responder::Refusal>(c.expected))
          << c.args.dump();
    }
  }
}

TEST(IpcHeaders, RepliesAllowOurPageAndPagesCarryThePolicy) {
  EXPECT_EQ(ipc::reply_headers("application/json"),
            (ipc::Headers{{"Content-Type", "application/json"},
                          {"Access-Control-Allow-Origin", "app://localhost"},
                          {"Cache-Control", "no-store"}}));
  EXPECT_EQ(ipc::page_headers("text/html; charset=utf-8", "default-src 'self'"),
            (ipc::Headers{{"Content-Type", "text/html; charset=utf-8"},
                          {"Content-Security-Policy", "default-src 'self'"},
                          {"X-Content-Type-Options", "nosniff"}}));
}

}  // namespace

namespace {

TEST(IpcPageGlobals, GivesTheLabelAndThePaymentHostsAsLiterals) {
  struct Case {
    std::string label;
    std::vector<std::string> hosts;
    std::string expected;
  };
  const Case cases[] = {
      {"main",
       {"*.pay.example", "127.0.0.1:*"},
       "window.__QW_LABEL__ = \"main\";\n"
       "window.__QW_PAYMENT_HOSTS__ = [\"*.pay.example\",\"127.0.0.1:*\"];\n"},
      {"overlay", {}, "window.__QW_LABEL__ = \"overlay\";\nwindow.__QW_PAYMENT_HOSTS__ = [];\n"},
      // A value that would end the string or the script stays inside its literal.
      {"a\"b</script>",
       {"x\";alert(1)//"},
       "window.__QW_LABEL__ = \"a\\\"b</script>\";\n"
       "window.__QW_PAYMENT_HOSTS__ = [\"x\\\";alert(1)//\"];\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc::page_globals(c.label, c.hosts), c.expected);
}

}  // namespace
