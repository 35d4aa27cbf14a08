// A minisign key pair made for one test, and gzip tar packages built in memory: what the update
// tests sign and serve. The private key lives only in this object.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

inline std::string to_base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

class MinisignKey {
 public:
  // A fresh Ed25519 pair with the given 8-byte key id.
  explicit MinisignKey(std::string key_id = "testkey1") : key_id_(std::move(key_id)) {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    if (key_id_.size() != 8) throw std::invalid_argument("a key id has 8 bytes");
    crypto_sign_keypair(public_.data(), secret_.data());
  }

  // Base64 of the public-key file, as the build setting and QW_UPDATE_PUBKEY carry it.
  std::string public_key_file() const {
    const std::string raw = "Ed" + key_id_ + std::string(public_.begin(), public_.end());
    return to_base64("untrusted comment: minisign public key for a test\n" + to_base64(raw) + "\n");
  }

  struct SignOptions {
    bool prehashed = true;
    // Signed with this key but presented as another's: only the comment is changed after.
    std::string trusted_comment_after;
  };

  // Base64 of the signature file over `data`, with the trusted comment signed into it.
  std::string sign(std::string_view data, std::string_view trusted_comment,
                   SignOptions options = {true, ""}) const {
    std::string message(data);
    if (options.prehashed) {
      std::array<unsigned char, 64> hash{};
      crypto_generichash(hash.data(), hash.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      message.assign(hash.begin(), hash.end());
    }
    const std::string signature = detached(message);
    const std::string global = detached(signature + std::string(trusted_comment));
    const std::string raw =
        std::string("E") + (options.prehashed ? "D" : "d") + key_id_ + signature;
    const std::string shown = options.trusted_comment_after.empty() ? std::string(trusted_comment)
                                                                    : options.trusted_comment_after;
    return to_base64("untrusted comment: signature from a test key\n" + to_base64(raw) +
                     "\ntrusted comment: " + shown + "\n" + to_base64(global) + "\n");
  }

 private:
  std::string detached(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_.data());
    return std::string(signature.begin(), signature.end());
  }

  std::string key_id_;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
};

// One entry of a test package.
struct TarEntry {
  enum class Kind { File, Folder, Symlink, Hardlink };
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  Kind kind = Kind::File;
};

// A gzip tar of the entries, in order.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    switch (item.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
    }
    archive_write_header(writer, entry);
    if (item.kind == TarEntry::Kind::File)
      archive_write_data(writer, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

// A package as an update ships it: a program, a desktop entry and an icon.
inline std::string good_package(std::string_view program = "#!/bin/sh\necho new\n") {
  return make_tar_gz({
      {"bin/", "", TarEntry::Kind::Folder},
      {"bin/quillowind", std::string(program)},
      {"share/applications/app.quillowind.desktop.desktop", "[Desktop Entry]\nName=New\n"},
      {"share/icons/hicolor/64x64/apps/app.quillowind.desktop.png", "png"},
  });
}

}  // namespace fakes
