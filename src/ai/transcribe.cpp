#include "ai/transcribe.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "ai/local.hpp"
#include "ai/presets.hpp"
#include "lang/lang.hpp"
#include "service/errors.hpp"
#include "util/json_unescape.hpp"
#include "util/logger.hpp"
#include "util/text.hpp"

namespace ai::transcribe {
namespace {

using util::json::Json;

constexpr char kLogTarget[] = "quillowind_lib::ai";
constexpr std::string_view kPath = "/audio/transcriptions";
// How much of an unusable body goes into an error text.
constexpr std::size_t kNotJsonChars = 200;
constexpr std::size_t kDetailChars = 300;

std::string pick(std::string_view english, std::string_view chinese) {
  return std::string(lang::ui_is_chinese() ? chinese : english);
}

AppError url_error(std::string_view english, std::string_view chinese) {
  return AppError::http(pick(english, chinese));
}

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lower_ascii);
  return out;
}

bool is_loopback(std::string_view host) {
  if (lower(host) == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    return ::inet_pton(AF_INET6, inner.c_str(), &address) == 1 &&
           std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
  }
  // Only the plain dotted form: curl also reads shorthands like "127.1", and refusing those is
  // the safe side.
  const std::string text(host);
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

// The parts of a base URL that a check needs; the user info and query never leave here.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written, brackets kept for IPv6
  std::string user_info;
  std::string query;
};

Result<UrlParts> split_url(std::string_view url) {
  const bool clean = std::ranges::none_of(url, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || c == '\\';
  });
  if (!clean)
    return std::unexpected(
        url_error("the provider's base URL holds a character that no address may hold",
                  "服务的接口地址里有地址中不允许出现的字符"));
  const auto separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0)
    return std::unexpected(
        url_error("the provider's base URL must begin with https:// (or http:// for this computer)",
                  "服务的接口地址必须以 https:// 开头（本机地址可以用 http://）"));
  UrlParts parts;
  parts.scheme = lower(url.substr(0, separator));
  if (parts.scheme != "http" && parts.scheme != "https")
    return std::unexpected(url_error("only http:// and https:// base URLs are allowed",
                                     "接口地址只能以 http:// 或 https:// 开头"));
  std::string_view rest = url.substr(separator + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto query = rest.find('?'); query != std::string_view::npos)
    parts.query = std::string(rest.substr(query + 1, rest.find('#', query) - query - 1));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.user_info = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  if (authority.starts_with('[')) {
    host = authority.substr(0, authority.find(']') + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty() || host == "[")
    return std::unexpected(
        url_error("the provider's base URL names no host", "服务的接口地址里没有主机名"));
  parts.host = std::string(host);
  return parts;
}

bool is_builtin(const db::Provider& provider) {
  return provider.preset == kBuiltInPresetId;
}

// From this length on, a secret the user chose is masked wherever it stands. Keys that services
// issue are 32 characters and more; what a person types for a server on this computer (a word,
// "secret", a short password) is shorter and may well be part of the server's own words, and
// masking it there would garble them ("e" in "Bad Request"). Sixteen characters are longer than
// nearly every word of ordinary text, so a secret that long found inside the peer's words is the
// secret itself, glued to them ("glued=xx<key>yy"), and not a word that happens to hold it.
constexpr std::size_t kMaskAnywhereChars = 16;

// From this length on, a query value is a secret whatever its parameter is called. A shorter
// one of a parameter not named as a credential is a setting ("v=1", "lang=english"): masking it
// would blank every "1" of the peer's words, and it is too short to be a secret worth keeping.
// Eight characters are where a random string starts to be one.
constexpr std::size_t kSecretValueChars = 8;

// Words of a query parameter's name (compared without regard to case) that say its value is a
// credential: "api_key", "X-Api-Key", "access_token", "sessionToken", "client_secret",
// "password", "auth", "X-Amz-Signature", "sig", "X-Amz-Credential", "session_id". Such a value
// is a secret however short it is. Whole words only: "author", "passage", "monkey" or
// "max_tokens" name no credential, and a short value of theirs is the peer's ordinary word.
// Names written in one word are listed as such ("apikey", "passwd").
constexpr std::string_view kCredentialWords[] = {
    "key",       "apikey",       "token",      "accesstoken", "authtoken",   "secret",
    "password",  "passwd",       "pass",       "pwd",         "auth",        "authorization",
    "sig",       "signature",    "cred",       "credential",  "credentials", "session",
    "sessionid", "clientsecret", "privatekey", "secretkey",   "accesskey",   "bearer"};

// The words of a parameter's name: runs of letters and digits, also split where lower case
// turns to upper case ("apiKey") and before the last capital of a capitalised run ("APIKey").
std::vector<std::string> name_words(std::string_view name) {
  const auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto is_lower = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!is_upper(c) && !is_lower(c)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
      continue;
    }
    const bool turns = !word.empty() && is_upper(c) &&
                       (is_lower(name[i - 1]) ||
                        (i + 1 < name.size() && is_lower(name[i + 1]) && name[i + 1] > '9'));
    if (turns) words.push_back(std::exchange(word, {}));
    word += lower_ascii(c);
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool names_a_credential(std::string_view name) {
  return std::ranges::any_of(name_words(name), [](const std::string& word) {
    return std::ranges::find(kCredentialWords, word) != std::end(kCredentialWords);
  });
}

// What a piece of an address stands for: each "%" and two hex digits read as that byte; the
// rest, a malformed escape too, as written.
std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// What must never be shown, by how it is looked for in a text.
struct Secrets {
  std::vector<std::string> anywhere;
  std::vector<std::string> whole_tokens;
};

// The key, the base URL's user info and the password within it, and the query values that are
// secrets (kCredentialNames, kSecretValueChars) with the whole query when it holds one. A peer
// may echo a piece of the address as written, as the server read it, or encoded again: each is
// kept as the server read it (percent-decoded), which the mask also finds encoded again and as
// written, and a query's piece also with "+" read as a space, as a form decoder reads it. The
// built-in service's key is its session token, which no ordinary word resembles and which the
// service may glue to its own words ("invalid_session_<token>"): there every secret is masked
// wherever it stands. Any other provider's secrets are the user's choice: long ones are masked
// wherever they stand too, short ones only where they stand alone (kMaskAnywhereChars says why),
// so that a one-character password "." hides where it stands alone or in the address echoed
// back, and not in every full stop of the peer's sentences.
Secrets secrets_of(const db::Provider& provider) {
  std::vector<std::string> texts{provider.api_key};
  const auto add_query_piece = [&](std::string_view piece) {
    texts.push_back(percent_decoded(piece));
    if (!piece.contains('+')) return;
    std::string spaced(piece);
    std::ranges::replace(spaced, '+', ' ');
    texts.push_back(percent_decoded(spaced));
  };
  if (auto parts = split_url(provider.base_url)) {
    // The password on its own too: a server may echo it without the user name.
    if (const auto colon = parts->user_info.find(':'); colon != std::string::npos)
      texts.push_back(percent_decoded(parts->user_info.substr(colon + 1)));
    if (!parts->user_info.empty()) texts.push_back(percent_decoded(parts->user_info));
    bool query_holds_a_secret = false;
    for (std::string_view rest = parts->query; !rest.empty();) {
      const std::string_view pair = rest.substr(0, rest.find('&'));
      rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
      const auto equals = pair.find('=');
      const std::string_view name = equals == std::string_view::npos ? "" : pair.substr(0, equals);
      const std::string_view value =
          equals == std::string_view::npos ? pair : pair.substr(equals + 1);
      if (value.empty()) continue;
      if (names_a_credential(percent_decoded(name)) ||
          percent_decoded(value).size() >= kSecretValueChars) {
        add_query_piece(value);
        query_holds_a_secret = true;
      }
    }
    if (query_holds_a_secret) add_query_piece(parts->query);
  }
  Secrets secrets;
  for (auto& text : texts) {
    const bool anywhere = is_builtin(provider) || text.size() >= kMaskAnywhereChars;
    (anywhere ? secrets.anywhere : secrets.whole_tokens).push_back(std::move(text));
  }
  return secrets;
}

// Masks the secrets in a text that came from outside (the peer's words, the HTTP client's),
// never in our own templates. The long ones first, so that a short secret that is part of a long
// one cannot leave the rest of the long one behind.
std::string scrub(std::string text, const Secrets& secrets) {
  text = service::mask(std::move(text), secrets.anywhere, service::Match::Anywhere);
  return service::mask(std::move(text), secrets.whole_tokens, service::Match::WholeTokens);
}

bool is_json_kind(const db::Provider& provider) {
  return provider.preset == kJsonBodyPresetId;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (left == 2) n |= bytes[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void add_field(std::string& body, std::string_view boundary, std::string_view name,
               std::string_view value) {
  body +=
      fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n", boundary, name);
  body += value;
  body += "\r\n";
}

// The detail of a provider's error answer: the first string among the usual places.
std::optional<std::string> find_detail(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto string_at = [](const Json& object, const char* key) -> std::optional<std::string> {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  if (const auto error = value.find("error"); error != value.end() && error->is_object()) {
    if (auto text = string_at(*error, "message")) return text;
    if (auto text = string_at(*error, "detail")) return text;
  }
  for (const char* key : {"message", "detail", "err_msg"})
    if (auto text = string_at(value, key)) return text;
  return std::nullopt;
}

// `text` is the body already read as UTF-8.
AppError status_error(long status, const std::string& text, const Secrets& secrets) {
  std::string detail;
  const Json value = Json::parse(text, nullptr, false);
  // Controls go before the masking, which could otherwise miss a secret they split.
  if (auto found = find_detail(value)) {
    // Cut as the body below is: the page lays the whole message out, and a provider may send
    // a megabyte of it.
    detail = util::text::shorten(scrub(util::text::drop_controls(*found), secrets), kDetailChars);
  } else {
    // JSON with its words elsewhere is shown as the server meant them ("pl\u00e4in" reads
    // "pläin"), and its secrets are masked as the characters they are.
    const std::string shown =
        value.is_discarded() ? text : util::json::with_strings_unescaped(text);
    // Masked before the cut, so that a secret straddling it cannot leave a piece behind.
    const std::string clean = util::text::drop_controls(shown);
    const std::string masked = scrub(std::string(util::text::trim_unicode(clean)), secrets);
    detail = util::text::shorten(masked, kDetailChars);
    // English in both languages: it stands in the place of the provider's own words.
    if (detail.empty()) detail = "no details returned";
  }
  const std::string shown = http::status_text(status);
  const bool chinese = lang::ui_is_chinese();
  std::string message;
  if (status == 401 || status == 403) {
    message = chinese ? fmt::format("API 密钥被拒绝（{}）：{}", shown, detail)
                      : fmt::format("The API key was rejected ({}): {}", shown, detail);
  } else if (status == 404) {
    message = chinese ? fmt::format("找不到这个接口（{}），请检查接口地址：{}", shown, detail)
                      : fmt::format("The endpoint was not found ({}). Check the base URL: {}",
                                    shown, detail);
  } else if (status == 429) {
    message = chinese ? fmt::format("请求过于频繁，已被服务限流（{}）：{}", shown, detail)
                      : fmt::format("Rate limited by the provider ({}): {}", shown, detail);
  } else if (status >= 500) {
    message = chinese ? fmt::format("服务暂时出了问题（{}）：{}", shown, detail)
                      : fmt::format("The provider is having trouble ({}): {}", shown, detail);
  } else {
    message = chinese ? fmt::format("服务拒绝了这次请求（{}）：{}", shown, detail)
                      : fmt::format("The provider rejected the request ({}): {}", shown, detail);
  }
  return AppError::provider(std::move(message));
}

Result<Transcript> make_transcript(const Json& body, bool json_kind) {
  const auto text = body.is_object() ? body.find("text") : body.end();
  if (!body.is_object() || text == body.end() || !text->is_string())
    return std::unexpected(AppError::provider(pick("The provider's response had no `text` field.",
                                                   "服务返回的内容里没有 `text` 字段。")));
  // Controls go first: a NUL or an escape sequence would reach the document, the clipboard and
  // the history, and NULs around the words must not pass for speech.
  const std::string output = util::text::drop_controls(text->get_ref<const std::string&>());
  std::optional<std::string> own;
  if (!json_kind) {
    if (const auto transcript = body.find("transcript");
        transcript != body.end() && transcript->is_string())
      own = util::text::drop_controls(transcript->get_ref<const std::string&>());
  }
  const std::string_view heard = util::text::trim_unicode(own ? *own : output);
  if (heard.empty()) return std::unexpected(AppError::no_speech());
  return Transcript{std::string(heard), std::string(util::text::trim_unicode(output))};
}

}  // namespace

Result<std::string> endpoint_url(std::string_view base_url) {
  auto parts = split_url(base_url);
  if (!parts) return std::unexpected(parts.error());
  if (parts->scheme == "http" && !is_loopback(parts->host)) {
    const std::string host = util::text::decode_lossy(parts->host);
    return std::unexpected(AppError::http(
        lang::ui_is_chinese()
            ? fmt::format(
                  "只有本机地址（127.0.0.1、::1 或 localhost）可以用 http://，{} 请改用 https://",
                  host)
            : fmt::format(
                  "plain http:// is only allowed to this computer (127.0.0.1, ::1 or localhost); "
                  "use https:// for {}",
                  host)));
  }
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + std::string(kPath);
}

bool runs_on_this_computer(const db::Provider& provider) {
  const auto parts = split_url(provider.base_url);
  return parts && is_loopback(parts->host);
}

std::string make_boundary() {
  // One generator per thread: requests run on many threads at once.
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  return fmt::format("{:016x}-{:016x}-{:016x}-{:016x}", generator(), generator(), generator(),
                     generator());
}

MultipartFrame multipart_frame(const TranscribeRequest& request, std::string_view boundary) {
  const bool opus = request.audio.opus;
  MultipartFrame frame;
  frame.before = fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\n"
      "Content-Type: {}\r\n\r\n",
      boundary, opus ? "speech.ogg" : "speech.wav", opus ? "audio/ogg" : "audio/wav");
  std::string& after = frame.after;
  after += "\r\n";
  add_field(after, boundary, "model", request.provider.model);
  add_field(after, boundary, "response_format", "json");
  if (request.language) add_field(after, boundary, "language", *request.language);
  if (request.prompt) add_field(after, boundary, "prompt", *request.prompt);
  if (is_builtin(request.provider)) {
    add_field(after, boundary, "polish", request.polish ? "true" : "false");
    add_field(after, boundary, "layout", request.layout ? "true" : "false");
  }
  after += fmt::format("--{}--\r\n", boundary);
  return frame;
}

std::string multipart_body(const TranscribeRequest& request, std::string_view boundary) {
  const MultipartFrame frame = multipart_frame(request, boundary);
  std::string body = frame.before;
  body.append(reinterpret_cast<const char*>(request.audio.bytes.data()),
              request.audio.bytes.size());
  body += frame.after;
  return body;
}

std::string json_body(const TranscribeRequest& request) {
  // Members are added in ascending key order; the ordered value keeps them so.
  Json body = Json::object();
  body["input_audio"] =
      Json{{"data", base64(request.audio.bytes)}, {"format", request.audio.opus ? "ogg" : "wav"}};
  if (request.language) body["language"] = *request.language;
  body["model"] = request.provider.model;
  body["response_format"] = "json";
  return util::json::to_text(body);
}

Result<Json> read_reply(const http::Response& response, const db::Provider& provider) {
  const long status = response.status;
  const Secrets secrets = secrets_of(provider);
  if (is_builtin(provider) && (status < 200 || status > 299)) {
    const auto code = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
    // The built-in service's secrets are all masked anywhere (secrets_of).
    return std::unexpected(
        service::parse_error(code, response.body, secrets.anywhere, service::Match::Anywhere));
  }
  // Read as text first: one stray byte must not make good JSON unreadable.
  const std::string text = util::text::decode_lossy(response.body);
  if (status >= 200 && status <= 299) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
      const std::string shown = scrub(util::text::drop_controls(text), secrets);
      return std::unexpected(AppError::provider(
          pick("The provider returned something that is not JSON: ", "服务返回的不是 JSON：") +
          util::text::shorten(shown, kNotJsonChars)));
    }
    return value;
  }
  return std::unexpected(status_error(status, text, secrets));
}

Result<Transcript> transcribe(const http::Client& client, const TranscribeRequest& request) {
  const db::Provider& provider = request.provider;
  auto url = endpoint_url(provider.base_url);
  if (!url) return std::unexpected(url.error());

  http::Request http_request;
  http_request.method = "POST";
  http_request.url = std::move(*url);
  http_request.headers.emplace_back("Authorization", "Bearer " + provider.api_key);
  const bool json_kind = is_json_kind(provider);
  // Outlives the send, which reads the form's text from here.
  MultipartFrame frame;
  if (json_kind) {
    http_request.headers.emplace_back("Content-Type", "application/json");
    http_request.body = json_body(request);
  } else {
    // The boundary has a fixed form, which the HTTP client's own form builder cannot produce.
    const std::string boundary = make_boundary();
    http_request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
    frame = multipart_frame(request, boundary);
    http_request.body_pieces = {std::as_bytes(std::span(frame.before)),
                                std::as_bytes(std::span(request.audio.bytes)),
                                std::as_bytes(std::span(frame.after))};
  }

  const auto log = logging::get(kLogTarget);
  const auto parts = split_url(provider.base_url);
  const std::string host = parts ? util::text::decode_lossy(parts->host) : std::string();
  log->debug("transcribing {} bytes of {} with a {} provider at {}", request.audio.bytes.size(),
             request.audio.opus ? "Ogg Opus" : "WAV", util::text::decode_lossy(provider.preset),
             host);

  auto response = client.send(http_request);
  if (!response) {
    const std::string reason =
        scrub(util::text::decode_lossy(response.error().text()), secrets_of(provider));
    log->warn("the transcription request to {} failed: {}", host, reason);
    return std::unexpected(AppError::http(reason));
  }
  log->debug("the provider at {} answered {}", host, http::status_text(response->status));

  auto body = read_reply(*response, provider);
  if (!body) return std::unexpected(body.error());
  return make_transcript(*body, json_kind);
}

}  // namespace ai::transcribe
