#include "platform/alert_gtk.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "platform/alert_text.hpp"

namespace platform {

void show_alert(const std::string& title, const std::string& text, const std::string& button,
                std::function<void()> answered) {
  // The title once, in the window's title bar, and the text alone inside: no bold line that
  // says the title again. Its colours are the GTK theme's, as the page's can be (see
  // prefer_dark_theme).
  const std::string markup = alert_markup(text);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", "");
  // Set as it is: the constructor's own markup form escapes its arguments.
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup.c_str());
  // Selectable, so that a path can be copied; a width a paragraph reads well at.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* item = labels; item; item = item->next) {
    if (!GTK_IS_LABEL(item->data)) continue;
    gtk_label_set_selectable(GTK_LABEL(item->data), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(item->data), 60);
    gtk_label_set_line_wrap_mode(GTK_LABEL(item->data), PANGO_WRAP_WORD);
  }
  g_list_free(labels);
  gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Every way out of the dialog (the button, Escape, the window's close) is one response.
  auto* call = new std::function<void()>(std::move(answered));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
        // Taken out first: destroying the dialog lets go of the closure that holds it.
        auto answered = std::exchange(*static_cast<std::function<void()>*>(data), nullptr);
        gtk_widget_destroy(GTK_WIDGET(self));
        if (answered) answered();
      }),
      call, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags(0));
  // The button has the focus, not the selectable text, so that Return answers at once.
  if (GtkWidget* answer = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK))
    gtk_widget_grab_focus(answer);
  gtk_window_present(GTK_WINDOW(dialog));
}

void prefer_dark_theme(bool dark) {
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

}  // namespace platform
