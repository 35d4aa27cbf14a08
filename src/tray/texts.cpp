/*
 * Picks each tray string by a language flag, the Chinese text when chinese is true and the English
 * one otherwise. The fixed texts are views of string literals and stay valid for the whole run;
 * only update builds a std::string, because it embeds the version.
 */
#include "tray/texts.hpp"

#include <fmt/format.h>

namespace tray::texts {

std::string_view item(std::string_view id, bool chinese) {
  if (id == "open") return chinese ? "打开澜笺" : "Open Quillowind";
  if (id == "settings") return chinese ? "设置" : "Settings";
  if (id == "quit") return chinese ? "退出澜笺" : "Quit Quillowind";
  return {};
}

std::string_view dictate(bool capturing, bool chinese) {
  if (capturing) return chinese ? "停止语音输入" : "Stop dictation";
  return chinese ? "开始语音输入" : "Start dictation";
}

// The version text is inserted as given: a version v gives "Restart to update to v".
std::string update(std::string_view version, bool chinese) {
  return chinese ? fmt::format("重启以更新到 {}", version)
                 : fmt::format("Restart to update to {}", version);
}

std::string_view tooltip(state::Stage stage, bool chinese) {
  switch (stage) {
    case state::Stage::Recording:
      return chinese ? "澜笺 · 录音中" : "Quillowind — listening";
    case state::Stage::Transcribing:
      return chinese ? "澜笺 · 识别中" : "Quillowind — transcribing";
    case state::Stage::Done:
      return chinese ? "澜笺 · 完成" : "Quillowind — done";
    case state::Stage::Error:
      return chinese ? "澜笺 · 出错了" : "Quillowind — something went wrong";
    case state::Stage::Idle:
      // Idle breaks out to the ready text below, which is also what any other Stage value gets.
      break;
  }
  return chinese ? "澜笺 · 就绪" : "Quillowind — ready";
}

std::string_view keeping(bool chinese) {
  return chinese ? "澜笺 · 正在保存语音输入，随后退出"
                 : "Quillowind — saving your dictation before quitting";
}

}  // namespace tray::texts
