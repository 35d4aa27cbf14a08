#include "platform/instance.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace instance = platform::instance;
using instance::Line;

TEST(InstanceLine, OnlyTheExactLineMatchesAndAnyOtherByteRefuses) {
  struct Case {
    std::string received;
    Line expected;
  };
  const Case cases[] = {
      {"", Line::Incomplete},
      {"s", Line::Incomplete},
      {"show", Line::Incomplete},
      {"show\n", Line::Matched},
      {"shown\n", Line::Refused},
      {"show\nshow\n", Line::Refused},
      {"SHOW\n", Line::Refused},
      {"sh0", Line::Refused},
      {"show\r\n", Line::Refused},
      {std::string("show\0", 5), Line::Refused},
      {std::string(4096, 's'), Line::Refused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(instance::match_line(c.received, instance::kShowRequest), c.expected)
        << '"' << c.received.substr(0, 16) << '"';
  EXPECT_EQ(instance::match_line("shown\n", instance::kShownAnswer), Line::Matched);
  EXPECT_EQ(instance::match_line("show\n", instance::kShownAnswer), Line::Refused);
}

TEST(InstanceSocket, APathTooLongForASocketAddressGoesThroughTheFolderDescriptor) {
  const std::string fits = "/" + std::string(107 - 1 - 1 - instance::kSocketName.size(), 'a');
  EXPECT_EQ(instance::socket_address(fits, 7), fits + "/instance.sock");
  EXPECT_EQ((fits + "/instance.sock").size(), 107u);
  const std::string too_long = fits + "b";
  EXPECT_EQ(instance::socket_address(too_long, 7), "/proc/self/fd/7/instance.sock");
  EXPECT_EQ(instance::socket_address("/home/u/.local/share/app.quillowind.desktop", 3),
            "/home/u/.local/share/app.quillowind.desktop/instance.sock");
}

}  // namespace
