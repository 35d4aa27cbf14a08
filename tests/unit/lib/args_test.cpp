/*
 * Tests the command-line parser and its messages. The parser accepts only its four exact flags, in
 * any order and repeated. Anything else is refused, and the refusal names the first argument it
 * did not know. Usage and unknown-argument texts come in English and Chinese.
 */
#include "lib/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using lib::args::Options;

TEST(Args, OwnFlagsAreReadAndAnythingElseIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    std::optional<Options> options;  // none: refused
    std::string refused = {};        // the argument named as unknown
  };
  // A refusal wins over --help, as does the first unknown when there are two. "--dev-server=1" is
  // refused as a whole, since flags take no values and must match exactly, case included.
  const Case cases[] = {
      {"nothing", {}, Options{}},
      {"automation", {"--automation"}, Options{.automation = true}},
      {"development with its policy",
       {"--dev-server", "--print-csp"},
       Options{.dev_server = true, .print_csp = true}},
      {"every flag, repeated",
       {"--help", "--automation", "--help", "--dev-server"},
       Options{.automation = true, .dev_server = true, .help = true}},
      {"an unknown flag", {"--bogus"}, std::nullopt, "--bogus"},
      {"a word", {"--automation", "stray"}, std::nullopt, "stray"},
      {"--help does not excuse a slip after it", {"--help", "-x"}, std::nullopt, "-x"},
      {"the first of two unknowns is named", {"-h", "--version"}, std::nullopt, "-h"},
      {"flags are exact", {"--Automation"}, std::nullopt, "--Automation"},
      {"no value may ride on a flag", {"--dev-server=1"}, std::nullopt, "--dev-server=1"},
      {"an empty argument", {""}, std::nullopt, ""},
      // GTK takes its own first; one left over (without its value) is no option of ours.
      {"GTK's option left over", {"--display"}, std::nullopt, "--display"},
  };
  for (const auto& c : cases) {
    // parse yields either the Options or, as its error, the refused argument itself.
    auto parsed = lib::args::parse(c.arguments);
    if (c.options) {
      // ASSERT inside the loop ends the whole test at the first case that fails this check.
      ASSERT_TRUE(parsed.has_value()) << c.name << ": refused " << parsed.error();
      EXPECT_EQ(*parsed, *c.options) << c.name;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error(), c.refused) << c.name;
    }
  }
}

TEST(Args, TheUsageNamesEveryFlagInBothLanguages) {
  for (bool chinese : {false, true}) {
    const std::string usage = lib::args::usage(chinese);
    EXPECT_TRUE(usage.starts_with(
        chinese ? "用法：quillowind [--automation] [--dev-server] [--print-csp] [--help]\n"
                : "Usage: quillowind [--automation] [--dev-server] [--print-csp] [--help]\n"))
        << usage;
    // Each flag must start an indented line and be followed by a space, so a mere substring does
    // not pass. --display is listed too, though parse refuses it.
    for (const char* flag : {"--automation", "--dev-server", "--print-csp", "--help", "--display"})
      EXPECT_NE(usage.find(std::string("\n  ") + flag + " "), std::string::npos)
          << flag << " in " << usage;
  }
  // The argument is quoted and the line ends in a newline. The Chinese form uses a full-width
  // colon and curly quotes.
  EXPECT_EQ(lib::args::unknown_argument("--bogus", false),
            "quillowind: unknown argument \"--bogus\"\n");
  EXPECT_EQ(lib::args::unknown_argument("--bogus", true), "quillowind：未知参数“--bogus”\n");
}

}  // namespace
