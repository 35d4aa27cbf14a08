// The transcription client: sends one recording to a speech-to-text provider and turns the
// reply into text or into the error the user reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audio/opus.hpp"
#include "db/providers.hpp"
#include "error/error.hpp"
#include "util/http.hpp"
#include "util/json.hpp"

namespace ai {

// The preset whose providers take a JSON body with the audio in Base64.
inline constexpr std::string_view kJsonBodyPresetId = "openrouter";

struct TranscribeRequest {
  audio::EncodedAudio audio;
  db::Provider provider;  // preset, base_url, api_key and model are used
  std::optional<std::string> language;
  std::optional<std::string> prompt;  // the multipart form only
  bool polish = false;                // the built-in service only
  bool layout = false;                // the built-in service only
};

struct Transcript {
  std::string transcript;  // what was heard; never empty
  std::string output;      // what to deliver; may be empty when the transcript is not

  bool operator==(const Transcript&) const = default;
};

namespace transcribe {

// POSTs the recording to the provider's base URL plus "/audio/transcriptions" and reads the
// reply. Keeps no state and takes no lock: any number may run at once on the shared client.
// Transport failures are AppError::Http, error answers AppError::Provider (or Service for the
// built-in service), an empty transcript AppError::NoSpeech. Plain http:// goes to this computer
// only; any other plain-HTTP address fails before anything is sent.
Result<Transcript> transcribe(const http::Client& client, const TranscribeRequest& request);

// The success body as JSON, or the error that the status and body stand for. The body is read
// as UTF-8 text first, bad bytes replaced. Whatever the peer said is masked for the provider's
// key, its base URL's user info and the query values that are secrets, in every spelling a peer
// may echo them in (short ones only where they stand alone, not inside a longer word), before
// it reaches an error, a code or the log; our own texts are left alone.
// Texts are made in the UI language of this moment.
Result<util::json::Json> read_reply(const http::Response& response, const db::Provider& provider);

// The request's address for a base URL: every trailing "/" removed, then
// "/audio/transcriptions". Refuses (AppError::Http) anything but http and https, and http to any
// host but a loopback one (127.0.0.0/8, ::1, localhost). Error texts name the host at most.
Result<std::string> endpoint_url(std::string_view base_url);

// Four random 64-bit numbers as 16 lower-case hex digits each, joined by "-".
std::string make_boundary();

// The multipart form for every provider but the JSON-body one, framed with `boundary`: the text
// before the audio's bytes and the text after them. The upload sends the two around the audio
// where it lies, so the recording is never copied into a body of its own.
struct MultipartFrame {
  std::string before;
  std::string after;
};
MultipartFrame multipart_frame(const TranscribeRequest& request, std::string_view boundary);

// The whole form in one text: the frame around the audio's bytes, the bytes the upload sends.
std::string multipart_body(const TranscribeRequest& request, std::string_view boundary);

// The JSON body, members in ascending key order, the audio in standard padded Base64.
std::string json_body(const TranscribeRequest& request);

}  // namespace transcribe
}  // namespace ai
