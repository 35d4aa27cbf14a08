#include <string>

#include <gtest/gtest.h>

#include "lib/supervision.hpp"

namespace {

// What the start page says after a start that kept a dictation the last run left unfinished:
// with the restart's own notice when the parent brought the program back, alone after any other
// end (a closed display, a machine that went down), and nothing when none was kept.
TEST(RestartNotice, SaysThatTheDictationUnderWayWasKept) {
  struct Case {
    bool restarted;
    std::size_t kept;
    bool chinese;
    std::string text;
  };
  const Case cases[] = {
      {true, 0, false, "Quillowind stopped unexpectedly and was started again."},
      {true, 0, true, "澜笺意外停止，已自动重新启动。"},
      {true, 1, false,
       "Quillowind stopped unexpectedly and was started again. The dictation under way was kept "
       "in the history: transcribe it again there to get the text."},
      {true, 1, true,
       "澜笺意外停止，已自动重新启动。进行中的语音输入已保存到历史记录，可在那里重新识别以获取文字"
       "。"},
      {false, 1, false,
       "A dictation that Quillowind could not finish was kept in the history: transcribe it "
       "again there to get the text."},
      {false, 1, true, "澜笺未能完成的一次语音输入已保存到历史记录，可在那里重新识别以获取文字。"},
      {false, 2, false,
       "2 dictations that Quillowind could not finish were kept in the history: transcribe them "
       "again there to get the text."},
      {false, 2, true, "澜笺未能完成的 2 次语音输入已保存到历史记录，可在那里重新识别以获取文字。"},
      {false, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.restarted << " " << c.kept << " " << c.chinese);
    EXPECT_EQ(lib::restart_notice(c.restarted, c.kept, c.chinese), c.text);
  }
}

}  // namespace
