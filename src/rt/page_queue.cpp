#include "rt/page_queue.hpp"

namespace rt {

bool PageQueue::is_high_rate(const std::string& name) {
  return name == "quillowind://level" || name == "quillowind://mic-check-level";
}

void PageQueue::loading(const std::string& label) {
  // Whatever is already waiting stays: a page that reloads before it was ready still gets it.
  windows_[label].ready = false;
}

std::vector<PageEvent> PageQueue::ready(const std::string& label) {
  auto& w = windows_[label];
  w.ready = true;
  std::vector<PageEvent> out(std::make_move_iterator(w.waiting.begin()),
                             std::make_move_iterator(w.waiting.end()));
  w.waiting.clear();
  return out;
}

bool PageQueue::offer(const std::string& label, const PageEvent& event) {
  auto& w = windows_[label];
  if (w.ready) return true;
  if (is_high_rate(event.name)) return false;
  w.waiting.push_back(event);
  if (w.waiting.size() > kLimit) w.waiting.pop_front();
  return false;
}

}  // namespace rt
