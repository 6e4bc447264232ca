/*
 * Lets a coroutine await the outcome of a yes-or-no dialog. open() stores a new stream together
 * with the title and calls changed(); the asker waits on its own copy of that stream until
 * answer(), a newer question or the destructor yields a bool into it. pending_ and text_ are set
 * and cleared together, and the dialog's binding reads text_ to decide whether to show.
 */
#include "platform/ui/Question.h"

#include "platform/MainLoop.h"

#include <utility>

namespace platform::ui {

Question::~Question() {
  if (pending_) pending_->yield(false);
}

AsyncStream<bool> Question::open(std::string text) {
  if (pending_) pending_->yield(false);
  pending_.emplace();
  ++asked_;
  // Copied before changed(), so the returned stream does not depend on pending_ still being set
  // afterwards.
  AsyncStream<bool> answer = *pending_;
  text_ = std::move(text);
  changed();
  return answer;
}

Async<bool> Question::awaitAnswer(AsyncStream<bool> answer) {
  auto yes = co_await answer.next();
  // A stream that ends without a value counts as "no".
  co_return yes.value_or(false);
}

Async<bool> Question::ask(std::string text) { return awaitAnswer(open(std::move(text))); }

void Question::answer(bool yes) {
  if (pending_) pending_->yield(yes);
  pending_.reset();
  if (!text_) return;
  text_.reset();
  changed();
}

void Question::dismissed() {
  if (!pending_) return;
  std::weak_ptr<Question> weak = weak_from_this();
  // The number is captured by value: if question 1 is dismissed and question 2 opens before this
  // runs, 1 no longer equals asked_ and question 2 stays pending.
  MainLoop::current().post([weak, asked = asked_] {
    auto self = weak.lock();
    if (self && self->pending_ && self->asked_ == asked) self->answer(false);
  });
}

Question::Asker Question::asker(const std::shared_ptr<Question>& question) {
  return [weak = std::weak_ptr<Question>(question)](std::string text) -> Async<bool> {
    std::optional<AsyncStream<bool>> answer;
    if (auto self = weak.lock()) answer = self->open(std::move(text));
    if (!answer) co_return false;
    co_return co_await awaitAnswer(std::move(*answer));
  };
}

View confirmationDialog(View content, const std::shared_ptr<Question>& question, std::string confirm,
                        std::string cancel) {
  // The view holds the question weakly: only its screen keeps it, so closing the screen ends it.
  std::weak_ptr<Question> weak = question;
  auto answer = [weak](bool yes) {
    if (auto self = weak.lock()) self->answer(yes);
  };
  auto shown = Binding<bool>(
      [weak] {
        auto self = weak.lock();
        return self && self->text().has_value();
      },
      [weak](bool on) {
        auto self = weak.lock();
        if (self && !on) self->dismissed();
      });
  return content.confirmationDialog(question->text().value_or(""), shown, true,
                                    {Button(std::move(confirm), [answer] { answer(true); }),
                                     Button(std::move(cancel), Role::cancel, [answer] { answer(false); })});
}

}  // namespace platform::ui
