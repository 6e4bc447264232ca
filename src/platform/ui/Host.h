#pragma once
// The window: realises a view tree. It makes and keeps screen objects, keeps the tab
// selection and one navigation path per stack, presents sheets, covers, alerts and dialogs in
// front, runs view tasks while their nodes are shown, calls appear/disappear/change hooks, and
// dispatches events to nodes by their stable id. It re-renders after every event (at the next
// main-loop turn) and after any Observable changed (stores, ui::State fields): at the next turn,
// or, with a frame interval, once that much time has passed since the first change, so the
// changes of a burst (a poll's replies arriving one after another) make one render.
//
// Stable ids (Node::uid): a node's path from the window, where each step is the node's explicit
// id ("#id") or else its index among its siblings; a repeated explicit id among siblings gets a
// suffix ("#a~2"), so duplicate ids in a ForEach stay distinct.
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

enum class EventKind {
  tap,          // buttons, links, tabs, tap gestures, swipe and context actions, alert buttons
  setText,      // text: the field's new text
  submit,       // the field's (or an ancestor's) submit action
  toggle,       // flips a toggle or a disclosure group
  pick,         // index: the option of a picker or tab view
  step,         // number > 0 increments a stepper, else decrements
  slide,        // number: a whole slider drag (began, value, ended)
  dragBegan,    // a slider drag, in three steps
  dragTo,       // number
  dragEnded,
  focus,        // sets a field's focus binding; number 0 clears it (the person left the field)
  refresh,      // pull to refresh: the node's (or an ancestor's) refreshable action, awaited
  search,       // text: the searchable text
  back,         // pops the navigation stack with this uid
  dismiss,      // closes the presentation with this uid (a swipe: refused when its content
                // disables interactive dismissal)
  mapTap,       // number, number2: latitude, longitude; with text "edge", number3: the longitude
                // of the point kMapTapToleranceOffset points to the right
  mapMoved,     // number, number2: the centre's latitude, longitude; number3: the distance
  drag,         // text "changed" or "ended"; number, number2, number3: translation, predicted
                // end translation, the space's height
  chartSelect,  // number, or text for a category; both empty clears the selection
  scroll,       // number, number2, number3: content offset, visible and content height; on a
                // lazy stack, number and number2: the first and last rows visible
};

struct Event {
  explicit Event(EventKind k = EventKind::tap) : kind(k) {}
  EventKind kind;
  std::string text;
  double number = 0;
  double number2 = 0;
  double number3 = 0;
  int index = 0;
  bool hasNumber = false;
  // The page (a browser tab showing the window) the event comes from: what a lazy stack, grid
  // or list shows is each page's own.
  std::uint64_t page = 0;
};

// When the input being performed now was made, on the monotonic clock (Clock::current()): the
// earliest it can have been, as the front that delivered it tells. What must not go out late (a
// car command) counts its time from there. None outside an input. Main loop only.
std::optional<std::chrono::steady_clock::time_point> inputMadeAt();

// Says, while it lives, when the input being performed was made (the web front holds one while
// it performs what a page sent).
class PerformingInput {
 public:
  explicit PerformingInput(std::chrono::steady_clock::time_point madeAt);
  ~PerformingInput();
  PerformingInput(const PerformingInput&) = delete;
  PerformingInput& operator=(const PerformingInput&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

class Host {
 public:
  explicit Host(View window = View());
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Replaces the window's content and renders it at once.
  void show(View window);
  // Renders now (normally the host schedules it on the main loop).
  void render();

  // The resolved window of the last render: a Window node whose first child is the content
  // and whose further children are the presentations in front, in order.
  const View& window() const;
  std::string outline() const;
  std::size_t renderCount() const;

  // The node with this uid in the last render, or nullptr.
  const Node* find(const std::string& uid) const;
  std::string parentOf(const std::string& uid) const;
  // Whether the node with this uid or one of its ancestors is disabled: it takes no event.
  bool disabled(const std::string& uid) const;

  // Performs an event on the node with this uid; false when there is no such node or it
  // does not take the event (disabled, or no handler on it or its ancestors).
  bool perform(const std::string& uid, const Event& event);
  // Pops the front-most shown navigation stack; false when none has anything pushed.
  bool back();
  // Closes the front-most presentation; false when none is shown.
  bool dismiss();
  // Forgets what a page that went away reported (the rows its lazy views showed).
  void forgetPage(std::uint64_t page);
  // The browser's Back and Forward over the window's history, whose entries are the pushes
  // onto the shown navigation stacks and the sheets. Back does what the app's own Back does to
  // what is in front: pops the front sheet's stack, else closes the sheet (unless its content
  // refuses), closes a dialog, else pops the front-most shown stack. Forward pushes again what
  // Back popped last, while that stack shows uncovered. False when nothing changed.
  bool historyBack();
  bool historyForward();

  // The wait between a change and its render (zero, the default: the next loop turn).
  void setFrameInterval(Duration interval);

  void setScenePhase(ScenePhase phase);
  ScenePhase scenePhase() const;
  void setColorScheme(ColorScheme scheme);

  // Called after every render (the web front sends the new window).
  Observable::Token onRender(std::function<void()> fn);
  void removeOnRender(Observable::Token token);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::ui
