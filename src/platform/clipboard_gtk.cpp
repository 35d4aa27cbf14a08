/*
 * Implements Clipboard on GTK's CLIPBOARD selection by offering data through callbacks rather than
 * handing GTK a finished copy, so that every fetch by another program passes through provide and
 * is counted. Each set_text or set_image call allocates an offer that GTK holds from then on: GTK
 * calls the provide callback for each request and the clear callback once the offer is replaced or
 * dropped, and clear deletes it. A text offer refers back to the clipboard only weakly. fetches_
 * is atomic because fetches() may be read from any thread while provide runs on the main thread.
 */
#include "platform/clipboard_gtk.hpp"

#include <gtk/gtk.h>

#include <atomic>

namespace platform {
namespace {

class GtkTextClipboard final : public Clipboard,
                               public std::enable_shared_from_this<GtkTextClipboard> {
 public:
  void request_text(std::function<void(std::optional<std::string>)> done) override {
    // The callback travels through GTK as a raw pointer; the lambda takes it back into a
    // unique_ptr, so it is freed after its single call.
    auto* pending = new std::function<void(std::optional<std::string>)>(std::move(done));
    gtk_clipboard_request_text(
        board(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
              static_cast<std::function<void(std::optional<std::string>)>*>(data));
          // A null text (an empty clipboard, or a read that failed) reaches `done` as nullopt.
          if (!text) return (*done)(std::nullopt);
          (*done)(std::string(text));  // a C string: it already ends at the first NUL
        },
        pending);
  }

  Result<void> set_text(const std::string& text) override {
    // Offered as data rather than with gtk_clipboard_set_text, so that each fetch by another
    // program is seen: delivery waits for the paste target's fetch before restoring.
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    // Adds GTK's usual text targets, all with info 0, since provide serves every one of them with
    // the same text.
    gtk_target_list_add_text_targets(list, 0);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // weak_from_this only yields an owner when the object is held by a shared_ptr, as
    // make_gtk_clipboard ensures.
    auto* offer = new Offer{text, weak_from_this()};
    gboolean ok =
        gtk_clipboard_set_with_data(board(), targets, static_cast<guint>(count),
                                    &GtkTextClipboard::provide, &GtkTextClipboard::clear, offer);
    // Lets store() hand these targets to a clipboard manager.
    if (ok) gtk_clipboard_set_can_store(board(), targets, count);
    gtk_target_table_free(targets, count);
    // On failure GTK never took the offer, so it is deleted here; on success clear deletes it
    // later.
    if (!ok) {
      delete offer;
      return std::unexpected(
          AppError::output("Could not place the specified text to the clipboard"));
    }
    return {};
  }

  Result<void> set_image(std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp) override {
    // The info values kPng and kBmp tell provide_image which bytes to hand out.
    const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("image/png"), 0, kPng},
        {const_cast<gchar*>("image/bmp"), 0, kBmp},
    };
    auto* offer = new ImageOffer{std::move(png), std::move(bmp)};
    gboolean ok = gtk_clipboard_set_with_data(board(), targets, G_N_ELEMENTS(targets),
                                              &GtkTextClipboard::provide_image,
                                              &GtkTextClipboard::clear_image, offer);
    if (!ok) {
      delete offer;
      return std::unexpected(AppError::output("Could not place the image to the clipboard"));
    }
    gtk_clipboard_set_can_store(board(), targets, G_N_ELEMENTS(targets));
    return {};
  }

  std::uint64_t fetches() const override { return fetches_.load(); }

  void store() override { gtk_clipboard_store(board()); }

 private:
  struct Offer {
    std::string text;
    std::weak_ptr<GtkTextClipboard> owner;
  };

  enum : guint { kPng, kBmp };
  struct ImageOffer {
    std::vector<std::uint8_t> png, bmp;
  };

  static void provide_image(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
    const auto* offer = static_cast<const ImageOffer*>(user);
    // Any info other than kPng gets the BMP bytes.
    const auto& bytes = info == kPng ? offer->png : offer->bmp;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, bytes.data(),
                           static_cast<gint>(bytes.size()));
  }

  static void clear_image(GtkClipboard*, gpointer user) { delete static_cast<ImageOffer*>(user); }

  static GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

  static void provide(GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
    auto* offer = static_cast<Offer*>(user);
    gtk_selection_data_set_text(data, offer->text.c_str(), static_cast<gint>(offer->text.size()));
    // Counted after the data is set; once the clipboard object is gone, the text is still served
    // but not counted.
    if (auto owner = offer->owner.lock()) ++owner->fetches_;
  }

  static void clear(GtkClipboard*, gpointer user) { delete static_cast<Offer*>(user); }

  std::atomic<std::uint64_t> fetches_{0};
};

}  // namespace

std::shared_ptr<Clipboard> make_gtk_clipboard() {
  return std::make_shared<GtkTextClipboard>();
}

}  // namespace platform
