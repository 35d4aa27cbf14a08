#include "platform/alert_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

// A path in a message breaks only after one of its "/": each name in it is kept whole (the
// names with a hyphen or a dot, which Pango would otherwise break at, included), in English and
// Chinese texts alike; the rest is left to break as text does, escaped for the markup.
TEST(AlertMarkup, APathBreaksOnlyAfterItsSlashes) {
  const std::string whole = "<span allow_breaks=\"false\">";
  struct Case {
    const char* what;
    std::string text;
    std::string markup;
  };
  const Case cases[] = {
      {"a path between words", "The folder /home/a-b/app.quillowind.desktop was moved.",
       "The folder /" + whole + "home</span>/" + whole + "a-b</span>/" + whole +
           "app.quillowind.desktop</span> was moved."},
      {"a path that ends the sentence", "It is in /x/moved.",
       "It is in /" + whole + "x</span>/" + whole + "moved.</span>"},
      {"a path before Chinese punctuation", "请把它移回 /d/数据，再启动澜笺。",
       "请把它移回 /" + whole + "d</span>/" + whole + "数据</span>，再启动澜笺。"},
      {"markup characters", "a <b> & 'c' \"d\" /e&f",
       "a &lt;b&gt; &amp; &apos;c&apos; &quot;d&quot; /" + whole + "e&amp;f</span>"},
      {"a slash inside a word is no path", "either/or", "either/or"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::alert_markup(c.text), c.markup) << c.what;
}

}  // namespace
