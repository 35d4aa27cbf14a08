#include "util/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace http {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

constexpr std::array kMethods = {std::string_view("GET"), std::string_view("POST"),
                                 std::string_view("PUT"), std::string_view("PATCH"),
                                 std::string_view("DELETE")};

// libcurl's global state is set up once and never torn down: requests may still be running on
// worker threads while the process exits, and curl_global_cleanup is not safe against them.
CURLcode init_curl_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool has_header(const Request& request, std::string_view name) {
  return std::ranges::any_of(request.headers, [&](const auto& header) {
    return equals_ignoring_case(header.first, name);
  });
}

// Appends one line; curl_slist_append leaves the old list untouched when it fails.
bool append(HeaderList& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) return false;
  list.release();
  list.reset(head);
  return true;
}

// Header values are never part of an error text: they may hold a bearer key.
Result<HeaderList> build_headers(const Request& request) {
  HeaderList list;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() ||
        name.find_first_of(std::string_view(":\r\n \t\0", 6)) != std::string::npos) {
      return std::unexpected(AppError::http("a request header has an invalid name"));
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return std::unexpected(
          AppError::http(fmt::format("the request header {} holds a line break", name)));
    }
    // Our own rule below replaces any Expect the caller asked for.
    if (equals_ignoring_case(name, "Expect")) continue;
    // "Name;" is libcurl's way to send a header with an empty value; "Name:" would remove it.
    if (!append(list, value.empty() ? name + ";" : name + ": " + value)) {
      return std::unexpected(AppError::http(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    }
  }
  // libcurl asks for "100 Continue" before a large body and then waits up to a second for a
  // server that never answers it; an empty Expect turns that off.
  if (!append(list, "Expect:")) {
    return std::unexpected(AppError::http(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  }
  // A raw body would otherwise be labelled as a URL-encoded form.
  if (request.parts.empty() && !has_header(request, "Content-Type") &&
      !append(list, "Content-Type:")) {
    return std::unexpected(AppError::http(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  }
  return list;
}

Result<Mime> build_form(CURL* easy, const std::vector<Part>& parts) {
  Mime mime(curl_mime_init(easy));
  if (!mime) return std::unexpected(AppError::http(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  for (const Part& part : parts) {
    curl_mimepart* field = curl_mime_addpart(mime.get());
    if (field == nullptr)
      return std::unexpected(AppError::http(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    CURLcode rc = curl_mime_name(field, part.name.c_str());
    if (rc == CURLE_OK) rc = curl_mime_data(field, part.data.data(), part.data.size());
    if (rc == CURLE_OK && part.filename) rc = curl_mime_filename(field, part.filename->c_str());
    if (rc == CURLE_OK && part.content_type) rc = curl_mime_type(field, part.content_type->c_str());
    if (rc != CURLE_OK) return std::unexpected(AppError::http(curl_easy_strerror(rc)));
  }
  return mime;
}

// Where the next byte of a body sent in pieces comes from.
struct PieceReader {
  const std::vector<std::span<const std::byte>>* pieces = nullptr;
  std::size_t piece = 0;   // the piece being read
  std::size_t offset = 0;  // within that piece
};

curl_off_t total_size(const std::vector<std::span<const std::byte>>& pieces) {
  curl_off_t total = 0;
  for (const auto& piece : pieces) total += static_cast<curl_off_t>(piece.size());
  return total;
}

// Called from inside libcurl for the next stretch of the body: nothing may throw out of it.
std::size_t read_pieces(char* into, std::size_t size, std::size_t count, void* user) noexcept {
  auto* reader = static_cast<PieceReader*>(user);
  const auto& pieces = *reader->pieces;
  std::size_t room = size * count;
  std::size_t written = 0;
  while (room > 0 && reader->piece < pieces.size()) {
    const auto piece = pieces[reader->piece];
    const std::size_t n = std::min(room, piece.size() - reader->offset);
    if (n > 0) std::memcpy(into + written, piece.data() + reader->offset, n);
    written += n;
    room -= n;
    reader->offset += n;
    if (reader->offset == piece.size()) {
      ++reader->piece;
      reader->offset = 0;
    }
  }
  return written;
}

// libcurl rewinds the body when it must send it again (a retry on a fresh connection).
int seek_pieces(void* user, curl_off_t offset, int origin) noexcept {
  auto* reader = static_cast<PieceReader*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  const auto& pieces = *reader->pieces;
  auto left = static_cast<std::uint64_t>(offset);
  reader->piece = 0;
  reader->offset = 0;
  while (reader->piece < pieces.size() && left >= pieces[reader->piece].size()) {
    left -= pieces[reader->piece].size();
    ++reader->piece;
  }
  if (reader->piece == pieces.size() && left > 0) return CURL_SEEKFUNC_FAIL;
  reader->offset = static_cast<std::size_t>(left);
  return CURL_SEEKFUNC_OK;
}

struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool over_limit = false;
  CURL* easy = nullptr;
  const Request* request = nullptr;
};

std::optional<std::uint64_t> announced_length(CURL* easy) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

// Called from inside libcurl: nothing may throw out of it.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  if (length > sink->limit - sink->body.size()) {
    sink->over_limit = true;
    return 0;
  }
  try {
    sink->body.append(data, length);
    if (sink->request->on_chunk) sink->request->on_chunk(length, announced_length(sink->easy));
  } catch (...) {
    return 0;
  }
  return length;
}

// The ceiling's clock for one request, read by libcurl's progress callback.
struct CeilingWatch {
  Options::Ceiling ceiling;
  std::uint64_t cap = 0;  // the body cap, the size assumed when none is announced
  std::chrono::steady_clock::time_point start;
  // Filled when the ceiling ends the request.
  bool hit = false;
  std::optional<std::uint64_t> announced;
  std::chrono::milliseconds limit{0};
};

std::chrono::milliseconds ceiling_for(const Options::Ceiling& ceiling, std::uint64_t size) {
  const std::uint64_t rate = std::max<std::uint64_t>(1, ceiling.min_bytes_per_second);
  // In two steps, so that no size a server can announce overflows the milliseconds.
  const std::uint64_t ms = size / rate * 1000 + size % rate * 1000 / rate;
  const auto cap = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::max(ceiling.floor, std::chrono::milliseconds(std::min(ms, cap)));
}

// Called from inside libcurl about once a second even while nothing arrives, so a trickle is
// caught between its bytes: nothing may throw out of it.
int watch_ceiling(void* user, curl_off_t download_total, curl_off_t, curl_off_t,
                  curl_off_t) noexcept {
  auto* watch = static_cast<CeilingWatch*>(user);
  const std::optional<std::uint64_t> announced =
      download_total > 0 ? std::optional(static_cast<std::uint64_t>(download_total)) : std::nullopt;
  const auto limit = ceiling_for(watch->ceiling, announced.value_or(watch->cap));
  if (std::chrono::steady_clock::now() - watch->start <= limit) return 0;
  watch->hit = true;
  watch->announced = announced;
  watch->limit = limit;
  return 1;
}

std::string ceiling_error(const CeilingWatch& watch) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(watch.limit).count();
  return fmt::format(
      "the answer took longer than {} s, the most allowed for {}", seconds,
      watch.announced ? fmt::format("{} bytes", *watch.announced) : "an answer of unknown size");
}

// Called from inside libcurl once per header line: nothing may throw out of it.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  const std::size_t length = size * count;
  try {
    std::string_view line(data, length);
    // Each status line begins a new answer (after "100 Continue", for one); only the last
    // answer's headers belong to the response.
    if (line.starts_with("HTTP/")) {
      headers->clear();
      return length;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // An obsolete folded line continues the previous header's value.
      if (!headers->empty() && !trim(line).empty()) {
        headers->back().second.append(" ").append(trim(line));
      }
      return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return length;
    headers->emplace_back(std::string(line.substr(0, colon)),
                          std::string(trim(line.substr(colon + 1))));
  } catch (...) {
    return 0;
  }
  return length;
}

class OptionSetter {
 public:
  explicit OptionSetter(CURL* easy) : easy_(easy) {}

  template <class T>
  void operator()(CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(easy_, option, value);
    if (first_error_ == CURLE_OK) first_error_ = rc;
  }

  CURLcode first_error() const { return first_error_; }

 private:
  CURL* easy_;
  CURLcode first_error_ = CURLE_OK;
};

long milliseconds(std::chrono::milliseconds duration) {
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(0, duration.count()));
}

std::string transfer_error(CURLcode rc, const char* error_buffer) {
  const std::string_view detail = trim(error_buffer);
  return detail.empty() ? std::string(curl_easy_strerror(rc)) : std::string(detail);
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

Result<Client> Client::create(Options options) {
  const CURLcode rc = init_curl_once();
  if (rc != CURLE_OK) return std::unexpected(AppError::http(curl_easy_strerror(rc)));
  // Every request needs a handle of its own; one that cannot be made now never will be.
  if (!EasyHandle(curl_easy_init())) {
    return std::unexpected(AppError::http(curl_easy_strerror(CURLE_FAILED_INIT)));
  }
  return Client(std::move(options));
}

Result<Response> Client::send(const Request& request) const {
  if (std::ranges::find(kMethods, request.method) == kMethods.end()) {
    return std::unexpected(AppError::http(fmt::format("unsupported method {}", request.method)));
  }

  // Declared before the easy handle so that they outlive it: libcurl may touch both until the
  // handle is cleaned up.
  Mime form;
  auto headers = build_headers(request);
  if (!headers) return std::unexpected(headers.error());
  EasyHandle easy(curl_easy_init());
  if (!easy) return std::unexpected(AppError::http(curl_easy_strerror(CURLE_FAILED_INIT)));

  if (!request.parts.empty()) {
    auto built = build_form(easy.get(), request.parts);
    if (!built) return std::unexpected(built.error());
    form = std::move(*built);
  }

  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  const std::size_t max_body = request.max_body_bytes.value_or(options_.max_body_bytes);
  BodySink sink{.limit = max_body, .easy = easy.get(), .request = &request};
  Response response;

  OptionSetter set(easy.get());
  set(CURLOPT_ERRORBUFFER, error_buffer.data());
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_USERAGENT, options_.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options_.connect_timeout));
  set(CURLOPT_TIMEOUT_MS, milliseconds(request.timeout.value_or(options_.timeout)));
  if (options_.stall_timeout.count() > 0) {
    // libcurl averages the speed over the last few seconds: under one byte a second for the
    // whole window is a link that has stopped, while a slow one keeps going however long.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(options_.stall_timeout);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, seconds.count())));
  }
  CeilingWatch watch{.cap = max_body};
  if (options_.ceiling) {
    watch.ceiling = *options_.ceiling;
    set(CURLOPT_XFERINFOFUNCTION, watch_ceiling);
    set(CURLOPT_XFERINFODATA, &watch);
    set(CURLOPT_NOPROGRESS, 0L);
  }
  // Time-outs must not use signals: requests run on many threads at once.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_HTTPHEADER, headers->get());
  // Refuses an announced oversized answer before reading it; write_body catches the rest.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  set(CURLOPT_WRITEFUNCTION, write_body);
  set(CURLOPT_WRITEDATA, &sink);
  set(CURLOPT_HEADERFUNCTION, collect_header);
  set(CURLOPT_HEADERDATA, &response.headers);

  const bool bodyless = request.parts.empty() && request.body.empty() &&
                        request.body_pieces.empty() &&
                        (request.method == "GET" || request.method == "DELETE");
  PieceReader reader{.pieces = &request.body_pieces};
  if (bodyless) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (form) {
    set(CURLOPT_MIMEPOST, form.get());
  } else if (!request.body_pieces.empty()) {
    set(CURLOPT_POST, 1L);
    // The length up front: without it a read body goes out in chunks.
    set(CURLOPT_POSTFIELDSIZE_LARGE, total_size(request.body_pieces));
    set(CURLOPT_READFUNCTION, read_pieces);
    set(CURLOPT_READDATA, &reader);
    set(CURLOPT_SEEKFUNCTION, seek_pieces);
    set(CURLOPT_SEEKDATA, &reader);
  } else {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  }
  if (request.method != (bodyless ? "GET" : "POST")) {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (set.first_error() != CURLE_OK) {
    return std::unexpected(AppError::http(transfer_error(set.first_error(), error_buffer.data())));
  }

  watch.start = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(easy.get());
  if (watch.hit) return std::unexpected(AppError::http(ceiling_error(watch)));
  if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(
        AppError::http(fmt::format("the response body is larger than {} bytes", max_body)));
  }
  if (rc != CURLE_OK)
    return std::unexpected(AppError::http(transfer_error(rc, error_buffer.data())));

  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

namespace {

struct Phrase {
  long status;
  std::string_view text;
};

constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view reason_phrase(long status) {
  const auto found = std::ranges::find(kPhrases, status, &Phrase::status);
  return found == std::end(kPhrases) ? std::string_view() : found->text;
}

std::string status_text(long status) {
  const std::string_view phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

}  // namespace http
