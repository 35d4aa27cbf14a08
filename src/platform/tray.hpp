// The tray facility: one icon with an image, a tooltip and a menu of items and separators.
// Two Linux implementations sit behind it (a StatusNotifier indicator and an XEmbed status
// icon); tests use a fake. Every member must be called on the main thread, and the handlers
// are called there too.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.hpp"

namespace platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  // Shown beside the text ("CmdOrCtrl+,"); the tray never grabs the key itself.
  std::optional<std::string> accelerator;
};

struct TraySeparator {};

using TrayMenuEntry = std::variant<TrayMenuItem, TraySeparator>;

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  // For clicks: whether the button went down or came back up.
  ButtonState state = ButtonState::Up;
};

struct TraySpec {
  std::string id;
  std::string png;  // the image as PNG bytes
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  // The item a middle click chooses where the tray offers no left click (the indicator).
  std::optional<std::string> middle_click_item;
  // Icon events (the menu itself opens on the right button only) and chosen items.
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const std::string& id)> on_menu_event;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;

  // Puts the icon up with its image, tooltip and menu. Once; a second call fails.
  virtual Result<void> build(TraySpec spec) = 0;
  // The icon's id once it is built.
  virtual std::optional<std::string> icon_id() const = 0;

  virtual Result<void> set_icon(std::string_view png) = 0;
  virtual Result<void> set_tooltip(const std::string& text) = 0;
  // Re-texts the item with that id; an unknown id fails.
  virtual Result<void> set_item_text(const std::string& id, const std::string& text) = 0;
  // Offers the item with that id, or shows it greyed out and not to be chosen; an unknown id
  // fails.
  virtual Result<void> set_item_enabled(const std::string& id, bool enabled) = 0;
  // Inserts before the entry at `position` (counting separators); the entry count appends.
  virtual Result<void> insert(std::size_t position, const TrayMenuEntry& entry) = 0;
};

enum class TrayKind {
  Indicator,   // StatusNotifierItem over the session bus (libayatana-appindicator)
  StatusIcon,  // XEmbed system tray (GtkStatusIcon)
};

// The indicator when a StatusNotifier watcher owns its name on the session bus, else the
// status icon (also when there is no session bus). Waits at most a second for the bus.
TrayKind session_tray_kind();

// Neither kind touches the display before build, and neither fails to build for want of a
// tray host: the icon simply waits for one.
std::shared_ptr<TrayBackend> make_tray_backend(TrayKind kind);
std::shared_ptr<TrayBackend> make_tray_backend();  // of session_tray_kind()

}  // namespace platform
