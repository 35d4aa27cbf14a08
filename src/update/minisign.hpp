// Minisign public keys and signatures, verified with libsodium: Ed25519 over the data itself
// ("Ed") or over its BLAKE2b-512 hash ("ED"), and the global signature that binds the trusted
// comment to the signature. Both files travel as the Base64 text of the whole file, the way the
// update manifest and the build settings carry them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace update::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // The Base64 text of a public-key file: a comment line, then the key line.
  static Result<PublicKey> from_file_base64(std::string_view text);
};

struct Signature {
  bool prehashed = true;  // "ED": the signature is over BLAKE2b-512 of the data
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  // The Base64 text of a signature file: the untrusted comment, the signature line, the
  // trusted comment and the global signature.
  static Result<Signature> from_file_base64(std::string_view text);
};

// Checks that the signature was made by `key` (same key id) over `data`, and that the trusted
// comment is the one signed with it. Answers the trusted comment. Nothing here writes anywhere.
Result<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The value of the field "version:" among the trusted comment's blank- or tab-separated fields,
// or empty when there is none.
std::string signed_version(std::string_view trusted_comment);

}  // namespace update::minisign
