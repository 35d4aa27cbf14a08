/*
 * Notes when the user last pressed something and whether an open follows it closely enough.
 */
#include "platform/user_input.hpp"

namespace platform {

// A press at 0 ms admits opens up to 1000 ms later, not at 1001.
bool UserInput::just_now(Clock::time_point now) const {
  return last_ && now >= *last_ && now - *last_ <= kMoment;
}

std::string_view unprompted_open_refusal(bool chinese) {
  return chinese ? "只有你亲手点击或按键时才会在浏览器中打开链接。"
                 : "A link opens in the browser only when you click it or press a key.";
}

}  // namespace platform
