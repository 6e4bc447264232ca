// The transient message: shown while its text is set, cleared 2.5 s after it appeared.
#include "LarkspireCar/Settings/ToastView.h"

#include "platform/Observable.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TestHost.h"

#include <gtest/gtest.h>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;

// Drives ToastView through a test host whose time moves only when pumped. Messages holds the
// optional text and announces its changes; MessageScreen binds the toast to that field, so the
// view's own clearing lands in the object the tests read. The fixture builds loop, messages and
// host in that order, because the host's screen needs the other two.
struct Messages : platform::Observable {
  std::optional<std::string> toast;
  void say(std::optional<std::string> text) { set(toast, std::move(text)); }
};

class MessageScreen : public ui::Screen {
 public:
  explicit MessageScreen(Messages& messages) : messages_(messages) {}
  ui::View body() override {
    // As the screens place it: in an overlay of their content.
    return ui::Text("Content").overlay(ToastView(ui::bind(messages_, &Messages::toast)), ui::Align::bottom);
  }

 private:
  // A reference, so the Messages must outlive every screen made from it.
  Messages& messages_;
};

class Toast : public ::testing::Test {
 protected:
  ui::TestLoop loop;
  Messages messages;
  ui::TestHost host{loop, ui::make<MessageScreen>(messages)};
};

TEST_F(Toast, NoTextDrawsNothingAndStartsNoWait) {
  EXPECT_FALSE(host.has("Saved"));
  EXPECT_EQ(loop.clock().pendingTimers(), 0u);
}

TEST_F(Toast, ClearsTheTextTwoAndAHalfSecondsAfterItAppeared) {
  messages.say("Drive excluded from stats");
  EXPECT_TRUE(host.has("Drive excluded from stats"));
  host.pump(2499ms);
  EXPECT_EQ(messages.toast, "Drive excluded from stats");
  host.pump(1ms);
  EXPECT_EQ(messages.toast, std::nullopt);
  EXPECT_FALSE(host.has("Drive excluded from stats"));
}

TEST_F(Toast, TheSameTextAgainDoesNotExtendItsTime) {
  messages.say("Saved");
  host.pump(2s);
  // Sets the field and announces it by hand, so a change is reported though the text is equal.
  messages.toast = "Saved";
  messages.changed();
  host.pump(500ms);
  EXPECT_EQ(messages.toast, std::nullopt);
}

TEST_F(Toast, ANewTextReplacesTheOldOneAndGetsAFullWait) {
  messages.say("First");
  host.pump(2s);
  messages.say("Second");
  EXPECT_TRUE(host.has("Second"));
  EXPECT_FALSE(host.has("First"));
  // 4 s after "First" but 2 s after "Second": a wait left over from the first text would have
  // cleared this one.
  host.pump(2s);
  EXPECT_EQ(messages.toast, "Second");
  host.pump(500ms);
  EXPECT_EQ(messages.toast, std::nullopt);
}

TEST_F(Toast, AnEmptyTextIsShownAndCleared) {
  messages.say("");
  host.pump(2500ms);
  EXPECT_EQ(messages.toast, std::nullopt);
}

TEST_F(Toast, LeavingTheScreenKeepsTheTextForItsReturn) {
  messages.say("Saved");
  host.pump(1s);
  host.show(ui::Text("Elsewhere"));
  // Twice the wait passes off screen without clearing the text; on return a full 2.5 s starts.
  host.pump(5s);
  EXPECT_EQ(messages.toast, "Saved");
  host.show(ui::make<MessageScreen>(messages));
  EXPECT_TRUE(host.has("Saved"));
  host.pump(2499ms);
  EXPECT_EQ(messages.toast, "Saved");
  host.pump(1ms);
  EXPECT_EQ(messages.toast, std::nullopt);
}

}  // namespace
}  // namespace larkspire::car
