// A small HTTP client over libcurl, shared by every part of the application that talks to a
// server (speech providers, the account service, the updater).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"

namespace http {

// Large enough for any transcript or account answer; small enough that a broken or hostile
// server cannot make us buffer without end.
inline constexpr std::size_t kDefaultMaxBodyBytes = 64 * 1024 * 1024;

struct Options {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{0};
  // The whole request, from connecting to the last byte of the answer. Zero: no limit.
  std::chrono::milliseconds timeout{0};
  // A longer answer fails the request instead of being cut short.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // A request that receives nothing for this long fails, however long it has run so far
  // (counted in whole seconds, at least one). Zero: no limit.
  std::chrono::milliseconds stall_timeout{0};
  // A whole-request limit that grows with the answer: `floor` at least, and as long as the
  // announced length (or the body cap, when no length is announced) takes at
  // `min_bytes_per_second`. It ends a link that trickles just enough to pass the stall limit,
  // without cutting short a large answer on a slow but working one. Unset: none.
  struct Ceiling {
    std::chrono::milliseconds floor{0};
    std::uint64_t min_bytes_per_second = 1;
  };
  std::optional<Ceiling> ceiling{};
};

// One part of a multipart/form-data body.
struct Part {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct Request {
  std::string method = "GET";  // GET, POST, PUT, PATCH or DELETE
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent as is when parts and body_pieces are empty
  // A body sent from where its pieces already lie, one after the other, in place of `body`:
  // nothing is copied into one buffer first (for a minute of WAV that is megabytes of fresh
  // memory written while the user waits for the text). The caller keeps the bytes alive until
  // `send` returns.
  std::vector<std::span<const std::byte>> body_pieces;
  std::vector<Part> parts;  // sent as multipart/form-data when not empty
  // Told of every received chunk of the answer's body: its length, and the total length when
  // the server announced one. Runs inside the transfer; it must not throw.
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk{};
  // A cap of this request's own in place of the client's (a package download is larger than
  // any other answer).
  std::optional<std::size_t> max_body_bytes{};
  // A whole-request limit of this request's own in place of the client's (zero: none).
  std::optional<std::chrono::milliseconds> timeout{};
};

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as received, in order
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// Safe to share between threads: each request runs on its own curl handle and the client holds
// nothing that a request changes.
class Client {
 public:
  // Fails (AppError::Http) when libcurl cannot be initialised.
  static Result<Client> create(Options options);

  // Blocks until the whole answer is in. A transport failure (connection, TLS, time-out,
  // malformed URL, oversized answer) is AppError::Http with libcurl's own text; any HTTP status,
  // 4xx and 5xx included, is a Response. Redirects are returned, never followed, so that a
  // bearer key is never resent to another address.
  Result<Response> send(const Request& request) const;

  const Options& options() const { return options_; }

 private:
  explicit Client(Options options) : options_(std::move(options)) {}

  Options options_;
};

// "401 Unauthorized": the number and the standard HTTP reason phrase, or "<unknown status code>"
// for a status that has none.
std::string status_text(long status);

// The standard reason phrase, or empty for a status that has none.
std::string_view reason_phrase(long status);

}  // namespace http
