// The user's own presses in each window, and the browser opened only on one of them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/ipc.hpp"
#include "platform/opener.hpp"
#include "platform/shell_gtk.hpp"
#include "platform/user_input.hpp"
#include "util/logger.hpp"

namespace platform {

namespace {

// A button or key of the user's, as the toolkit hands it to the view: what a page's script
// cannot make. The view still gets it.
gboolean noted(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<UserInput*>(data)->pressed(UserInput::Clock::now());
  return FALSE;
}

}  // namespace

void GtkShell::note_user_input(Window& w) {
  for (const char* signal :
       {"button-press-event", "button-release-event", "key-press-event", "key-release-event"})
    g_signal_connect(w.view, signal, G_CALLBACK(noted), &w.input);
}

bool GtkShell::open_for_user(const Window& w, const std::string& url) {
  if (!w.input.just_now(UserInput::Clock::now())) {
    logging::get(logging::kAppTarget)
        ->warn("refused to open {} from the {} window: no click or key of the user's came before",
               ipc::loggable_url(url), w.label);
    return false;
  }
  open_link(url);
  return true;
}

}  // namespace platform
