// The shell's event delivery into a real web view on the test display: a tray application hands
// its pages events all day, and nothing of one may stay behind in the program once the page has
// it. Skipped without a display.
#include <malloc.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "integration/main_loop.hpp"
#include "platform/shell_gtk.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

using namespace std::chrono_literals;

// A web view's page, its web process and thirty large events take longer than a tray icon.
bool spin_until(const std::function<bool()>& done) {
  return integration::spin_until(done, 30s);
}

// Bytes the program has taken from malloc and not given back, in every arena.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A web view of its own, in memory only, whose page counts the events it is handed.
class PageEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    context_ = webkit_web_context_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    g_object_ref_sink(view_);
    bool loaded = false;
    auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
      if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
    };
    const gulong handler = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), &loaded);
    webkit_web_view_load_html(
        view_,
        "<script>window.seen = 0; window.__qwEvent = (name, payload) => { window.seen += 1; "
        "window.last = name + ' ' + payload.length; };</script>",
        "about:blank");
    ASSERT_TRUE(spin_until([&] { return loaded; })) << "the page did not load";
    g_signal_handler_disconnect(view_, handler);
  }

  void TearDown() override {
    if (view_) g_object_unref(view_);
    if (context_) g_object_unref(context_);
  }

  // What the page's script answers for `expression`, as text.
  std::string evaluate(const char* expression) {
    struct Answer {
      bool done = false;
      std::string text;
    } answer;
    webkit_web_view_evaluate_javascript(
        view_, expression, -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Answer*>(data);
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value) {
            char* text = jsc_value_to_string(value);
            out->text = text;
            g_free(text);
            g_object_unref(value);
          }
          out->done = true;
        },
        &answer);
    EXPECT_TRUE(spin_until([&] { return answer.done; }));
    return answer.text;
  }

  bool page_saw(int events) {
    return spin_until([&] { return evaluate("window.seen") == std::to_string(events); });
  }

  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(PageEvents, EventsThePageReceivedLeaveNothingBehind) {
  // A payload the size of a large history reply, so that whatever stays of each is plain.
  const std::string payload = "\"" + std::string(1 << 20, 'x') + "\"";
  platform::deliver_page_event(view_, "quillowind://result", payload);
  ASSERT_TRUE(page_saw(1));
  EXPECT_EQ(evaluate("window.last"), "quillowind://result 1048576");

  constexpr int kEvents = 30;
  const std::size_t before = heap_in_use();
  for (int i = 0; i < kEvents; ++i)
    platform::deliver_page_event(view_, "quillowind://result", payload);
  ASSERT_TRUE(page_saw(1 + kEvents));
  const std::size_t after = heap_in_use();
  // Each event kept would keep at least its megabyte of payload.
  EXPECT_LT(after > before ? after - before : 0, std::size_t{8} << 20)
      << "the heap grew from " << before << " to " << after << " bytes over " << kEvents
      << " events";
}

}  // namespace
