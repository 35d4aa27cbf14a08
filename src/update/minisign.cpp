/*
 * Parses minisign public-key and signature files, each handed over as the Base64 of the whole file
 * text, and verifies data against them with libsodium. Each parser initialises libsodium once and
 * decodes the outer Base64 under a size cap. It then splits the text into lines and decodes the
 * inner Base64 lines into fixed-size fields. verify checks that the key ids match, then the
 * Ed25519 signature over the data or over its BLAKE2b-512 hash, then the global signature over the
 * signature and the trusted comment. signed_version reads the version field from the comment that
 * verify answers.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace update::minisign {
namespace {

// kUntrusted has no trailing space and only prefixes its line; kTrusted's trailing space belongs
// to the prefix that is cut off the trusted comment.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Larger than any key or signature file; a longer text is not one.
constexpr std::size_t kMaxFileText = 4096;

AppError bad(std::string_view what) {
  return AppError::runtime(std::string(what));
}

// sodium_init runs at most once, even across threads. Its result is kept, so a failed
// initialisation fails every later call too.
bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  // Every 4 Base64 characters decode to at most 3 bytes, and the extra 3 leave room for a final
  // partial group. For example, 56 characters get a 45-byte buffer, enough for a 42-byte key.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and `end` must reach the end of the text. Embedded whitespace, or
  // trailing text after valid Base64, therefore fails instead of being silently cut off.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  // `length` is the count actually decoded, which is often smaller than the buffer's upper bound.
  bytes.resize(length);
  return bytes;
}

// The lines of a decoded file, without their line ends ("\n" or "\r\n"); a last empty line is
// dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // For example, "a\r\nb\n" gives "a" and "b". An inner empty line is kept, so "a\n\nb" gives
  // three lines, and only one trailing line end is absorbed.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::string> decode_file(std::string_view text, std::string_view what) {
  // The limit applies to the Base64 text before decoding, so an oversized input is refused without
  // allocating for it.
  if (text.size() > kMaxFileText) return std::unexpected(bad(std::string(what) + " is too long"));
  auto bytes = from_base64(text);
  if (!bytes) return std::unexpected(bad(std::string(what) + " is not Base64"));
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<PublicKey> PublicKey::from_file_base64(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(bad("libsodium could not be initialised"));
  auto file = decode_file(text, "the public key");
  if (!file) return std::unexpected(file.error());
  const auto lines = lines_of(*file);
  // Exactly two lines: a file with an extra blank line at the end has three and is refused.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(bad("the public key is not a minisign public-key file"));
  const auto raw = from_base64(lines[1]);
  // 42 bytes are the two algorithm bytes "Ed", the 8-byte key id and the 32-byte key, read from
  // offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected(bad("the public key is not an Ed25519 minisign key"));
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> Signature::from_file_base64(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(bad("libsodium could not be initialised"));
  auto file = decode_file(text, "the signature");
  if (!file) return std::unexpected(file.error());
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(bad("the signature is not a minisign signature file"));
  const auto raw = from_base64(lines[1]);
  // 74 bytes are two algorithm bytes, an 8-byte key id at offset 2 and a 64-byte signature at
  // offset 10. "ED" marks a prehashed signature and "Ed" one over the raw data.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd'))
    return std::unexpected(bad("the signature is not an Ed25519 minisign signature"));
  // The fourth line must decode to exactly 64 bytes, the size of an Ed25519 signature.
  const auto global = from_base64(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected(bad("the signature's global signature is malformed"));
  Signature signature;
  signature.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  // The comment carries no line end, because lines_of already removed it.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::ranges::copy(*global, signature.global_signature.begin());
  return signature;
}

Result<std::string> verify(const PublicKey& key, const Signature& signature,
                           std::string_view data) {
  if (!sodium_ready()) return std::unexpected(bad("libsodium could not be initialised"));
  // The key ids are compared before any cryptography, so a package signed by another key fails
  // with that reason rather than as a bad signature.
  if (signature.key_id != key.key_id)
    return std::unexpected(bad("the package was signed with another key"));

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  const unsigned char* message = bytes;
  unsigned long long message_length = data.size();
  // For "ED" the Ed25519 message is the unkeyed 64-byte BLAKE2b hash of the data rather than the
  // data itself. The static_assert ties the hash array's size to that 64.
  if (signature.prehashed) {
    static_assert(crypto_generichash_BYTES_MAX == 64);
    if (crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0) != 0)
      return std::unexpected(bad("the package could not be hashed"));
    message = hash.data();
    message_length = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_length,
                                  key.key.data()) != 0)
    return std::unexpected(bad("the package's signature does not verify"));

  // The global signature covers the signature and the trusted comment together, so neither can
  // be swapped for another's.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  // The message is the 64 signature bytes followed directly by the comment bytes, with no
  // separator.
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0)
    return std::unexpected(bad("the signature's trusted comment does not verify"));
  // The comment is answered only after both signatures have verified.
  return signature.trusted_comment;
}

// For example, "a:1 version:2.0 b:3" gives "2.0". Fields are split on each single blank or tab, so
// runs of separators yield empty fields that never match. The first "version:" field wins, and a
// bare "version:" gives the same empty answer as no field at all.
std::string signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (!trusted_comment.empty()) {
    const auto end = trusted_comment.find_first_of(" \t");
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace update::minisign
