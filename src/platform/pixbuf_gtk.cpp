/*
 * Decodes PNG bytes through a GdkPixbufLoader, writing them all at once and then closing it.
 */
#include "platform/pixbuf_gtk.hpp"

namespace platform {

GObjectPtr<GdkPixbuf> pixbuf_from_png(std::string_view png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  GError* raw = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                    png.size(), &raw);
  GErrorPtr write_error(raw);
  raw = nullptr;
  // Close always runs, even after a failed write, but it asks for its error only when the write
  // succeeded; neither error is reported.
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &raw : nullptr) && ok;
  GErrorPtr close_error(raw);
  if (!ok) return nullptr;
  return ref_object(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

}  // namespace platform
