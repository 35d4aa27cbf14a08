// The tray on StatusNotifier hosts (KDE, GNOME with its extension, most panels): an indicator
// through libayatana-appindicator. It has no tooltip and no left click: the tooltip's text
// becomes the title, and a middle click chooses the given item.
#include "platform/tray_indicator_gtk.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "platform/tray_base_gtk.hpp"

namespace platform {
namespace {

// Icons of an indicator travel by name: the host loads them from a folder we name, so every
// image is written there once, under a name made from its bytes.
class IconFolder {
 public:
  static Result<IconFolder> create() {
    auto dir = std::filesystem::path(g_get_user_runtime_dir()) / "quillowind" / "tray";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
      return std::unexpected(
          tray_error(fmt::format("could not create {}: {}", dir.string(), g_strerror(errno))));
    return IconFolder(std::move(dir));
  }

  const std::filesystem::path& dir() const { return dir_; }

  // The icon's name (the file name without ".png").
  Result<std::string> write(std::string_view png) const {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : png) hash = (hash ^ c) * 1099511628211ull;
    std::string name = fmt::format("quillowind-tray-{:016x}", hash);
    auto path = dir_ / (name + ".png");
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == png.size()) return name;
    GError* raw = nullptr;
    if (!g_file_set_contents(path.c_str(), png.data(), static_cast<gssize>(png.size()), &raw)) {
      GErrorPtr error(raw);
      return std::unexpected(tray_error(
          fmt::format("could not write {}: {}", path.string(), message_of(error.get()))));
    }
    return name;
  }

 private:
  explicit IconFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

class IndicatorTray final : public GtkTray {
 public:
  explicit IndicatorTray(GObjectPtr<GDBusConnection> bus) : bus_(std::move(bus)) {}
  ~IndicatorTray() override {
    if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  }

 private:
  Result<void> build_icon(TraySpec& spec) override {
    auto folder = IconFolder::create();
    if (!folder) return std::unexpected(folder.error());
    auto name = folder->write(spec.png);
    if (!name) return std::unexpected(name.error());

    folder_ = std::move(*folder);
    title_ = spec.tooltip;
    indicator_.reset(app_indicator_new_with_path(spec.id.c_str(), name->c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 folder_->dir().c_str()));
    app_indicator_set_title(indicator_.get(), title_.c_str());
    app_indicator_set_icon_full(indicator_.get(), name->c_str(), title_.c_str());
    app_indicator_set_menu(indicator_.get(), menu_->widget());
    if (spec.middle_click_item)
      if (GtkWidget* target = menu_->find(*spec.middle_click_item))
        app_indicator_set_secondary_activate_target(indicator_.get(), target);
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  Result<void> set_icon_image(std::string_view png) override {
    auto name = folder_->write(png);
    if (!name) return std::unexpected(name.error());
    app_indicator_set_icon_full(indicator_.get(), name->c_str(), title_.c_str());
    return {};
  }

  void set_icon_tooltip(const std::string& text) override {
    title_ = text;
    app_indicator_set_title(indicator_.get(), title_.c_str());
  }

  // The indicator and its menu fetch the shared session bus asynchronously. Holding it from the
  // moment we first asked for it means they always find it connected: when its last reference
  // went away in between, that fetch could race the connection's finalisation, and the
  // indicator then never registered.
  GObjectPtr<GDBusConnection> bus_;
  std::optional<IconFolder> folder_;
  GObjectPtr<AppIndicator> indicator_;
  std::string title_;
};

}  // namespace

std::shared_ptr<TrayBackend> make_indicator_tray(GObjectPtr<GDBusConnection> bus) {
  return std::make_shared<IndicatorTray>(std::move(bus));
}

}  // namespace platform
