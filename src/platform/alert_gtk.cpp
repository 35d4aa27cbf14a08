#include "platform/alert_gtk.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace platform {

void show_alert(const std::string& title, const std::string& text, const std::string& button,
                std::function<void()> answered) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                             GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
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
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace platform
