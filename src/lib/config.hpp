// The application's configuration, fixed at build time: its windows and the page's policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The content security policy of both windows, framing https pages of `payment_hosts` only.
std::string content_security_policy(const std::vector<std::string>& payment_hosts);

struct Config {
  std::vector<platform::WindowSpec> windows;  // in creation order
  std::vector<std::string> payment_hosts;
  std::string csp;
};

// The generated configuration: the two windows "main" and "overlay", the payment hosts and the
// page's policy.
Config build(bool automation = false);

}  // namespace lib::config
