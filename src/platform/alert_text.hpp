// The text of a message window as the toolkit lays it out.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` as Pango markup in which a path (a run that starts with "/" and ends at a space or at
// CJK punctuation) breaks across lines only after one of its "/", never inside a name: a path
// broken mid-word reads as two. The rest breaks as text does.
std::string alert_markup(std::string_view text);

}  // namespace platform
