// The product's fixed data: its names, version and identifier. Kept apart from the window
// configuration so that any layer (the capture's client name, the HTTP client, the version
// command) can name the product without pulling in the shell.
#pragma once

#include <string_view>

namespace product {

inline constexpr std::string_view kName = "Quillowind";
inline constexpr std::string_view kChineseTitle = "澜笺";
inline constexpr std::string_view kVersion = QW_VERSION;
inline constexpr std::string_view kDescription = "Voice to text, powered by remote AI providers";
inline constexpr std::string_view kIdentifier = "app.quillowind.desktop";
inline constexpr std::string_view kUserAgent = "quillowind/" QW_VERSION;

}  // namespace product
