#include "lib/config.hpp"

#include <fmt/format.h>

#include "tray/tray.hpp"
#include "util/product.hpp"

namespace lib::config {

std::vector<std::string> payment_hosts(bool automation) {
  std::vector<std::string> hosts(std::begin(kPaymentHosts), std::end(kPaymentHosts));
  if (automation)
    hosts.insert(hosts.end(), std::begin(kTestPaymentHosts), std::end(kTestPaymentHosts));
  return hosts;
}

std::string content_security_policy(const std::vector<std::string>& payment_hosts,
                                    bool dev_server) {
  // The page talks to the back end over the ipc: scheme only; nothing is fetched from outside.
  std::string csp =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; script-src 'self'; media-src 'self' blob:; "
      "connect-src 'self' ipc:";
  if (dev_server) csp += fmt::format(" {}", kDevServerSocket);
  csp += "; frame-src";
  // Without a host the directive still stands, and then frames nothing.
  if (payment_hosts.empty()) csp += " 'none'";
  for (const auto& host : payment_hosts) csp += fmt::format(" https://{}", host);
  return csp;
}

namespace {
// The pill as the overlay's page draws it (ui/src/overlay/OverlayView.tsx): 12 px in from every
// edge of the window (p-3), centred, 52 px high (h-[52px]), as wide as the padding leaves
// (w-full) and fully rounded (rounded-full).
constexpr int kPillInset = 12;
constexpr int kPillHeight = 52;
}  // namespace

Config build(bool automation, bool dev_server) {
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
  overlay.url = "overlay.html";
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
  overlay.painted_shape =
      platform::RoundedRect{kPillInset, (overlay.height - kPillHeight) / 2,
                            overlay.width - 2 * kPillInset, kPillHeight, kPillHeight / 2};

  // The application's icon, the one the desktop entry names: without one of their own the
  // windows show the window manager's generic icon in the task switcher.
  main.icon_png = overlay.icon_png = tray::idle_image();

  auto hosts = payment_hosts(automation);
  auto csp = content_security_policy(hosts, dev_server);
  std::string origin(dev_server ? platform::ipc::kDevServerOrigin : platform::ipc::kPageOrigin);
  return {{main, overlay}, std::move(hosts), std::move(csp), std::move(origin)};
}

}  // namespace lib::config
