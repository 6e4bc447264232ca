#pragma once
// A yes-or-no question a screen puts to the person and awaits: ask() suspends the asking task
// until the screen answers. Every question ends with exactly one answer and never confirms by
// itself: a second question answers the pending one "no", and so does the end of the
// Question (its screen closed). Present it with confirmationDialog(); a dismissal other than
// a button (a tap outside) answers "no" after the button that caused it has had its say.
//
//   std::shared_ptr<ui::Question> question_ = ui::Question::make();
//   ... .confirmationDialog(question_, "Confirm", "Cancel")
//   bool ok = co_await ui::Question::asker(question_)("Restart now?");
#include "platform/Async.h"
#include "platform/AsyncStream.h"
#include "platform/Observable.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

class Question : public platform::Observable, public std::enable_shared_from_this<Question> {
 public:
  using Asker = std::function<Async<bool>(std::string)>;

  static std::shared_ptr<Question> make() { return std::make_shared<Question>(); }
  Question() = default;
  ~Question() override;

  // Shows `text` and waits for the answer. A question already pending is answered "no".
  Async<bool> ask(std::string text);
  // The question shown now, if any.
  const std::optional<std::string>& text() const { return text_; }
  // Answers the pending question (nothing when none is pending: the first answer wins).
  void answer(bool yes);
  // The dialog went away by other means than its buttons: answers "no" at the next loop turn,
  // unless a button answered first.
  void dismissed();

  // An asking function that stays safe after the question is gone: it answers "no" then.
  static Asker asker(const std::shared_ptr<Question>& question);

 private:
  // Shows `text` and returns the stream its answer arrives on.
  AsyncStream<bool> open(std::string text);
  static Async<bool> awaitAnswer(AsyncStream<bool> answer);

  std::optional<AsyncStream<bool>> pending_;
  std::optional<std::string> text_;
  std::uint64_t asked_ = 0;  // counts the questions, so a late dismissal finds its own
};

// A confirmation dialog titled with the pending question, with two buttons in this order:
// `confirm` answers yes, `cancel` (the cancel role) answers no.
View confirmationDialog(View content, const std::shared_ptr<Question>& question, std::string confirm,
                        std::string cancel);

}  // namespace platform::ui
