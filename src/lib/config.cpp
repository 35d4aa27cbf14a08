#include "lib/config.hpp"

#include <fmt/format.h>

#include "util/product.hpp"

namespace lib::config {

std::string content_security_policy() {
  // The page talks to the back end over the ipc: scheme only; nothing is fetched from outside.
  std::string csp =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; script-src 'self'; media-src 'self' blob:; "
      "connect-src 'self' ipc:; frame-src";
  for (auto domain : kPaymentDomains) csp += fmt::format(" https://*.{}", domain);
  return csp;
}

Config build() {
  platform::WindowSpec main;
  main.label = "main";
  main.url = "index.html";
  main.title = std::string(product::kName);
  main.width = 1020;
  main.height = 700;
  main.min_size = {{860, 560}};
  // The page has its own drag and drop of takes and categories.
  main.file_drop = false;

  platform::WindowSpec overlay;
  overlay.label = "overlay";
  overlay.url = "index.html#/overlay";
  overlay.title = "Quillowind overlay";
  overlay.width = 320;
  overlay.height = 76;
  overlay.decorations = false;
  overlay.transparent = true;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  overlay.resizable = false;
  overlay.focusable = false;
  overlay.shadow = false;
  overlay.file_drop = true;

  return {{main, overlay}, content_security_policy()};
}

}  // namespace lib::config
