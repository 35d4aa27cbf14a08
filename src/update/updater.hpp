// The updater facility: where the manifest lives and which key signs the packages, one check of
// the manifest, the package's download, and its verification in memory.
//
// The manifest: {"version": "0.2.4", "notes": "...", "pub_date": "...", "platforms":
// {"linux-x86_64": {"url": "https://.../quillowind-0.2.4-linux-x86_64.tar.gz", "signature":
// "<Base64 of the minisign signature file>"}}}. The signature's trusted comment carries the
// field "version:0.2.4", which must name the manifest's version: a validly signed older package
// offered under a newer version number is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "util/http.hpp"

namespace update {

// The platform key of this build's packages in the manifest.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
// No package of ours comes near this; a larger download is refused while it arrives.
inline constexpr std::size_t kMaxPackageBytes = 64u * 1024 * 1024;
// The manifest is a few hundred bytes.
inline constexpr std::size_t kMaxManifestBytes = 64u * 1024;
inline constexpr std::chrono::milliseconds kManifestTimeout{60'000};

struct Config {
  std::string endpoint;    // the manifest's address
  std::string public_key;  // Base64 of the minisign public-key file
  std::string current_version;
  // Plain http to loopback addresses; only ever set by the tests' endpoint override.
  bool loopback_http = false;
  // A larger package is refused while it arrives.
  std::size_t max_package_bytes = kMaxPackageBytes;
};

// A build with no key to verify packages with, or nowhere to look for them: nothing could ever
// be installed, so it does not update at all.
bool is_development(const Config& config);

// The build's settings, with the tests' overrides: QW_UPDATE_ENDPOINT is taken only when it is
// an http(s) address of 127.0.0.1, [::1] or localhost, and QW_UPDATE_PUBKEY only together with
// such an endpoint, so neither can point an installed copy at someone else's packages.
Config config_from_build();

// What a check found.
struct Descriptor {
  std::string version;
  std::string url;
  std::string signature;  // Base64 of the signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;

  bool operator==(const Descriptor&) const = default;
};

// Reads a manifest's text; a version that is not newer than config.current_version is none.
Result<std::optional<Descriptor>> read_manifest(const Config& config, std::string_view text);

// One request to the endpoint, then read_manifest.
Result<std::optional<Descriptor>> check(const Config& config, const http::Client& client);

// Downloads the package into memory, at most kMaxPackageBytes, telling on_chunk of each
// received chunk. Nothing is verified yet.
Result<std::string> fetch(
    const Config& config, const http::Client& client, const Descriptor& descriptor,
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk);

// The package's signature against the configured key, and its trusted comment's version
// against the descriptor's and the running one's. Every refusal is an error.
Result<void> verify(const Config& config, const Descriptor& descriptor, std::string_view package);

}  // namespace update
