// Versions, progress values and the package's signature: the checks that decide what may be
// offered, shown and installed.
#include <gtest/gtest.h>

#include "fakes/update_signer.hpp"
#include "update/minisign.hpp"
#include "update/progress.hpp"
#include "update/updater.hpp"
#include "update/version.hpp"

namespace update {
namespace {

// Each case asks whether the candidate is newer than the running version; the expectations require
// a numeric comparison per part (0.10.0 beats 0.9.9, which a plain text comparison would get
// wrong) and a pre-release that ranks below its own release but above the one before: 0.2.4-beta
// beats 0.2.3 yet loses to 0.2.4.
TEST(UpdateVersion, ComparesNumbersAndPreReleases) {
  struct Case {
    const char* candidate;
    const char* running;
    bool newer;
  };
  const Case cases[] = {
      {"0.2.4", "0.2.3", true},
      {"0.2.3", "0.2.3", false},
      {"0.2.2", "0.2.3", false},
      {"0.10.0", "0.9.9", true},
      {"1.0.0", "0.99.99", true},
      {"0.2.4-beta", "0.2.3", true},
      {"0.2.4-beta", "0.2.4", false},
      {"0.2.4", "0.2.4-beta", true},
      // Unreadable texts are never newer.
      {"v0.2.4", "0.2.3", false},
      {"0.2", "0.2.3", false},
      {"0.2.4 ", "0.2.3", false},
      {"0.02.4", "0.2.3", false},
      {"", "0.2.3", false},
      {"0.2.-4", "0.2.3", false},
  };
  // One loop covers every case, so the streamed pair names the case that failed.
  for (const auto& c : cases)
    EXPECT_EQ(is_newer(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
}

// Progress works on the running byte count and rounds down: the chunks 1, 1, 98 and 100 of 200 add
// up to 1, 2, 100 and 200 bytes, which gives 0, 1, 50 and 100 percent; in the second case the
// third byte still gives 1 percent, so nothing is sent for it.
TEST(UpdateProgress, SendsEachNewValueOnce) {
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;
    std::optional<std::uint64_t> total;
    std::vector<Percent> sent;
  };
  const Case cases[] = {
      {"chunks of 1, 1, 98 and 100 of 200", {1, 1, 98, 100}, 200, {0, 1, 50, 100}},
      {"repeated values are not sent again", {1, 1, 1, 197}, 200, {0, 1, 100}},
      {"no size: one null", {10, 20, 30}, std::nullopt, {std::nullopt}},
      {"more than announced stays at 100", {150, 100}, 200, {75, 100}},
  };
  for (const auto& c : cases) {
    Progress progress;
    std::vector<Percent> sent;
    for (const auto chunk : c.chunks)
      if (auto value = progress.on_chunk(chunk, c.total)) sent.push_back(*value);
    EXPECT_EQ(sent, c.sent) << c.name;
  }
}

// Only the first two signatures must verify; a fresh key made with the same id argument must still
// fail, so a matching key id alone is not enough.
TEST(UpdateSignature, VerifiesOnlyTheSignedPackageWithTheRightKey) {
  const fakes::MinisignKey key("key-one!");
  const fakes::MinisignKey other_id("key-two!");
  const fakes::MinisignKey same_id_other_key("key-one!");
  const std::string package = "package bytes";
  // verify hands back this trusted comment on success, and the loop checks it against this text.
  const std::string comment = "timestamp:1\tversion:0.2.4";

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    bool verifies;
  };
  // Covers both minisign signature kinds, the prehashed ED and the legacy Ed; the last case puts
  // in another trusted comment than the one that was signed.
  const Case cases[] = {
      {"prehashed ED", key.sign(package, comment), package, true},
      {"legacy Ed", key.sign(package, comment, {false, ""}), package, true},
      {"tampered package", key.sign(package, comment), package + "!", false},
      {"another key id", other_id.sign(package, comment), package, false},
      {"same key id, another key", same_id_other_key.sign(package, comment), package, false},
      {"trusted comment changed after signing",
       key.sign(package, comment, {true, "timestamp:1\tversion:9.9.9"}), package, false},
  };
  // The public key is parsed once for all cases, and the test stops here if parsing fails, since
  // no case can run without it.
  const auto public_key = minisign::PublicKey::from_file_base64(key.public_key_file());
  ASSERT_TRUE(public_key) << public_key.error().display();
  for (const auto& c : cases) {
    auto signature = minisign::Signature::from_file_base64(c.signature);
    // Every signature must parse, so any refusal below comes from verification and not from
    // reading the file.
    ASSERT_TRUE(signature) << c.name;
    auto verified = minisign::verify(*public_key, *signature, c.data);
    EXPECT_EQ(verified.has_value(), c.verifies) << c.name;
    if (verified) {
      EXPECT_EQ(*verified, comment) << c.name;
    }
  }
}

// Each text must be refused by both parsers: empty, not base64, two lines with too short a
// payload, a single line, and a valid signature file cut in half.
TEST(UpdateSignature, RefusesMalformedFilesWithAClearError) {
  const fakes::MinisignKey key;
  const std::string good = key.sign("x", "version:0.2.4");
  const std::vector<std::string> bad = {
      "",
      "not base64!",
      fakes::to_base64("untrusted comment: x\nAAAA\n"),
      fakes::to_base64("one line only\n"),
      good.substr(0, good.size() / 2),
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(minisign::Signature::from_file_base64(text)) << text;
    EXPECT_FALSE(minisign::PublicKey::from_file_base64(text)) << text;
  }
}

// The field must be named exactly version, and tabs or spaces separate the fields; "myversion"
// does not match, and a missing field gives an empty string.
TEST(UpdateSignature, ReadsTheSignedVersionField) {
  EXPECT_EQ(minisign::signed_version("timestamp:1\tfile:q.tar.gz\tversion:0.2.4"), "0.2.4");
  EXPECT_EQ(minisign::signed_version("version:1.0.0 file:x"), "1.0.0");
  EXPECT_EQ(minisign::signed_version("timestamp:1 file:q.tar.gz"), "");
  EXPECT_EQ(minisign::signed_version("myversion:1.0.0"), "");
}

// The running version here is 0.2.3; a package is accepted only if its signature verifies, its
// signed version is the offered one, and that version is newer than the running one.
TEST(UpdateVerify, RefusesAPackageNotSignedAsTheOfferedNewerVersion) {
  const fakes::MinisignKey key;
  const Config config{"https://example.invalid/latest.json", key.public_key_file(), "0.2.3", false};
  const std::string package = "package";
  struct Case {
    const char* name;
    const char* offered;
    const char* signed_as;
    bool accepted;
  };
  const Case cases[] = {
      {"newer, as offered", "0.2.4", "0.2.4", true},
      {"an old package offered as new", "0.2.4", "0.2.2", false},
      {"downgrade", "0.2.2", "0.2.2", false},
      {"the running version", "0.2.3", "0.2.3", false},
      {"no version in the comment", "0.2.4", "", false},
  };
  for (const auto& c : cases) {
    // The version field is added only when signed_as is not empty, so the last case signs
    // "timestamp:1" alone.
    const std::string comment =
        std::string("timestamp:1") + (*c.signed_as ? std::string("\tversion:") + c.signed_as : "");
    const Descriptor descriptor{c.offered, "https://example.invalid/p.tar.gz",
                                key.sign(package, comment), std::nullopt, std::nullopt};
    EXPECT_EQ(verify(config, descriptor, package).has_value(), c.accepted) << c.name;
  }
}

// read_manifest has two layers: an empty outer result means the manifest is refused, and an empty
// inner one means it was read but offers nothing.
TEST(UpdateManifest, OffersOnlyANewerPackageForThisPlatformOverHttps) {
  const Config config{"https://example.invalid/latest.json", "key", "0.2.3", false};
  const auto manifest = [](std::string version, std::string url, std::string platform) {
    return R"({"version":")" + version + R"(","notes":"n","platforms":{")" + platform +
           R"(":{"url":")" + url + R"(","signature":"sig"}}})";
  };
  const auto offered =
      read_manifest(config, manifest("0.2.4", "https://example.invalid/q.tar.gz", "linux-x86_64"));
  // Both layers must hold a value before the descriptor can be compared.
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ(**offered,
            (Descriptor{"0.2.4", "https://example.invalid/q.tar.gz", "sig", "n", std::nullopt}));

  // The same version or an older one is not an error, only no offer.
  for (const char* version : {"0.2.3", "0.2.2"}) {
    const auto none =
        read_manifest(config, manifest(version, "https://example.invalid/q", "linux-x86_64"));
    ASSERT_TRUE(none) << version;
    EXPECT_FALSE(*none) << version;
  }
  // Refused: plain http, even to loopback without the override; the other platform; a version that
  // cannot be read; no platforms at all; an array; and text that is not JSON.
  const std::vector<std::string> refused = {
      manifest("0.2.4", "http://example.invalid/q.tar.gz", "linux-x86_64"),
      manifest("0.2.4", "http://127.0.0.1:9/q.tar.gz", "linux-x86_64"),
      manifest("0.2.4", "https://example.invalid/q.tar.gz", "windows-x86_64"),
      manifest("soon", "https://example.invalid/q.tar.gz", "linux-x86_64"),
      R"({"version":"0.2.4"})",
      "[]",
      "not json",
  };
  for (const auto& text : refused) EXPECT_FALSE(read_manifest(config, text)) << text;

  // Plain http only to loopback, and only with the tests' override in effect.
  Config loopback = config;
  loopback.loopback_http = true;
  EXPECT_TRUE(read_manifest(loopback, manifest("0.2.4", "http://127.0.0.1:9/q", "linux-x86_64")));
  // The override covers loopback only, so a private address over http is still refused.
  EXPECT_FALSE(read_manifest(loopback, manifest("0.2.4", "http://10.0.0.1/q", "linux-x86_64")));
}

}  // namespace
}  // namespace update
