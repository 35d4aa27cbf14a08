/*
 * Tests the generated configuration. The payment hosts a view may frame depend on automation. The
 * content security policy's frame-src is built from that host list, and build keeps both
 * consistent. The development server changes the page origin and adds only its socket to
 * connect-src. The overlay window is cut to a rounded shape.
 */
#include "lib/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string frame_sources(const std::string& csp) {
  auto at = csp.find("frame-src");
  if (at == std::string::npos) return "(none)";
  auto end = csp.find(';', at);
  return csp.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A normal run frames the live payment service only; the service's test domain and this
// computer are for the tests, which run under automation.
TEST(ConfigPaymentHosts, OnlyAViewUnderAutomationMayFrameTheTestHosts) {
  EXPECT_EQ(lib::config::payment_hosts(false), (std::vector<std::string>{"*.quillowindpay.com"}));
  EXPECT_EQ(
      lib::config::payment_hosts(true),
      (std::vector<std::string>{"*.quillowindpay.com", "*.quillowindpay-test.com", "127.0.0.1:*"}));
}

TEST(ConfigPaymentHosts, ThePolicyFramesExactlyTheListOverHttps) {
  struct Case {
    std::vector<std::string> hosts;
    std::string expected;
  };
  const Case cases[] = {
      {{"*.quillowindpay.com", "127.0.0.1:*"},
       "frame-src https://*.quillowindpay.com https://127.0.0.1:*"},
      {{}, "frame-src 'none'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frame_sources(lib::config::content_security_policy(c.hosts)), c.expected);
}

TEST(ConfigPaymentHosts, TheBuiltConfigurationSharesOneListBetweenPolicyAndPage) {
  for (bool automation : {false, true}) {
    auto config = lib::config::build(automation);
    EXPECT_EQ(config.payment_hosts, lib::config::payment_hosts(automation));
    EXPECT_EQ(config.csp, lib::config::content_security_policy(config.payment_hosts));
  }
}

TEST(ConfigDevServer, OnlyTheDevelopmentBuildOfTheConfigurationNamesTheServer) {
  const auto normal = lib::config::build(false, false);
  EXPECT_EQ(normal.page_origin, "app://localhost");
  // The normal policy must not name the development server's port anywhere.
  EXPECT_EQ(normal.csp.find("1450"), std::string::npos) << normal.csp;
  EXPECT_NE(normal.csp.find("connect-src 'self' ipc:;"), std::string::npos) << normal.csp;

  for (bool automation : {false, true}) {
    const auto dev = lib::config::build(automation, true);
    EXPECT_EQ(dev.page_origin, "http://localhost:1450");
    // The hot reload socket and nothing else is added: 'self' is then the server's origin.
    EXPECT_NE(dev.csp.find("connect-src 'self' ipc: ws://localhost:1450;"), std::string::npos)
        << dev.csp;
    auto without_socket = dev.csp;
    without_socket.erase(without_socket.find(" ws://localhost:1450"), 20);
    EXPECT_EQ(without_socket, lib::config::build(automation, false).csp);
    // The development build keeps both windows.
    EXPECT_EQ(dev.windows.size(), 2u);
  }
}

}  // namespace

TEST(ConfigWindows, TheOverlayIsCutToThePillItsPageDraws) {
  const auto config = lib::config::build(false, false);
  ASSERT_EQ(config.windows.size(), 2u);
  const auto& main = config.windows[0];
  // Windows are in a fixed order: the main one first, the overlay second; the main window has no
  // painted shape.
  const auto& overlay = config.windows[1];
  EXPECT_EQ(main.painted_shape, std::nullopt);
  ASSERT_EQ(overlay.label, "overlay");
  EXPECT_TRUE(overlay.transparent);
  // 320 × 76 less the page's 12 px padding, fully rounded.
  EXPECT_EQ(overlay.painted_shape, (platform::RoundedRect{12, 12, 296, 52, 26}));
}
