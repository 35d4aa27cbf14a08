/*
 * Carries back-end events to the pages and to back-end listeners, always from the main thread.
 * emit posts one closure that hands the payload's JSON text to the page delivery for every window,
 * then calls each listener registered under that name with the payload itself; emit_to reaches
 * only the page of one window. Listeners sit in a vector guarded by a mutex, each behind a
 * shared_ptr so a copy taken for delivery stays valid if it is unlistened meanwhile.
 */
#include "rt/events.hpp"

#include <algorithm>

#include "util/json.hpp"

namespace rt {

void Events::emit(std::string name, nlohmann::ordered_json payload) {
  main_.post([this, name = std::move(name), payload = std::move(payload)] {
    deliver_(std::nullopt, name, util::json::to_text(payload));
    // Copy the matching listeners first: a listener may register or drop listeners itself.
    std::vector<std::shared_ptr<Listener>> matching;
    {
      std::lock_guard lock(mutex_);
      for (const auto& e : listeners_)
        if (e.name == name) matching.push_back(e.listener);
    }
    for (const auto& l : matching) (*l)(payload);
  });
}

void Events::emit_to(std::string label, std::string name, nlohmann::ordered_json payload) {
  main_.post(
      [this, label = std::move(label), name = std::move(name), payload = std::move(payload)] {
        deliver_(label, name, util::json::to_text(payload));
      });
}

Events::ListenerId Events::listen(std::string name, Listener listener) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only grow, so an id dropped by unlisten is never handed out again.
  ListenerId id = next_id_++;
  listeners_.push_back({id, std::move(name), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void Events::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

}  // namespace rt
