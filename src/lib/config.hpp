// The application's configuration, fixed at build time: its windows and the page's policy.
#pragma once

#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace lib::config {

// The payment service's page hosts that the plans dialog frames: the live one and its test one.
inline constexpr std::string_view kPaymentDomains[] = {"quillowindpay.com",
                                                       "quillowindpay-test.com"};

// The content security policy of both windows.
std::string content_security_policy();

struct Config {
  std::vector<platform::WindowSpec> windows;  // in creation order
  std::string csp;
};

// The generated configuration: the two windows "main" and "overlay" and the page's policy.
Config build();

}  // namespace lib::config
