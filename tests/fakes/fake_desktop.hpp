// A clipboard and a keyboard without a display. The key sender "pastes" into a pretend
// focused application: Ctrl+V there fetches the clipboard's text, as a real target does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "platform/clipboard.hpp"
#include "platform/keys.hpp"

namespace fakes {

class FakeClipboard final : public platform::Clipboard {
 public:
  void request_text(std::function<void(std::optional<std::string>)> done) override;
  Result<void> set_text(const std::string& text) override;
  Result<void> set_image(std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp) override;
  std::uint64_t fetches() const override;
  void store() override;

  // What another program reads; counts as a fetch.
  std::optional<std::string> fetch();

  // Test controls and records; any thread.
  void put(std::optional<std::string> text);  // as if another program placed it (none: an image)
  std::optional<std::string> text() const;
  void fail_next_sets(int count, std::string why = "the clipboard is held by another program");
  std::vector<std::string> sets() const;  // every text placed, in order
  struct Image {
    std::vector<std::uint8_t> png, bmp;
  };
  std::optional<Image> image() const;  // the picture placed last, while no text replaced it
  // Whether each set so far ran on the main thread, as every clipboard call must.
  void require_main(const rt::MainThread& main) { main_ = &main; }
  int off_main_sets() const;
  bool stored() const;
  // Runs after each successful set, on the caller's thread (the main thread).
  std::function<void(const std::string&)> on_set;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::optional<std::string> text_;
  std::vector<std::string> sets_;
  std::optional<Image> image_;
  const rt::MainThread* main_ = nullptr;
  int off_main_sets_ = 0;
  int failing_sets_ = 0;
  std::string why_;
  std::uint64_t fetches_ = 0;
  bool stored_ = false;
};

// The keyboard and the focused application behind it. A real application asks for the text
// when it handles Ctrl+V, and our main loop answers once the keystroke is over; so the pretend
// one fetches on the main thread after the keystroke: on the main thread's next turn by
// default, later, or never (a terminal that ignores Ctrl+V).
class FakeKeyboard {
 public:
  explicit FakeKeyboard(std::shared_ptr<FakeClipboard> clipboard)
      : clipboard_(std::move(clipboard)) {}
  // Waits for the fetches still on their way, so none runs against a keyboard that is gone.
  ~FakeKeyboard();
  FakeKeyboard(const FakeKeyboard&) = delete;
  FakeKeyboard& operator=(const FakeKeyboard&) = delete;

  // Installs the clipboard and a key-sender factory into the application; fetches run on its
  // main thread.
  void install(lib::App& app);

  // Test controls; any thread.
  void fail_start(std::string why);
  void fail(platform::Key key, std::string what, std::string why);  // what: press/release/click
  // How long after the keystroke the application fetches the text; none: it never does.
  void fetch_after(std::optional<std::chrono::milliseconds> delay);
  // Every key event sent: "press Control", "click V", "release Control".
  std::vector<std::string> events() const;
  // The texts the pretend application received by Ctrl+V, once the fetches on their way have
  // happened. Never from the main thread.
  std::vector<std::string> pasted() const;

 private:
  friend class FakeKeySender;
  Result<void> act(platform::Key key, const std::string& what);
  void fetch_later();

  std::shared_ptr<FakeClipboard> clipboard_;
  rt::MainThread* main_ = nullptr;
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable fetched_;
  std::optional<std::string> start_error_;
  std::vector<std::pair<std::string, std::string>> failures_;  // "click V" -> why
  std::vector<std::string> events_;
  std::vector<std::string> pasted_;
  bool control_down_ = false;
  std::optional<std::chrono::milliseconds> fetch_delay_{std::chrono::milliseconds(0)};
  int fetches_due_ = 0;                   // asked for and not yet made
  std::vector<std::jthread> latecomers_;  // each waits out a delay, then posts its fetch
};

}  // namespace fakes
