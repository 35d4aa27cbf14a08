// A loopback HTTP server for tests: it records every request and answers with scripted replies.
#pragma once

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
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakes {

// One part of a multipart/form-data request, as the server's own parser read it.
struct FormPart {
  std::string content;
  std::string filename;
  std::string content_type;
};

struct SeenRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // the request line's target as sent: undecoded, query included
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;
  std::map<std::string, FormPart> form;  // filled for multipart/form-data requests

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(const std::string& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
  }
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // How long to wait before answering; cut short when the server stops.
  std::chrono::milliseconds delay{0};
  // Sent with chunked transfer encoding and no Content-Length, so that the client learns the size
  // only by reading the body.
  bool chunked = false;
  // Sent in pieces with its Content-Length announced first: a slow link whose client knows the
  // size from the start.
  bool paced = false;
  // With chunked or paced: the pause before each piece after the first, so that a body trickles
  // in (a slow link) or stops for a while (a stalled one); cut short when the server stops.
  std::chrono::milliseconds chunk_delay{0};
  // With chunked or paced: the size of each piece.
  std::size_t chunk_bytes = 256;
};

// Listens on 127.0.0.1 on a free port from construction until destruction. Replies are used in
// the order they were queued; once the queue is empty the last one given is repeated, and before
// any is given the answer is 200 with "{}". With a handler, queued replies are still used first,
// once each, and the handler answers everything else.
class FakeHttpServer {
 public:
  // Answers one request; runs on the server's threads, outside the server's lock.
  using Handler = std::function<ScriptedReply(const SeenRequest&)>;

  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  void reply(ScriptedReply reply);
  // Set before the first request; the handler must outlive the server's last request.
  void handle_with(Handler handler);
  std::vector<SeenRequest> requests() const;
  // The last request, or an empty one when none came.
  SeenRequest last() const;

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  // Waits `delay`, or less when the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds delay);

  httplib::Server server_;
  std::thread listener_;
  std::atomic<bool> listener_done_{false};
  int port_ = -1;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::deque<ScriptedReply> queue_;
  ScriptedReply current_{.status = 200, .body = "{}"};
  Handler handler_;
  std::vector<SeenRequest> seen_;
};

// A loopback port that is bound but never listens, so every connection to it is refused. Holding
// it keeps another process from taking the port meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace fakes
