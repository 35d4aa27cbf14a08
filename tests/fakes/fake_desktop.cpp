/*
 * Keeps an in-memory clipboard and a keyboard whose Ctrl+V makes a pretend application read that
 * clipboard. The clipboard records each text set and can refuse a scripted number of sets. Once
 * told which thread is main, it also counts sets made off that thread. The keyboard logs every key
 * event, fails the ones a test scripted and tracks whether Control is down. A click of V while
 * Control is down raises fetches_due_ and posts a fetch to the app's main thread, either at once
 * or from a thread that sleeps first; pasted() and the destructor wait for fetches_due_ to drop
 * back to zero.
 */
#include "fakes/fake_desktop.hpp"

#include <algorithm>

#include "rt/main_thread.hpp"

namespace fakes {

// Answers before returning, with whatever text is held; unlike fetch(), this read is not counted.
void FakeClipboard::request_text(std::function<void(std::optional<std::string>)> done) {
  done(text());
}

Result<void> FakeClipboard::set_text(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    if (main_ && !main_->is_main()) ++off_main_sets_;
    // A scripted failure uses up one of the count and leaves text, image and sets_ untouched. For
    // example, fail_next_sets(2) fails the next two sets of either kind, and the third one
    // succeeds.
    if (failing_sets_ > 0) {
      --failing_sets_;
      return std::unexpected(AppError::output(why_));
    }
    text_ = text;
    // Text and image exclude each other, so image() reports a picture only while no later text has
    // replaced it.
    image_.reset();
    sets_.push_back(text);
  }
  // Runs outside the lock, so the hook may call this clipboard again without deadlocking on the
  // non-recursive mutex; only successful sets reach this line.
  if (on_set) on_set(text);
  return {};
}

Result<void> FakeClipboard::set_image(std::vector<std::uint8_t> png,
                                      std::vector<std::uint8_t> bmp) {
  std::lock_guard lock(mutex_);
  if (main_ && !main_->is_main()) ++off_main_sets_;
  if (failing_sets_ > 0) {
    --failing_sets_;
    return std::unexpected(AppError::output(why_));
  }
  text_.reset();
  // Unlike set_text, an image set adds nothing to sets_ and runs no on_set.
  image_ = Image{std::move(png), std::move(bmp)};
  return {};
}

std::optional<FakeClipboard::Image> FakeClipboard::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

int FakeClipboard::off_main_sets() const {
  std::lock_guard lock(mutex_);
  return off_main_sets_;
}

std::uint64_t FakeClipboard::fetches() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

void FakeClipboard::store() {
  std::lock_guard lock(mutex_);
  stored_ = true;
}

// Every read counts, even when no text is held.
std::optional<std::string> FakeClipboard::fetch() {
  std::lock_guard lock(mutex_);
  ++fetches_;
  return text_;
}

// Skips the failure script and the main-thread check, and leaves image_ and sets_ as they are.
void FakeClipboard::put(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void FakeClipboard::fail_next_sets(int count, std::string why) {
  std::lock_guard lock(mutex_);
  failing_sets_ = count;
  why_ = std::move(why);
}

std::vector<std::string> FakeClipboard::sets() const {
  std::lock_guard lock(mutex_);
  return sets_;
}

bool FakeClipboard::stored() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

namespace {

// Any key other than Control is named "V"; these names make the strings, such as "click V", that
// act() logs and fail() matches.
std::string key_name(platform::Key key) {
  return key == platform::Key::Control ? "Control" : "V";
}

}  // namespace

// Holds a reference, so the keyboard must outlive every sender the factory made.
class FakeKeySender final : public platform::KeySender {
 public:
  explicit FakeKeySender(FakeKeyboard& keyboard) : keyboard_(keyboard) {}
  Result<void> press(platform::Key key) override { return keyboard_.act(key, "press"); }
  Result<void> release(platform::Key key) override { return keyboard_.act(key, "release"); }
  Result<void> click(platform::Key key) override { return keyboard_.act(key, "click"); }

 private:
  FakeKeyboard& keyboard_;
};

FakeKeyboard::~FakeKeyboard() {
  // latecomers_ is moved out under the lock and joined without it, so act() on another thread is
  // not blocked while a delay runs out.
  std::vector<std::jthread> latecomers;
  {
    std::lock_guard lock(mutex_);
    latecomers.swap(latecomers_);
  }
  latecomers.clear();  // joins: every late fetch is posted by now
  // A main thread that already stopped drops the posts; then there is nothing to wait for.
  std::unique_lock lock(mutex_);
  // Bounded at five seconds: if the main thread never runs the posts, fetches_due_ stays above
  // zero and the wait gives up instead of hanging.
  fetched_.wait_for(lock, std::chrono::seconds(5), [this] { return fetches_due_ == 0; });
}

void FakeKeyboard::install(lib::App& app) {
  // Must be set before any Ctrl+V, since every fetch is posted through it.
  main_ = &app.rt.main();
  app.desktop.clipboard = clipboard_;
  // start_error_ is checked on each call, so fail_start affects only senders made afterwards.
  app.desktop.make_key_sender = [this]() -> Result<std::unique_ptr<platform::KeySender>> {
    std::lock_guard lock(mutex_);
    if (start_error_) return std::unexpected(AppError::output(*start_error_));
    return std::make_unique<FakeKeySender>(*this);
  };
}

void FakeKeyboard::fail_start(std::string why) {
  std::lock_guard lock(mutex_);
  start_error_ = std::move(why);
}

void FakeKeyboard::fail(platform::Key key, std::string what, std::string why) {
  std::lock_guard lock(mutex_);
  // The key uses the same "what key" form that act() builds. Entries are never removed, so a
  // scripted failure repeats on every matching event.
  failures_.emplace_back(what + " " + key_name(key), std::move(why));
}

std::vector<std::string> FakeKeyboard::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void FakeKeyboard::fetch_after(std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard lock(mutex_);
  fetch_delay_ = delay;
}

std::vector<std::string> FakeKeyboard::pasted() const {
  std::unique_lock lock(mutex_);
  // Returns whatever has arrived once the count drains or five seconds pass.
  fetched_.wait_for(lock, std::chrono::seconds(5), [this] { return fetches_due_ == 0; });
  return pasted_;
}

void FakeKeyboard::fetch_later() {
  // act() calls this with mutex_ held; the posted task takes mutex_ only when it runs.
  main_->post([this] {
    auto text = clipboard_->fetch();
    {
      std::lock_guard lock(mutex_);
      // A missing text, as after an image was set, is recorded as an empty string.
      pasted_.push_back(text.value_or(""));
      --fetches_due_;
    }
    fetched_.notify_all();
  });
}

Result<void> FakeKeyboard::act(platform::Key key, const std::string& what) {
  std::lock_guard lock(mutex_);
  const std::string event = what + " " + key_name(key);
  events_.push_back(event);
  auto failure = std::find_if(failures_.begin(), failures_.end(),
                              [&](const auto& f) { return f.first == event; });
  // The failed event is already in events_, but control_down_ is left unchanged.
  if (failure != failures_.end()) return std::unexpected(AppError::output(failure->second));
  // Only a press sets Control down; a click or a release of it leaves it up. So press Control then
  // click V fetches, while release Control then click V does not.
  if (key == platform::Key::Control) control_down_ = (what == "press");
  // A nullopt delay means no fetch is ever made.
  if (key == platform::Key::V && what == "click" && control_down_ && fetch_delay_) {
    ++fetches_due_;
    // Posted from inside the keystroke, so it runs after it, as the real request is answered.
    if (fetch_delay_->count() == 0) {
      fetch_later();
    } else {
      // Each delayed fetch gets its own thread. It is kept so the destructor can join it, and
      // fetches_due_ was raised first so that pasted() waits for it.
      latecomers_.emplace_back([this, delay = *fetch_delay_] {
        std::this_thread::sleep_for(delay);
        fetch_later();
      });
    }
  }
  return {};
}

}  // namespace fakes
