/*
 * Claims the data folder for this process, trying again every 50 ms while another copy holds it,
 * until `patience` runs out. The result is one of four: the claim fails and start-up ends with 1;
 * the folder is won and the owner is returned with 0; the development mode ends with 1; or the
 * running copy is asked to show its window, ending with 0 if it did and 1 if it did not answer.
 */
#include "lib/single_copy.hpp"

#include <thread>

#include <fmt/format.h>

namespace lib {
namespace {

// How often a start that waits for a dead copy's hold tries the claim again.
constexpr std::chrono::milliseconds kClaimRetry{50};

}  // namespace

Claim claim_data_folder(platform::Instances& instances, const std::filesystem::path& data_dir,
                        bool dev_server, bool chinese, std::ostream& out, std::ostream& err,
                        std::chrono::milliseconds patience) {
  auto claimed = instances.claim(data_dir);
  // The deadline is set after the first try. With the default patience of zero the loop never
  // runs, so a held folder hands over at once. With 5 s it is tried about 100 more times.
  const auto wait_until = std::chrono::steady_clock::now() + patience;
  // Only a claim that worked but found the folder held is retried; an error stops the loop and is
  // reported below.
  while (claimed && !*claimed && std::chrono::steady_clock::now() < wait_until) {
    std::this_thread::sleep_for(kClaimRetry);
    claimed = instances.claim(data_dir);
  }
  if (!claimed) {
    err << "Failed to setup app: " << claimed.error().display(chinese) << '\n';
    return {nullptr, 1};
  }
  if (*claimed) return {std::move(*claimed), 0};

  if (dev_server) {
    err << (chinese ? "澜笺已在运行。请先关闭它：开发模式使用同一份数据。\n"
                    : "Quillowind is already running. Close it first: the development mode uses "
                      "the same data.\n");
    return {nullptr, 1};
  }
  // Any answer other than Shown within kAnswerLimit falls through to the error line and exit code
  // 1.
  if (instances.ask_to_show(data_dir, kAnswerLimit) == platform::ShowResult::Shown) {
    out << (chinese ? "澜笺已在运行，已显示它的窗口。\n"
                    : "Quillowind is already running; its window is shown.\n");
    return {nullptr, 0};
  }
  err << (chinese ? fmt::format(
                        "澜笺已在运行，但 {} 秒内没有响应。请关闭它（卡住时请结束它）后再试。\n",
                        kAnswerLimit.count())
                  : fmt::format("Quillowind is already running but did not answer within {} "
                                "seconds. Close it (end it if it hangs) and try again.\n",
                                kAnswerLimit.count()));
  return {nullptr, 1};
}

}  // namespace lib
