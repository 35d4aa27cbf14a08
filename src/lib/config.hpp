// The application's configuration, fixed at build time: its windows and the page's policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc.hpp"
#include "platform/shell.hpp"

namespace lib::config {

// The payment service's page hosts that the plans dialog frames (any subdomain of the live
// one), as host sources of a content security policy.
inline constexpr std::string_view kPaymentHosts[] = {"*.quillowindpay.com"};

// The payment service's test domain, and this computer, where the end-to-end tests serve their
// payment page over https at a port of the moment: only a view under automation may frame them.
inline constexpr std::string_view kTestPaymentHosts[] = {"*.quillowindpay-test.com", "127.0.0.1:*"};

// The payment hosts the windows may frame: one list, for the policy and for the page's own check
// of an order's payment address.
std::vector<std::string> payment_hosts(bool automation);

// Vite's hot reload socket, which the page opens in development.
inline constexpr std::string_view kDevServerSocket = "ws://localhost:1450";

// The content security policy of both windows, framing https pages of `payment_hosts` only. In
// development (`dev_server`) the page also connects to Vite's hot reload socket; 'self' is then
// the development server's origin.
std::string content_security_policy(const std::vector<std::string>& payment_hosts,
                                    bool dev_server = false);

struct Config {
  std::vector<platform::WindowSpec> windows;  // in creation order
  std::vector<std::string> payment_hosts;
  std::string csp;
  // The origin the windows load their pages from, and the only one that may call.
  std::string page_origin;
};

// The generated configuration: the two windows "main" and "overlay", the payment hosts, the
// page's policy and its origin (the embedded page, or in development Vite's server).
Config build(bool automation = false, bool dev_server = false);

}  // namespace lib::config
