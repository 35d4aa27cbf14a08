#include "lib/folder_lost.hpp"

#include <fmt/format.h>

#include "lang/lang.hpp"
#include "util/logger.hpp"

namespace lib {

FolderLostText folder_lost_text(const std::filesystem::path& claimed,
                                const std::optional<std::filesystem::path>& now, bool chinese) {
  const std::string was = claimed.string();
  if (chinese) {
    if (now)
      return {"澜笺的数据文件夹被移走了",
              fmt::format("澜笺运行期间，数据文件夹 {0} 被移到了 {1}。澜笺现在退出，不再往原来的"
                          "位置写入任何内容；到目前为止保存的一切都在 {1} 中。如要继续使用这些"
                          "记录，请把它移回 {0}，再启动澜笺。",
                          was, now->string()),
              "退出澜笺"};
    return {"澜笺的数据文件夹被删除了",
            fmt::format("澜笺运行期间，数据文件夹 {} 被删除了。澜笺现在退出，不再往原来的位置写"
                        "入任何内容。下次启动时，历史记录将从空白开始。",
                        was),
            "退出澜笺"};
  }
  if (now)
    return {"Quillowind's data folder was moved",
            fmt::format("The data folder {0} was moved to {1} while Quillowind was running. "
                        "Quillowind quits now, so that nothing is written where the folder used "
                        "to be; everything stored so far is in {1}. To keep using it, move it "
                        "back to {0} and start Quillowind again.",
                        was, now->string()),
            "Quit Quillowind"};
  return {"Quillowind's data folder was removed",
          fmt::format("The data folder {} was removed while Quillowind was running. Quillowind "
                      "quits now, so that nothing is written where the folder used to be. The "
                      "next start begins with an empty history.",
                      was),
          "Quit Quillowind"};
}

void on_folder_lost(App& app, const std::filesystem::path& claimed,
                    const std::optional<std::filesystem::path>& now, std::ostream& err) {
  const FolderLostText text = folder_lost_text(claimed, now, lang::ui_is_chinese());
  logging::get(logging::kAppTarget)->error("{}", text.body);
  err << text.body << '\n' << std::flush;
  if (!app.desktop.alert) {
    app.quit();
    return;
  }
  app.desktop.alert(text.title, text.body, text.button, [&app] { app.quit(); });
}

}  // namespace lib
