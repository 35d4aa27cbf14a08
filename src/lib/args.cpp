/*
 * Parses the program's own flags into Options and builds the usage and unknown-argument texts in
 * English or Chinese. The parse step stops at the first argument it does not know, so later
 * arguments are never looked at. A flag given twice is accepted and simply set again. Both text
 * builders take the language as a parameter, so the caller decides which language is used.
 */
#include "lib/args.hpp"

#include <fmt/format.h>

namespace lib::args {

std::expected<Options, std::string> parse(std::span<const std::string_view> arguments) {
  Options options;
  // Matching is exact and case-sensitive, and the flags may come in any order.
  for (std::string_view argument : arguments) {
    if (argument == "--automation")
      options.automation = true;
    else if (argument == "--dev-server")
      options.dev_server = true;
    else if (argument == "--print-csp")
      options.print_csp = true;
    else if (argument == "--help")
      options.help = true;
    else
      // A typing slip must not start a copy that does something else than what was asked.
      return std::unexpected(std::string(argument));
  }
  // An empty argument list gives Options with every flag false.
  return options;
}

std::string usage(bool chinese) {
  // The --display line describes an option that GTK consumes before parse sees the arguments.
  if (chinese)
    return "用法：quillowind [--automation] [--dev-server] [--print-csp] [--help]\n"
           "\n"
           "在任何应用的光标处听写。每个数据文件夹（$XDG_DATA_HOME/app.quillowind.desktop）\n"
           "只运行一个澜笺：再次启动会显示正在运行的那个的窗口。\n"
           "\n"
           "  --automation  允许 WebKitWebDriver 操控窗口（端到端测试使用）\n"
           "  --dev-server  从 localhost:1450 的 Vite 开发服务器加载页面（make dev）\n"
           "  --print-csp   输出页面的内容安全策略（与 --dev-server 一起时为开发模式的）后退出\n"
           "  --help        显示本说明后退出\n"
           "  --display D   使用的 X 显示；GTK 的其他选项同样可用\n";
  return "Usage: quillowind [--automation] [--dev-server] [--print-csp] [--help]\n"
         "\n"
         "Dictation at the cursor of any application. One copy runs for each data folder\n"
         "($XDG_DATA_HOME/app.quillowind.desktop): starting it again shows the running copy's\n"
         "window.\n"
         "\n"
         "  --automation  let WebKitWebDriver drive the windows (the end-to-end tests do)\n"
         "  --dev-server  load the page from Vite's development server on localhost:1450 (make "
         "dev)\n"
         "  --print-csp   print the page's content security policy (with --dev-server, that\n"
         "                mode's) and end\n"
         "  --help        print this text and end\n"
         "  --display D   the X display to use; GTK's other options are accepted too\n";
}

// The text ends with a newline so that the usage can follow directly on standard error.
std::string unknown_argument(std::string_view argument, bool chinese) {
  return chinese ? fmt::format("quillowind：未知参数“{}”\n", argument)
                 : fmt::format("quillowind: unknown argument \"{}\"\n", argument);
}

}  // namespace lib::args
