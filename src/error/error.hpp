// The back end's one error type. Its display text is the single message a user sees for a
// failure; it is made in the UI language current at the moment of formatting.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

class AppError {
 public:
  enum class Kind {
    Message,   // a ready message, already in the right language
    Service,   // an error answer of the built-in service: code and HTTP status
    Db,        // a database failure
    Migrate,   // a schema migration failure
    Http,      // a transport failure
    Runtime,   // a failure of the application shell (windows, events, paths, arguments)
    Json,      // a JSON text that failed to be read or written
    Audio,     // a microphone, capture or audio-file failure
    Provider,  // a speech-to-text provider problem
    NotFound,  // a missing object, named in the user's language
    NoSpeech,  // the provider returned no text
    Output,    // a failure to deliver text (clipboard, keystroke)
    Args,      // a command's arguments that it cannot take: the caller's fault, not ours
  };

  static AppError message(std::string text) { return {Kind::Message, std::move(text)}; }
  static AppError service(std::string code, std::uint16_t status);
  static AppError db(std::string source) { return {Kind::Db, std::move(source)}; }
  // A database failure because another connection or process held the file past the busy
  // timeout: the same step may succeed later.
  static AppError db_busy(std::string source) {
    AppError e{Kind::Db, std::move(source)};
    e.busy_ = true;
    return e;
  }
  static AppError migrate(std::string source) { return {Kind::Migrate, std::move(source)}; }
  static AppError http(std::string source) { return {Kind::Http, std::move(source)}; }
  static AppError runtime(std::string source) { return {Kind::Runtime, std::move(source)}; }
  static AppError json(std::string source) { return {Kind::Json, std::move(source)}; }
  static AppError audio(std::string text) { return {Kind::Audio, std::move(text)}; }
  static AppError provider(std::string text) { return {Kind::Provider, std::move(text)}; }
  static AppError not_found(std::string what) { return {Kind::NotFound, std::move(what)}; }
  static AppError no_speech() { return {Kind::NoSpeech, {}}; }
  static AppError output(std::string text) { return {Kind::Output, std::move(text)}; }
  static AppError invalid_args(std::string text) { return {Kind::Args, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The payload text, or for the wrapping variants the wrapped error's own text.
  const std::string& text() const { return text_; }
  // Service only: the built-in service's error code and the HTTP status of its answer.
  const std::string& code() const { return code_; }
  std::uint16_t status() const { return status_; }
  // Db only: the database was held by someone else (see db_busy).
  bool busy() const { return busy_; }

  // The wrapped error's text for Db, Migrate, Http, Runtime and Json (their cause); empty
  // for the variants that carry no source.
  std::string_view source() const;

  // The variant's name, as it appears in debug output ("NotFound").
  std::string_view debug_name() const;

  // The display text in the current UI language (lang::ui_is_chinese).
  std::string display() const;
  // The display text in the given language.
  std::string display(bool chinese) const;

 private:
  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::string code_;
  std::uint16_t status_ = 0;
  bool busy_ = false;
};

template <class T>
using Result = std::expected<T, AppError>;

namespace error {

// The user-facing text of one of the built-in service's error codes; empty when the code is
// not one it knows. Codes are compared exactly, case and all.
std::string_view service_code_text(std::string_view code, bool chinese);

// Every error code of the built-in service that has a text of its own.
inline constexpr std::string_view kServiceCodes[] = {
    "invalid_phone",        "invalid_email",
    "code_too_soon",        "sms_limited",
    "code_ip_limit",        "sms_paused",
    "email_paused",         "code_not_requested",
    "code_expired",         "code_attempts_exceeded",
    "code_wrong",           "code_daily_limit",
    "identity_taken",       "last_identity",
    "unknown_plan",         "invalid_packs",
    "topup_unavailable",    "order_not_found",
    "payments_unavailable", "audio_missing",
    "audio_empty",          "audio_unreadable",
    "audio_too_large",      "speech_busy",
    "speech_unavailable",   "upstream_unavailable",
    "unauthorized",         "sign_in_required",
    "quota_exhausted",
};

}  // namespace error
