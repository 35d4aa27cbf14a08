#include "util/http.hpp"

// Debian ships cpp-httplib as a compiled library built with these features, and the header's
// class layouts depend on them: it must be read with the same switches.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kUserAgent = "quillowind-test/1";

struct SeenPart {
  std::string content;
  std::string filename;
  std::string content_type;
};

// What the server saw of the last request that reached it.
struct Seen {
  std::string method;
  std::string user_agent;
  std::string authorization;
  std::string content_type;
  std::string body;
  bool had_expect = false;
  std::map<std::string, SeenPart> parts;
};

// A port that is bound but never listens, so every connection to it is refused. Holding it open
// keeps another process from taking the port meanwhile.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_ = Seen{.method = req.method,
                   .user_agent = req.get_header_value("User-Agent"),
                   .authorization = req.get_header_value("Authorization"),
                   .content_type = req.get_header_value("Content-Type"),
                   .body = req.body,
                   .had_expect = req.has_header("Expect")};
      for (const auto& [name, part] : req.files) {
        seen_.parts[name] = {part.content, part.filename, part.content_type};
      }
      ++requests_;
      res.set_header("X-Request-Id", "42");
      res.set_content("ok", "text/plain");
    };
    server_.Get("/echo", record);
    server_.Post("/echo", record);
    server_.Put("/echo", record);
    server_.Patch("/echo", record);
    server_.Delete("/echo", record);

    server_.Get("/unavailable", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content(R"({"error":{"message":"down for maintenance"}})", "application/json");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/landing", 302);
    });
    server_.Get("/landing", [this](const httplib::Request&, httplib::Response& res) {
      ++landing_hits_;
      res.set_content("landed", "text/plain");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      release_.wait_for(lock, 30s, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    server_.Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    // Chunked, so that the client cannot know the size before reading it.
    server_.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t total = std::stoul(req.matches[1]);
      res.set_chunked_content_provider(
          "text/plain", [total](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
              sink.done();
              return true;
            }
            const std::string chunk(std::min<std::size_t>(256, total - offset), 'x');
            return sink.write(chunk.data(), chunk.size());
          });
    });

    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    listener_ = std::thread([this] {
      server_.listen_after_bind();
      listener_done_ = true;
    });
  }

  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    release_.notify_all();
    if (!listener_.joinable()) return;
    // stop() does nothing until the accept loop has started.
    while (!server_.is_running() && !listener_done_) std::this_thread::yield();
    server_.stop();
    listener_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  static http::Client make_client(std::chrono::milliseconds timeout = 10s,
                                  std::size_t max_body_bytes = http::kDefaultMaxBodyBytes) {
    return http::Client::create({.user_agent = std::string(kUserAgent),
                                 .connect_timeout = 5s,
                                 .timeout = timeout,
                                 .max_body_bytes = max_body_bytes})
        .value();
  }

  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread listener_;
  std::atomic<bool> listener_done_ = false;

  std::mutex mutex_;  // guards seen_ and released_
  Seen seen_;
  bool released_ = false;
  std::condition_variable release_;
  std::atomic<int> requests_ = 0;
  std::atomic<int> landing_hits_ = 0;
};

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
    EXPECT_EQ(response->header("x-request-id"), "42");
    const Seen got = seen();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.user_agent, kUserAgent);
    EXPECT_EQ(got.authorization, "Bearer sk-123");
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.content_type, c.content_type.value_or(""));
  }
}

TEST_F(HttpTest, MultipartPartsArriveWithNamesFileNamesAndTypes) {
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
  const Seen got = seen();
  EXPECT_THAT(got.content_type, StartsWith("multipart/form-data; boundary="));
  EXPECT_EQ(got.authorization, "Bearer sk-123");
  ASSERT_EQ(got.parts.size(), 3u);
  EXPECT_EQ(got.parts.at("file").content, audio);
  EXPECT_EQ(got.parts.at("file").filename, "speech.ogg");
  EXPECT_EQ(got.parts.at("file").content_type, "audio/ogg");
  EXPECT_EQ(got.parts.at("model").content, "whisper-1");
  EXPECT_EQ(got.parts.at("model").filename, "");
  EXPECT_EQ(got.parts.at("polish").content, "true");
}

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
    const Seen got = seen();
    EXPECT_FALSE(got.had_expect);
    const std::string& received = request.parts.empty() ? got.body : got.parts.at("file").content;
    EXPECT_EQ(received.size(), big.size());
  }
}

TEST_F(HttpTest, ErrorStatusIsAResponseWithItsBody) {
  const auto response = make_client().send({.url = url("/unavailable")});

  ASSERT_TRUE(response.has_value()) << response.error().text();
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, R"({"error":{"message":"down for maintenance"}})");
  EXPECT_EQ(response->header("Content-Type"), "application/json");
}

TEST_F(HttpTest, RedirectIsReturnedNotFollowed) {
  const auto response = make_client().send(
      {.url = url("/redirect"), .headers = {{"Authorization", "Bearer sk-123"}}});

  ASSERT_TRUE(response.has_value()) << response.error().text();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("location"), "/landing");
  EXPECT_EQ(landing_hits_, 0);
}

TEST_F(HttpTest, RefusedConnectionIsAnHttpErrorWithoutHeaderValues) {
  const ClosedPort closed;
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
  const auto response = make_client(300ms).send({.url = url("/slow")});

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), AppError::Kind::Http);
  EXPECT_THAT(response.error().text(), HasSubstr("timed out"));
}

TEST_F(HttpTest, ResponseBodyIsCapped) {
  struct Case {
    std::string path;
    bool accepted;
  };
  const Case cases[] = {
      {"/sized/1024", true},
      {"/sized/1025", false},  // announced by Content-Length
      {"/chunked/1024", true},
      {"/chunked/4096", false},  // discovered while reading
  };
  const http::Client client = make_client(10s, 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = client.send({.url = url(c.path)});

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
  EXPECT_EQ(requests_, 0);
}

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

}  // namespace
