#pragma once
// Driving screens in tests: a main loop on a virtual clock (TestLoop), and a host over it that
// finds nodes by text, identifier or role, performs events as a person would, pumps the loop
// and gives the outline.
//
//   ui::TestLoop loop;                  // first: stores may use the loop
//   DrivesStore store;
//   ui::TestHost ui(loop, ui::make<DriveList>(store));   // last: gone before the stores
//   ui.tap("Delete");
//   EXPECT_THAT(ui.outline(), HasSubstr("Alert"));
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/ui/Host.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

class TestLoop {
 public:
  TestLoop();
  ~TestLoop();
  TestLoop(const TestLoop&) = delete;
  TestLoop& operator=(const TestLoop&) = delete;

  MainLoop& loop() { return loop_; }
  VirtualClock& clock() { return clock_; }

  // Runs everything ready; then moves the virtual clock forward by `d`, running the loop at
  // each timer it passes, so timers set by woken tasks also fire in time.
  void pump(Duration d = Duration::zero());

 private:
  MainLoop loop_;
  VirtualClock clock_;
  ScopedClock scoped_;
};

// A node found in the last render. `node` is valid until the next render.
struct Found {
  std::string uid;
  const Node* node = nullptr;
  explicit operator bool() const { return node != nullptr; }
};

class TestHost {
 public:
  explicit TestHost(TestLoop& loop, View window = View());
  ~TestHost();

  void show(View window);
  Host& host() { return *host_; }
  TestLoop& loop() { return loop_; }

  // Pumps the loop (see TestLoop::pump), which also runs the host's renders.
  void pump(Duration d = Duration::zero());
  // The outline after pumping.
  std::string outline();
  std::size_t renderCount() const { return host_->renderCount(); }

  // Finding, in reading order, after pumping. The text is a node's own text, a control's
  // title (or its accessibility label). find* throw std::runtime_error with the outline when
  // nothing matches.
  Found find(std::string_view text);
  Found findId(std::string_view identifier);  // explicit id or accessibility identifier
  Found findRole(Kind role, std::size_t nth = 0);
  std::vector<Found> findAll(std::string_view text);
  std::vector<Found> findAllRole(Kind role);
  bool has(std::string_view text);
  // The first control of `role` among the toolbar items (which the outline leaves out); an
  // empty Found when there is none.
  Found toolbarControl(Kind role);

  // Acting: each performs the event, then pumps. They throw std::runtime_error when the node
  // is missing or does not take the event (for example a disabled button).
  void tap(std::string_view text);
  void tap(const Found& node);
  void type(std::string_view fieldPlaceholder, std::string text);
  void type(const Found& field, std::string text);
  void submit(const Found& field);
  void toggle(std::string_view title);
  void pick(std::string_view pickerTitle, std::string_view option);
  void pick(const Found& picker, std::string_view option);
  void step(const Found& stepper, int direction);
  void slide(const Found& slider, double value);
  void refresh(const Found& node);
  // Starts a refresh without pumping (to look at the screen while it runs).
  void startRefresh(const Found& node);
  void search(std::string text);
  void back();
  void dismiss();
  void selectTab(std::string_view title);
  void mapTap(const Found& map, Coordinate at);
  // A tap whose point 22 points to the right lies at `right` (same latitude on the map).
  void mapTap(const Found& map, Coordinate at, Coordinate right);
  // The person panned or zoomed a live map to this centre and distance.
  void mapMove(const Found& map, Coordinate center, double distance);
  // A drag on `node` (or the nearest ancestor that takes one): moves to `translation`, then
  // releases with the predicted end translation, in a space of `spaceHeight`.
  void drag(const Found& node, double translation, double predictedEnd, double spaceHeight);
  void chartSelect(const Found& chart, std::optional<double> x);
  void scroll(const Found& scrollView, ScrollGeometry geometry);
  // The page shows rows [first, last] of a lazy stack (a second page, another browser tab of
  // the window, gives its own number).
  void showRows(const Found& lazyStack, std::size_t first, std::size_t last, std::uint64_t page = 0);
  // The page lays a lazy grid out in `columns` columns of rows `rowStep` points apart and shows
  // rows [first, last].
  void showGridRows(const Found& lazyGrid, std::size_t columns, double rowStep, std::size_t first, std::size_t last,
                    std::uint64_t page = 0);
  void perform(const Found& node, const Event& event);

  void setScenePhase(ScenePhase phase);
  void setColorScheme(ColorScheme scheme);

 private:
  // Pumps, then visits the nodes on screen in reading order until `visit` returns true.
  void walk(const std::function<bool(const Node&)>& visit);
  [[noreturn]] void missing(std::string_view what) const;

  TestLoop& loop_;
  std::unique_ptr<Host> host_;
};

}  // namespace platform::ui
