// A question a screen puts to the person: answered once by a button, "no" by a tap outside, by
// a second question and by the screen going away, never "yes" by itself.
#include "platform/ui/Question.h"

#include "platform/Task.h"
#include "platform/ui/TestHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

struct Answers {
  std::vector<std::optional<bool>> got;
  // Starts a task that asks through `ask` and records the answer in a slot of its own.
  void ask(const Question::Asker& ask, std::string text) {
    got.emplace_back();
    Task::spawn([this, ask, text, slot = got.size() - 1]() -> Async<void> { got[slot] = co_await ask(text); });
  }
};

// A pushed page whose "Ask" button asks through the page's question.
class Asking : public Screen {
 public:
  explicit Asking(Answers& answers) : answers_(answers) {}
  View body() override {
    return confirmationDialog(Button("Ask", [this] { answers_.ask(Question::asker(question_), "Restart now?"); }),
                              question_, "Confirm", "Cancel");
  }

 private:
  Answers& answers_;
  std::shared_ptr<Question> question_ = Question::make();
};

class Questions : public ::testing::Test {
 protected:
  // Opens the page and asks.
  void ask() {
    ui.tap("Open");
    ui.tap("Ask");
    ASSERT_TRUE(ui.has("Restart now?"));
  }
  TestLoop loop;
  Answers answers;
  TestHost ui{loop, NavigationStack(NavigationLink("Open", 1).navigationDestination<int>([this](const int&) {
                return make<Asking>(std::ref(answers));
              }))};
};

TEST_F(Questions, ButtonsAnswerOnceAndATapOutsideAnswersNo) {
  struct Case {
    std::string act;
    bool expected;
  };
  for (const Case& c : {Case{"Confirm", true}, Case{"Cancel", false}, Case{"outside", false}}) {
    SCOPED_TRACE(c.act);
    ask();
    if (c.act == "outside") {
      ui.dismiss();
    } else {
      ui.tap(c.act);
    }
    ui.pump();
    EXPECT_EQ(answers.got.back(), c.expected);
    EXPECT_FALSE(ui.has("Restart now?"));
    ui.back();
  }
}

TEST_F(Questions, ClosingTheScreenAnswersNo) {
  ask();
  ui.back();
  ui.pump();
  EXPECT_EQ(answers.got.back(), false);
  EXPECT_FALSE(ui.has("Restart now?"));
}

TEST(Question, ASecondQuestionAnswersTheFirstNo) {
  TestLoop loop;
  Answers answers;
  auto question = Question::make();
  answers.ask(Question::asker(question), "First?");
  loop.pump();
  answers.ask(Question::asker(question), "Second?");
  loop.pump();
  EXPECT_EQ(answers.got[0], false);
  EXPECT_EQ(question->text(), "Second?");
  question->answer(true);
  loop.pump();
  EXPECT_EQ(answers.got[1], true);
}

TEST(Question, AskingAfterTheQuestionIsGoneAnswersNo) {
  TestLoop loop;
  Answers answers;
  auto question = Question::make();
  Question::Asker ask = Question::asker(question);
  question.reset();
  answers.ask(ask, "Reboot?");
  loop.pump();
  EXPECT_EQ(answers.got[0], false);
}

TEST(Question, NothingIsAnsweredWithoutATapAndTheFirstAnswerWins) {
  TestLoop loop;
  Answers answers;
  auto question = Question::make();
  answers.ask(Question::asker(question), "Reboot?");
  loop.pump(std::chrono::hours(1));
  EXPECT_FALSE(answers.got[0].has_value());
  question->answer(true);
  question->answer(false);
  loop.pump();
  EXPECT_EQ(answers.got[0], true);
}

}  // namespace
}  // namespace platform::ui
