// Package data and the application's configuration: fixed at build time.
#pragma once

#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace lib::config {

inline constexpr std::string_view kProductName = "Quillowind";
inline constexpr std::string_view kChineseTitle = "澜笺";
inline constexpr std::string_view kVersion = QW_VERSION;
inline constexpr std::string_view kDescription = "Voice to text, powered by remote AI providers";
inline constexpr std::string_view kIdentifier = "app.quillowind.desktop";
inline constexpr std::string_view kUserAgent = "quillowind/" QW_VERSION;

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
