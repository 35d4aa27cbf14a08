/*
 * Turns the build's settings and a fetched manifest into a Descriptor of a newer package, then
 * downloads and verifies that package. config_from_build gives the settings. check fetches the
 * manifest and passes its body to read_manifest, which yields none when the offered version is not
 * newer. fetch downloads the described package, and verify checks it against the configured key
 * and the version the signature names. Every manifest or package address goes through
 * allowed_address first, and the code's own failures come back in the Result as runtime AppErrors.
 */
#include "update/updater.hpp"

#include <stdlib.h>

#include <fmt/format.h>

#include "ai/presets.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"
#include "util/json.hpp"
#include "util/product.hpp"

namespace update {
namespace {

// Set at configure time; a build without a key refuses every package (see the README).
#ifndef QW_UPDATE_ENDPOINT
#define QW_UPDATE_ENDPOINT "https://quillowind.app/download/latest.json"
#endif
#ifndef QW_UPDATE_PUBKEY
#define QW_UPDATE_PUBKEY ""
#endif

AppError bad(std::string text) {
  return AppError::runtime(std::move(text));
}

// An unset variable and an empty one both give an empty string, so callers treat them alike.
std::string environment(const char* name) {
  const char* value = ::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Packages and manifests travel over HTTPS only; the tests' loopback server may speak plain
// http, and only to loopback addresses.
Result<void> allowed_address(const Config& config, std::string_view url, std::string_view what) {
  // Plain http passes only when the config allows loopback and the address is a loopback one. Any
  // other http address, or any other scheme, is refused, and `what` names which address it was.
  if (starts_with(url, "https://")) return {};
  if (config.loopback_http && starts_with(url, "http://") && ai::is_loopback_http_url(url))
    return {};
  return std::unexpected(bad(fmt::format("the {} address is not an https address", what)));
}

Result<std::string> text_member(const util::json::Json& object, const char* name,
                                std::string_view where) {
  const auto found = object.find(name);
  // An empty string counts as missing, so every required field read this way has some text.
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
    return std::unexpected(bad(fmt::format("the manifest has no \"{}\" text{}", name, where)));
  return found->get<std::string>();
}

// Unlike text_member, a missing or non-string member is just none, and an empty string is kept as
// it is.
std::optional<std::string> optional_text(const util::json::Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

bool is_development(const Config& config) {
  // Lacking either the endpoint or the key counts as a development build, and the task then does
  // nothing.
  return config.endpoint.empty() || config.public_key.empty();
}

Config config_from_build() {
  Config config{QW_UPDATE_ENDPOINT, QW_UPDATE_PUBKEY, std::string(product::kVersion), false};
  const std::string endpoint = environment("QW_UPDATE_ENDPOINT");
  // The environment takes effect only with a loopback http endpoint; any other value is ignored
  // and the built-in endpoint stays. The key is replaced only together with such an endpoint, and
  // only when it is set.
  if (!endpoint.empty() && ai::is_loopback_http_url(endpoint)) {
    config.endpoint = endpoint;
    config.loopback_http = true;
    if (const std::string key = environment("QW_UPDATE_PUBKEY"); !key.empty())
      config.public_key = key;
  }
  return config;
}

Result<std::optional<Descriptor>> read_manifest(const Config& config, std::string_view text) {
  // Parsing with exceptions off gives a discarded value on malformed JSON, which the next check
  // turns into an error.
  const auto manifest = util::json::Json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return std::unexpected(bad("the manifest is not a JSON object"));
  auto version = text_member(manifest, "version", "");
  if (!version) return std::unexpected(version.error());
  if (!Version::parse(*version))
    return std::unexpected(bad(fmt::format("the manifest's version {} is not a version",
                                           util::json::to_text(util::json::Json(*version)))));
  // Checked before the platforms, so a manifest that is not newer yields none even when it has no
  // package for this platform.
  if (!is_newer(*version, config.current_version)) return std::optional<Descriptor>();

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return std::unexpected(bad("the manifest has no \"platforms\""));
  const auto platform = platforms->find(std::string(kPlatformKey));
  if (platform == platforms->end() || !platform->is_object())
    return std::unexpected(bad(fmt::format("the manifest has no package for {}", kPlatformKey)));
  const std::string where = fmt::format(" for {}", kPlatformKey);
  auto url = text_member(*platform, "url", where);
  if (!url) return std::unexpected(url.error());
  auto signature = text_member(*platform, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  // Refuses a manifest whose package would have to come over plain http, before anything is
  // downloaded.
  if (auto allowed = allowed_address(config, *url, "package's"); !allowed)
    return std::unexpected(allowed.error());
  // notes and pub_date are optional: absent or non-string, they are none.
  return Descriptor{*version, *url, *signature, optional_text(manifest, "notes"),
                    optional_text(manifest, "pub_date")};
}

Result<std::optional<Descriptor>> check(const Config& config, const http::Client& client) {
  // Nothing it offered could be installed: no request is worth making.
  if (config.public_key.empty())
    return std::unexpected(bad("this build has no key to verify updates with"));
  if (auto allowed = allowed_address(config, config.endpoint, "manifest's"); !allowed)
    return std::unexpected(allowed.error());
  http::Request request;
  request.url = config.endpoint;
  request.headers.emplace_back("Accept", "application/json");
  request.max_body_bytes = kMaxManifestBytes;
  // The client has no whole-request limit, for the package's sake; the manifest is small.
  request.timeout = kManifestTimeout;
  auto response = client.send(request);
  if (!response) return std::unexpected(response.error());
  // 204 means nothing to offer, the same answer as a manifest that is not newer.
  if (response->status == 204) return std::optional<Descriptor>();
  if (response->status != 200)
    return std::unexpected(bad(
        fmt::format("the manifest's address answered {}", http::status_text(response->status))));
  return read_manifest(config, response->body);
}

Result<std::string> fetch(
    const Config& config, const http::Client& client, const Descriptor& descriptor,
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk) {
  if (auto allowed = allowed_address(config, descriptor.url, "package's"); !allowed)
    return std::unexpected(allowed.error());
  http::Request request;
  request.url = descriptor.url;
  request.max_body_bytes = config.max_package_bytes;
  // on_chunk is given each chunk's size and the total when the response announces one, which is
  // what drives the download's progress.
  request.on_chunk = std::move(on_chunk);
  auto response = client.send(request);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200)
    return std::unexpected(
        bad(fmt::format("the package's address answered {}", http::status_text(response->status))));
  return std::move(response->body);
}

Result<void> verify(const Config& config, const Descriptor& descriptor, std::string_view package) {
  if (config.public_key.empty())
    return std::unexpected(bad("this build has no key to verify updates with"));
  // The key comes from the config and the signature from the manifest; a failure to decode either
  // is returned unchanged.
  auto key = minisign::PublicKey::from_file_base64(config.public_key);
  if (!key) return std::unexpected(key.error());
  auto signature = minisign::Signature::from_file_base64(descriptor.signature);
  if (!signature) return std::unexpected(signature.error());
  auto trusted = minisign::verify(*key, *signature, package);
  if (!trusted) return std::unexpected(trusted.error());
  // The manifest's version is not signed; the trusted comment is. A package signed as an older
  // (or the running) version is a replay, whatever the manifest claims.
  const std::string signed_version = minisign::signed_version(*trusted);
  // For example, a manifest claiming 2.1.0 with a package signed as 2.0.0 is refused here, even
  // though the signature itself verified.
  if (signed_version != descriptor.version)
    return std::unexpected(bad(fmt::format("the package's signature names version {} instead of {}",
                                           util::json::to_text(util::json::Json(signed_version)),
                                           descriptor.version)));
  if (!is_newer(signed_version, config.current_version))
    return std::unexpected(bad(fmt::format("the package's version {} is not newer than {}",
                                           signed_version, config.current_version)));
  return {};
}

}  // namespace update
