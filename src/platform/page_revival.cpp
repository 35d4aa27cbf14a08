/*
 * Decides each reload from a sliding window of death times: deaths older than kWindow are dropped
 * first, and the number left picks the pause or the give-up.
 */
#include "platform/page_revival.hpp"

namespace platform {

PageRevival::Decision PageRevival::died(Clock::time_point now) {
  if (given_up_) return GiveUp{};
  while (!deaths_.empty() && now - deaths_.front() >= kWindow) deaths_.pop_front();
  deaths_.push_back(now);
  const auto count = static_cast<int>(deaths_.size());
  // With a kFirstPause of 500 ms, counts 1 to 4 give pauses of 500, 1000, 2000 and 4000 ms. The
  // fifth death within 60 s gives up, and the stored times are dropped.
  if (count >= kDeathLimit) {
    given_up_ = true;
    deaths_.clear();
    return GiveUp{};
  }
  // Below kDeathLimit, so the longest pause stays a few seconds.
  return Reload{kFirstPause * (1 << (count - 1))};
}

std::string_view stopped_page_notice(bool chinese) {
  return chinese ? "窗口接连几次停止工作，澜笺已不再重新加载它。重新启动澜笺也许能解决。"
                 : "This window stopped working several times in a row, so Quillowind stopped "
                   "reloading it. Restarting Quillowind may help.";
}

std::string_view stopped_overlay_notice(bool chinese) {
  return chinese ? "录音悬浮窗接连几次停止工作，澜笺已不再重新加载它。语音输入仍可使用，重新启动"
                   "澜笺也许能让它恢复。"
                 : "The recording overlay stopped working several times in a row, so Quillowind "
                   "stopped reloading it. Dictation still works without it; restarting "
                   "Quillowind may bring it back.";
}

}  // namespace platform
