#include "shortcuts/cancel.hpp"

#include "app/app.hpp"
#include "shortcuts/shortcuts.hpp"

namespace shortcuts {

void register_cancel(lib::App& app, const std::string& accelerator) {
  if (!app.registry || !app.desktop.shortcuts) return;
  auto parsed = platform::parse_accelerator(accelerator);
  if (!parsed) return;
  if (!app.desktop.shortcuts->register_shortcut(*parsed)) return;
  app.registry->insert_action(parsed->id(), ShortcutAction::Cancel);
  app.registry->set_cancel(accelerator);
}

void unregister_cancel(lib::App& app) {
  if (!app.registry) return;
  auto text = app.registry->take_cancel();
  if (!text) return;
  auto parsed = platform::parse_accelerator(*text);
  if (!parsed) return;
  if (app.desktop.shortcuts) (void)app.desktop.shortcuts->unregister(*parsed);
  // Whether or not the facility let go of it, the id must stop meaning "cancel".
  app.registry->remove_action(parsed->id());
}

}  // namespace shortcuts
