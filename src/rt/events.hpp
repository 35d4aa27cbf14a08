// Events from the back end: to the page in one window or in all, and to the back end's own
// listeners (the tray follows the status this way).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/main_thread.hpp"

namespace rt {

class Events {
 public:
  // Delivers an event to the page of one window, or of every window when the label is empty.
  // Called on the main thread only.
  using PageDelivery = std::function<void(const std::optional<std::string>& label,
                                          const std::string& name, const std::string& json)>;
  using Listener = std::function<void(const nlohmann::ordered_json& payload)>;
  using ListenerId = std::uint64_t;

  Events(MainThread& main, PageDelivery deliver) : main_(main), deliver_(std::move(deliver)) {}

  // To every window and to the back end's listeners of `name`. Any thread; the delivery
  // happens on the main thread, in the order of emission from one thread.
  void emit(std::string name, nlohmann::ordered_json payload);
  // To the page of one window only; back-end listeners do not see it.
  void emit_to(std::string label, std::string name, nlohmann::ordered_json payload);

  // Registers a back-end listener; it runs on the main thread. Any thread.
  ListenerId listen(std::string name, Listener listener);
  void unlisten(ListenerId id);

 private:
  struct Entry {
    ListenerId id;
    std::string name;
    std::shared_ptr<Listener> listener;
  };

  MainThread& main_;
  PageDelivery deliver_;
  std::mutex mutex_;  // guards listeners_ and next_id_
  std::vector<Entry> listeners_;
  ListenerId next_id_ = 1;
};

}  // namespace rt
