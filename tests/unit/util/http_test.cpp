/*
 * Drives http::Client against an in-process fake server that records each request it receives and
 * answers with the reply scripted through reply(). Each test builds a client from options such as
 * timeouts, a stall limit, a ceiling or a body cap. It sends one or more http::Request values,
 * then checks either the Response (status, body, headers) or the AppError returned in its place.
 * What actually arrived is read back through last() or requests(). The last two tests check
 * Response::header lookup and status_text without any server.
 */
#include "util/http.hpp"

#include "fakes/fake_http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Given to every client these tests create; the first test checks that it arrives as the
// User-Agent header.
constexpr std::string_view kUserAgent = "quillowind-test/1";

// A recognisable body and header show that the client read the reply it was sent.
const fakes::ScriptedReply kEchoReply{
    .body = "ok", .content_type = "text/plain", .headers = {{"X-Request-Id", "42"}}};

// Each test gets its own fake server, created with the fixture, and url() builds addresses from
// that server's base URL.
class HttpTest : public ::testing::Test {
 protected:
  // Concatenates the base URL and the path with nothing between them, so a path such as "/echo"
  // must begin with a slash.
  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  // The defaults give a 10 s whole-request limit and the library's default body cap. Tests pass
  // 300 ms, 0 ms or a 1024-byte cap to exercise those limits. value() on a failed create does not
  // return a client, so a rejected option set ends the test there.
  static http::Client make_client(std::chrono::milliseconds timeout = 10s,
                                  std::size_t max_body_bytes = http::kDefaultMaxBodyBytes) {
    return http::Client::create({.user_agent = std::string(kUserAgent),
                                 .connect_timeout = 5s,
                                 .timeout = timeout,
                                 .max_body_bytes = max_body_bytes})
        .value();
  }

  // An absent header reads as empty.
  static std::string header(const fakes::SeenRequest& request, const std::string& name) {
    return request.header(name).value_or("");
  }

  // A scripted reply stays in force until replaced, and recorded requests accumulate. last() gives
  // the newest request and requests() gives all of them.
  fakes::FakeHttpServer server_;
};

// One client sends five methods in turn, each to /echo with a bearer token. Content-Type is added
// only where a case names one, so GET, PATCH and DELETE must arrive with none. That shows the
// client adds no default type of its own.
TEST_F(HttpTest, MethodUserAgentHeadersAndBodyReachTheServer) {
  struct Case {
    std::string method;
    std::string body;
    std::optional<std::string> content_type;
  };
  const Case cases[] = {
      {"GET", "", std::nullopt},
      {"POST", R"({"email":"a@b.c"})", "application/json"},
      {"PUT", R"({"name":"Work"})", "application/json"},
      {"PATCH", "raw bytes", std::nullopt},  // must not be labelled as a form
      {"DELETE", "", std::nullopt},
  };
  // Set once, before the loop, so every case gets the same echo reply.
  server_.reply(kEchoReply);
  const http::Client client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    http::Request request{.method = c.method, .url = url("/echo"), .body = c.body};
    request.headers.emplace_back("Authorization", "Bearer sk-123");
    if (c.content_type) request.headers.emplace_back("Content-Type", *c.content_type);

    const auto response = client.send(request);

    ASSERT_TRUE(response.has_value()) << response.error().text();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
    // The lower-case name finds the server's X-Request-Id header, so response lookup ignores case.
    EXPECT_EQ(response->header("x-request-id"), "42");
    const fakes::SeenRequest got = server_.last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(header(got, "User-Agent"), kUserAgent);
    EXPECT_EQ(header(got, "Authorization"), "Bearer sk-123");
    EXPECT_EQ(got.body, c.body);
    // value_or("") matches the fixture's header(), which reads an absent header as empty.
    EXPECT_EQ(header(got, "Content-Type"), c.content_type.value_or(""));
  }
}

// A body in pieces arrives as the one body they make, announced by its length (not chunked),
// however the pieces fall against libcurl's reads: empty ones, and one larger than its buffer.
TEST_F(HttpTest, ABodyInPiecesArrivesAsOneBodyOfItsLength) {
  // The expected body is head + large + tail. That is 13 + 204800 + 9 = 204822 bytes, and the two
  // empty pieces add nothing.
  const std::string head = "--b\r\nfile\r\n\r\n";
  std::string large(200 * 1024, '\0');
  // The byte values cycle through 0 to 250, including NUL, CR and LF. Any piece that is dropped,
  // repeated or reordered therefore changes the body.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  const std::string tail = "\r\n--b--\r\n";
  const std::string empty;
  http::Request request{.method = "POST", .url = url("/echo")};
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  // body_pieces gets byte views over these strings, which do not own the bytes, so the strings
  // must outlive send().
  const std::string* pieces[] = {&empty, &head, &large, &empty, &tail};
  for (const std::string* piece : pieces)
    request.body_pieces.push_back(std::as_bytes(std::span(*piece)));

  const auto response = make_client().send(request);

  ASSERT_TRUE(response.has_value()) << response.error().text();
  const fakes::SeenRequest got = server_.last();
  EXPECT_EQ(got.method, "POST");
  // EXPECT_TRUE instead of EXPECT_EQ keeps a 200 KiB mismatch from being printed; only the size
  // that arrived is shown.
  EXPECT_TRUE(got.body == head + large + tail) << got.body.size() << " bytes arrived";
  EXPECT_EQ(header(got, "Content-Length"),
            std::to_string(head.size() + large.size() + tail.size()));
  // An absent Transfer-Encoding, read as empty, shows the body went out with a length and not in
  // chunks.
  EXPECT_EQ(header(got, "Transfer-Encoding"), "");
}

TEST_F(HttpTest, MultipartPartsArriveWithNamesFileNamesAndTypes) {
  // The explicit length of 17 keeps the embedded NUL from ending the string. The data also holds a
  // 0xff byte, CR/LF and a boundary-like line, so the part must arrive byte for byte.
  const std::string audio("OggS\0\x01\xff\r\n--binary", 17);
  const http::Request request{
      .method = "POST",
      .url = url("/echo"),
      .headers = {{"Authorization", "Bearer sk-123"}},
      .parts =
          {{.name = "file", .data = audio, .filename = "speech.ogg", .content_type = "audio/ogg"},
           {.name = "model", .data = "whisper-1"},
           {.name = "polish", .data = "true"}},
  };

  const auto response = make_client().send(request);

  ASSERT_TRUE(response.has_value()) << response.error().text();
  const fakes::SeenRequest got = server_.last();
  EXPECT_THAT(header(got, "Content-Type"), StartsWith("multipart/form-data; boundary="));
  EXPECT_EQ(header(got, "Authorization"), "Bearer sk-123");
  // got.form is the server's parse of the multipart body, keyed by part name; exactly the three
  // parts sent must be there.
  ASSERT_EQ(got.form.size(), 3u);
  EXPECT_EQ(got.form.at("file").content, audio);
  EXPECT_EQ(got.form.at("file").filename, "speech.ogg");
  EXPECT_EQ(got.form.at("file").content_type, "audio/ogg");
  EXPECT_EQ(got.form.at("model").content, "whisper-1");
  // A part given no filename arrives without one, which reads as empty.
  EXPECT_EQ(got.form.at("model").filename, "");
  EXPECT_EQ(got.form.at("polish").content, "true");
}

// A 2 MiB multipart upload and a 2 MiB plain PUT body go through the same client. Each must arrive
// whole and without an Expect header.
TEST_F(HttpTest, LargeUploadsCarryNoExpectHeader) {
  // Well past the size at which libcurl would ask for "100 Continue".
  const std::string big(2 * 1024 * 1024, 'a');
  const http::Request cases[] = {
      {.method = "POST",
       .url = url("/echo"),
       .parts =
           {{.name = "file", .data = big, .filename = "speech.wav", .content_type = "audio/wav"}}},
      {.method = "PUT", .url = url("/echo"), .body = big},
  };
  const http::Client client = make_client();
  for (const http::Request& request : cases) {
    SCOPED_TRACE(request.method);
    const auto response = client.send(request);

    ASSERT_TRUE(response.has_value()) << response.error().text();
    const fakes::SeenRequest got = server_.last();
    EXPECT_FALSE(got.header("Expect").has_value());
    // Multipart data is read back from the parsed form, and a plain body from the raw body.
    const std::string& received = request.parts.empty() ? got.body : got.form.at("file").content;
    EXPECT_EQ(received.size(), big.size());
  }
}

// A 503 is not an error: the caller gets a Response carrying the status, the body and the headers.
TEST_F(HttpTest, ErrorStatusIsAResponseWithItsBody) {
  server_.reply({.status = 503, .body = R"({"error":{"message":"down for maintenance"}})"});

  const auto response = make_client().send({.url = url("/unavailable")});

  ASSERT_TRUE(response.has_value()) << response.error().text();
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, R"({"error":{"message":"down for maintenance"}})");
  EXPECT_EQ(response->header("Content-Type"), "application/json");
}

// The client hands back the 302 with its Location header. The server records exactly one request,
// to /redirect, so nothing was sent on to /landing.
TEST_F(HttpTest, RedirectIsReturnedNotFollowed) {
  server_.reply({.status = 302, .headers = {{"Location", "/landing"}}});

  const auto response = make_client().send(
      {.url = url("/redirect"), .headers = {{"Authorization", "Bearer sk-123"}}});

  ASSERT_TRUE(response.has_value()) << response.error().text();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("location"), "/landing");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);  // nothing went on to /landing
  EXPECT_EQ(requests.front().path, "/redirect");
}

// ClosedPort yields a port with nothing listening, so the connection is refused. The error text
// must mention the connection ("onnect" matches either case of its first letter). It must never
// repeat the Authorization value that was sent.
TEST_F(HttpTest, RefusedConnectionIsAnHttpErrorWithoutHeaderValues) {
  const fakes::ClosedPort closed;
  ASSERT_GT(closed.port(), 0);

  const auto response = make_client().send(
      {.method = "POST",
       .url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/audio/transcriptions",
       .headers = {{"Authorization", "Bearer sk-secret-key"}},
       .body = "{}"});

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), AppError::Kind::Http);
  EXPECT_THAT(response.error().text(), HasSubstr("onnect"));
  EXPECT_THAT(response.error().text(), Not(HasSubstr("sk-secret-key")));
}

TEST_F(HttpTest, WholeRequestTimeOutIsAnHttpError) {
  // Far longer than the client waits; the server cuts the wait short when the test ends.
  server_.reply({.body = "late", .content_type = "text/plain", .delay = 30s});

  // The client allows 300 ms against a reply held back 30 s, so the send fails as timed out
  // instead of waiting.
  const auto response = make_client(300ms).send({.url = url("/slow")});

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), AppError::Kind::Http);
  EXPECT_THAT(response.error().text(), HasSubstr("timed out"));
}

// A client for downloads: no whole-request limit, only one on a link that stops.
TEST_F(HttpTest, AStallLimitEndsAStoppedAnswerButNotASlowOne) {
  // Created without a whole-request timeout; only the connect timeout and the 1 s stall_timeout
  // bound a send.
  const auto client =
      http::Client::create(
          {.user_agent = std::string(kUserAgent), .connect_timeout = 5s, .stall_timeout = 1s})
          .value();
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;  // between the answer's chunks
    std::size_t chunk;
    bool arrives;
  };
  const std::string body(40, 'x');
  // Slow: ten chunks over two seconds. Stopped: one byte, then nothing for a minute.
  for (const Case c : {Case{"slow", 200ms, 4, true}, Case{"stopped", 60s, 1, false}}) {
    // Only the gap between chunks is measured against the stall limit. The slow case's 200 ms gaps
    // pass even though its whole answer runs past 1 s.
    server_.reply({.body = body,
                   .content_type = "text/plain",
                   .chunked = true,
                   .chunk_delay = c.gap,
                   .chunk_bytes = c.chunk});
    const auto response = client.send({.url = url("/download")});
    if (c.arrives) {
      ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error().text();
      EXPECT_EQ(response->body, body) << c.name;
    } else {
      ASSERT_FALSE(response.has_value()) << c.name;
      EXPECT_THAT(response.error().text(), HasSubstr("too slow")) << c.name;
      EXPECT_EQ(response.error().kind(), AppError::Kind::Http) << c.name;
    }
  }
}

// A client for downloads: a link that trickles just enough to pass a stall limit still ends, at
// a ceiling of at least `floor` that grows with the answer's announced size, or with the body
// cap when no size is announced. Here the floor is one second; each slow answer takes two.
TEST_F(HttpTest, ACeilingFollowsTheAnswersSizeAndEndsATrickle) {
  struct Case {
    const char* name;
    bool announced;  // Content-Length, or chunked without one
    std::chrono::milliseconds gap;
    std::uint64_t min_rate;  // bytes a second
    std::size_t cap;
    bool arrives;
  };
  const std::string body(40, 'x');
  // Each case builds its own client, whose ceiling is at least the 1 s floor and grows with the
  // size at min_rate. At 1,000,000 bytes a second, 40 or 1000 bytes need far less than 1 s, so the
  // floor rules. Under it, the quick case's ten 20 ms gaps pass, while the 2 s answers fail.
  const Case cases[] = {
      {"quick, under the floor", false, 20ms, 1'000'000, 1000, true},
      {"unknown size, over the floor", false, 200ms, 1'000'000, 1000, false},
      {"announced size, over the floor", true, 200ms, 1'000'000, http::kDefaultMaxBodyBytes, false},
      {"announced size, long enough at the rate", true, 200ms, 10, http::kDefaultMaxBodyBytes,
       true},
      {"unknown size, the cap long enough at the rate", false, 200ms, 10, 40, true},
  };
  for (const Case& c : cases) {
    const auto client = http::Client::create({.user_agent = std::string(kUserAgent),
                                              .connect_timeout = 5s,
                                              .ceiling = http::Options::Ceiling{1s, c.min_rate}})
                            .value();
    // Announced cases send a Content-Length body paced in 4-byte chunks. Unknown-size cases send
    // it chunked with no length, so the ceiling falls back on the request's cap.
    server_.reply({.body = body,
                   .content_type = "text/plain",
                   .chunked = !c.announced,
                   .paced = c.announced,
                   .chunk_delay = c.gap,
                   .chunk_bytes = 4});
    // The cap matters only without an announced size. At 10 bytes a second, a 40-byte cap allows 4
    // s, and so does a 40-byte Content-Length, both enough for the 2 s answer.
    const auto response = client.send({.url = url("/download"), .max_body_bytes = c.cap});
    if (c.arrives) {
      ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error().text();
      EXPECT_EQ(response->body, body) << c.name;
    } else {
      ASSERT_FALSE(response.has_value()) << c.name;
      EXPECT_EQ(response.error().kind(), AppError::Kind::Http) << c.name;
      // The message names the announced byte count when there is one, and otherwise says the size
      // was unknown.
      EXPECT_THAT(response.error().text(),
                  StartsWith(c.announced ? "the answer took longer than 1 s, the most allowed for "
                                           "40 bytes"
                                         : "the answer took longer than 1 s, the most allowed for "
                                           "an answer of unknown size"))
          << c.name;
    }
  }
}

TEST_F(HttpTest, ARequestMaySetItsOwnWholeLimit) {
  server_.reply({.body = "late", .content_type = "text/plain", .delay = 30s});
  // The client-wide limit is 0 ms, but the request sets its own 300 ms. That still ends the 30 s
  // delayed reply as timed out.
  const auto response = make_client(0ms).send({.url = url("/slow"), .timeout = 300ms});
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().text(), HasSubstr("timed out"));
}

// With a client cap of 1024 bytes, exactly 1024 is accepted whether sized or chunked. A
// Content-Length of 1025 is refused from its announced length. A chunked 4096-byte answer is
// refused once reading passes the cap.
TEST_F(HttpTest, ResponseBodyIsCapped) {
  struct Case {
    std::string what;
    std::size_t size;
    bool chunked;
    bool accepted;
  };
  const Case cases[] = {
      {"sized 1024", 1024, false, true},
      {"sized 1025", 1025, false, false},  // announced by Content-Length
      {"chunked 1024", 1024, true, true},
      {"chunked 4096", 4096, true, false},  // discovered while reading
  };
  const http::Client client = make_client(10s, 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.reply(
        {.body = std::string(c.size, 'x'), .content_type = "text/plain", .chunked = c.chunked});

    const auto response = client.send({.url = url("/body")});

    if (c.accepted) {
      ASSERT_TRUE(response.has_value()) << response.error().text();
      EXPECT_EQ(response->body.size(), 1024u);
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().kind(), AppError::Kind::Http);
      EXPECT_EQ(response.error().text(), "the response body is larger than 1024 bytes");
    }
  }
}

// Each case is refused before anything goes out: a method outside the client's set, CR/LF inside a
// header value, a colon in a header name, a file: URL. The error must not repeat the token, and
// the server must record no request at all.
TEST_F(HttpTest, MalformedRequestsAreRefusedBeforeSending) {
  struct Case {
    const char* what;
    http::Request request;
  };
  const Case cases[] = {
      {"unknown method", {.method = "TRACE", .url = url("/echo")}},
      {"header injection",
       {.url = url("/echo"), .headers = {{"Authorization", "Bearer sk-1\r\nX-Injected: 1"}}}},
      {"header name with a colon", {.url = url("/echo"), .headers = {{"X-A: b", "c"}}}},
      {"unsupported scheme", {.url = "file:///etc/passwd"}},
  };
  const http::Client client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto response = client.send(c.request);

    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind(), AppError::Kind::Http);
    EXPECT_THAT(response.error().text(), Not(HasSubstr("sk-1")));
  }
  EXPECT_TRUE(server_.requests().empty());
}

// Names compare regardless of case, and the first of repeated headers wins. A present but empty
// value is "" and not nullopt. A prefix of a name does not match.
TEST(HttpResponse, HeaderLookupIgnoresCase) {
  const http::Response response{.status = 200,
                                .headers = {{"Content-Type", "application/json"},
                                            {"X-Trace", "first"},
                                            {"x-trace", "second"},
                                            {"Empty", ""}}};
  struct Case {
    std::string_view name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"content-type", "application/json"},
      {"CONTENT-TYPE", "application/json"},
      {"X-TRACE", "first"},  // the first of repeated headers
      {"empty", ""},
      {"Content-Typ", std::nullopt},
      {"Missing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(response.header(c.name), c.expected) << c.name;
  }
}

// status_text joins the number with its standard reason phrase. Codes without one, such as 499 and
// 0, get "<unknown status code>".
TEST(StatusText, NumberAndStandardPhrase) {
  EXPECT_EQ(http::status_text(200), "200 OK");
  EXPECT_EQ(http::status_text(401), "401 Unauthorized");
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(418), "418 I'm a teapot");
  EXPECT_EQ(http::status_text(429), "429 Too Many Requests");
  EXPECT_EQ(http::status_text(502), "502 Bad Gateway");
  EXPECT_EQ(http::status_text(499), "499 <unknown status code>");
  EXPECT_EQ(http::status_text(0), "0 <unknown status code>");
}

}  // namespace
