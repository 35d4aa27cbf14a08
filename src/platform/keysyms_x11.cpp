#include "platform/keysyms_x11.hpp"

#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace platform {

std::uint32_t keysym_of(AcceleratorKey key) {
  using Key = AcceleratorKey;
  const auto k = static_cast<int>(key);
  if (key >= Key::A && key <= Key::Z) return XK_a + (k - static_cast<int>(Key::A));
  if (key >= Key::Digit0 && key <= Key::Digit9) return XK_0 + (k - static_cast<int>(Key::Digit0));
  if (key >= Key::Numpad0 && key <= Key::Numpad9)
    return XK_KP_0 + (k - static_cast<int>(Key::Numpad0));
  if (key >= Key::F1 && key <= Key::F24) return XK_F1 + (k - static_cast<int>(Key::F1));
  switch (key) {
    case Key::Backquote:
      return XK_grave;
    case Key::Backslash:
      return XK_backslash;
    case Key::BracketLeft:
      return XK_bracketleft;
    case Key::BracketRight:
      return XK_bracketright;
    case Key::Comma:
      return XK_comma;
    case Key::Equal:
      return XK_equal;
    case Key::Minus:
      return XK_minus;
    case Key::Period:
      return XK_period;
    case Key::Quote:
      return XK_apostrophe;
    case Key::Semicolon:
      return XK_semicolon;
    case Key::Slash:
      return XK_slash;
    case Key::Backspace:
      return XK_BackSpace;
    case Key::CapsLock:
      return XK_Caps_Lock;
    case Key::Enter:
      return XK_Return;
    case Key::Space:
      return XK_space;
    case Key::Tab:
      return XK_Tab;
    case Key::Delete:
      return XK_Delete;
    case Key::End:
      return XK_End;
    case Key::Home:
      return XK_Home;
    case Key::Insert:
      return XK_Insert;
    case Key::PageDown:
      return XK_Next;
    case Key::PageUp:
      return XK_Prior;
    case Key::PrintScreen:
      return XK_Print;
    case Key::ScrollLock:
      return XK_Scroll_Lock;
    case Key::Pause:
      return XK_Pause;
    case Key::Escape:
      return XK_Escape;
    case Key::ArrowDown:
      return XK_Down;
    case Key::ArrowLeft:
      return XK_Left;
    case Key::ArrowRight:
      return XK_Right;
    case Key::ArrowUp:
      return XK_Up;
    case Key::NumLock:
      return XK_Num_Lock;
    case Key::NumpadAdd:
      return XK_KP_Add;
    case Key::NumpadDecimal:
      return XK_KP_Decimal;
    case Key::NumpadDivide:
      return XK_KP_Divide;
    case Key::NumpadEnter:
      return XK_KP_Enter;
    case Key::NumpadEqual:
      return XK_KP_Equal;
    case Key::NumpadMultiply:
      return XK_KP_Multiply;
    case Key::NumpadSubtract:
      return XK_KP_Subtract;
    // One play key serves play, pause and play/pause on most keyboards.
    case Key::MediaPlay:
      return XF86XK_AudioPlay;
    case Key::MediaPause:
      return XF86XK_AudioPause;
    case Key::MediaPlayPause:
      return XF86XK_AudioPlay;
    case Key::MediaStop:
      return XF86XK_AudioStop;
    case Key::MediaTrackNext:
      return XF86XK_AudioNext;
    case Key::MediaTrackPrevious:
      return XF86XK_AudioPrev;
    case Key::AudioVolumeDown:
      return XF86XK_AudioLowerVolume;
    case Key::AudioVolumeUp:
      return XF86XK_AudioRaiseVolume;
    case Key::AudioVolumeMute:
      return XF86XK_AudioMute;
    default:
      return NoSymbol;
  }
}

}  // namespace platform
