// The lazy stack: which rows are built for what the page shows, the spaces that stand for the
// others, rows kept by their ids when rows before them go, and the host's window moving only
// when the page reports rows outside it.
#include "platform/ui/LazyStack.h"
#include "platform/ui/Screen.h"
#include "platform/Task.h"
#include "platform/ui/TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ui = platform::ui;

namespace {

// What a resolved lazy stack, grid or list built.
const ui::LazyRuns& runs(const ui::Found& lazy) {
  static const ui::LazyRuns none;
  const ui::LazyRuns* built = lazy.node ? ui::lazyRunsOf(*lazy.node) : nullptr;
  return built ? *built : none;
}

TEST(LazyStack, TheWindowIsTheVisibleRowsWithRoomOnEachSideInWholeChunks) {
  struct Case {
    const char* what;
    std::size_t count, first, last;
    ui::LazyWindow window;
  };
  // Rows of 16 points, 2 apart: each row not built stands for 18 points but one gap is the
  // stack's own, so a space of n rows is 18 n - 2.
  const Case cases[] = {
      {"no rows", 0, 0, 0, {0, 0, 0, 0}},
      {"fewer rows than the room: all built", 10, 0, 4, {0, 10, 0, 0}},
      {"at the top", 5000, 0, 39, {0, 80, 0, 4920 * 18 - 2}},
      {"in the middle", 5000, 2000, 2039, {1960, 2080, 1960 * 18 - 2, 2920 * 18 - 2}},
      {"a few rows further: the same window", 5000, 2005, 2044, {1960, 2080, 1960 * 18 - 2, 2920 * 18 - 2}},
      {"past the chunk: the window moves", 5000, 2015, 2054, {1980, 2100, 1980 * 18 - 2, 2900 * 18 - 2}},
      {"at the end", 5000, 4960, 4999, {4920, 5000, 4920 * 18 - 2, 0}},
      {"a range past the end is cut to it", 5000, 4990, 7000, {4960, 5000, 4960 * 18 - 2, 0}},
      {"within the room of the top", 5000, 31, 40, {0, 80, 0, 4920 * 18 - 2}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ui::lazyWindow(c.count, c.first, c.last, 16, 2), c.window) << c.what;
}

// Rows named by the count of rows that came before them: dropping the oldest raises `dropped`.
ui::LazyRows numbered(std::size_t count, std::size_t dropped, bool followsEnd = false) {
  ui::LazyRows rows;
  rows.count = count;
  rows.id = [dropped](std::size_t i) { return std::to_string(dropped + i); };
  rows.row = [dropped](std::size_t i) { return ui::Text("row " + std::to_string(dropped + i)); };
  rows.estimatedHeight = 16;
  rows.followsEnd = followsEnd;
  return rows;
}

TEST(LazyStack, TheVisibleRowsAreFoundByTheirIdsWhereverTheyMoved) {
  const ui::LazySeen unseen;
  const ui::LazySeen middle{2000, 2039, "2000", true};
  struct Case {
    const char* what;
    ui::LazyRows rows;
    ui::LazySeen seen;
    std::size_t first, last;
  };
  const Case cases[] = {
      {"before any report: the first rows", numbered(5000, 0), unseen, 0, ui::kLazyFirstView - 1},
      {"before any report, few rows", numbered(10, 0), unseen, 0, 9},
      {"as reported", numbered(5000, 0), middle, 2000, 2039},
      {"rows added after: the same rows", numbered(5001, 0), middle, 2000, 2039},
      {"the oldest 500 dropped: the same rows, 500 places up", numbered(4501, 500), middle, 1500, 1539},
      {"rows added before (ids behind): found further down", numbered(5000, 0),
       ui::LazySeen{1900, 1939, "2000", true}, 2000, 2039},
      {"the rows seen were dropped: the same place", numbered(4501, 500), ui::LazySeen{100, 139, "100", true}, 100, 139},
      {"fewer rows than the place: the last", numbered(50, 9000), middle, 49, 49},
      {"following the end: the last rows, as many as were seen", numbered(5000, 0, true), middle, 4960, 4999},
      {"following the end before any report", numbered(5000, 0, true), unseen, 5000 - ui::kLazyFirstView, 4999},
      {"no rows", numbered(0, 0), middle, 0, 0},
  };
  for (const Case& c : cases) {
    const auto [first, last] = ui::lazyVisible(c.rows, c.seen);
    EXPECT_EQ(first, c.first) << c.what;
    EXPECT_EQ(last, c.last) << c.what;
  }
}

// A scrolling list of numbered rows whose oldest the test can drop.
struct Rows : platform::Observable {
  std::size_t count = 0, dropped = 0;
  bool followsEnd = false;
  std::size_t idCalls = 0;  // how often a row's id was asked for
  void set(std::size_t c, std::size_t d) {
    count = c;
    dropped = d;
    changed();
  }
};

class RowsScreen : public ui::Screen {
 public:
  explicit RowsScreen(Rows& rows) : rows_(rows) {}
  ui::View body() override {
    ui::LazyRows lazy = numbered(rows_.count, rows_.dropped, rows_.followsEnd);
    lazy.id = [id = lazy.id, &rows = rows_](std::size_t i) {
      ++rows.idCalls;
      return id(i);
    };
    return ui::ScrollView({ui::LazyVStack(ui::Align::leading, 2, std::move(lazy))});
  }

 private:
  Rows& rows_;
};

class LazyStackHost : public ::testing::Test {
 protected:
  ui::Found stack() { return host.findRole(ui::Kind::lazyVStack); }
  std::vector<std::string> built() {
    std::vector<std::string> texts;
    for (const ui::Found& t : host.findAllRole(ui::Kind::text)) texts.push_back(t.node->text);
    return texts;
  }
  // The uid of the row with `text`.
  std::string uidOf(const std::string& text) { return host.find(text).uid; }

  ui::TestLoop loop;
  Rows rows;
  ui::TestHost host{loop, ui::make<RowsScreen>(rows)};
  void SetUp() override {
    rows.set(5000, 0);
    host.pump();
  }
};

TEST_F(LazyStackHost, BuildsOnlyTheRowsNearThoseThePageShows) {
  EXPECT_EQ(built().size(), 80u) << "before any report: the first rows and their room";
  EXPECT_EQ(built().front(), "row 0");
  EXPECT_DOUBLE_EQ(runs(stack()).below, 4920 * 18 - 2);

  host.showRows(stack(), 2000, 2039);
  const std::vector<std::string> texts = built();
  ASSERT_EQ(texts.size(), 120u);
  EXPECT_EQ(texts.front(), "row 1960");
  EXPECT_EQ(texts.back(), "row 2079");
  EXPECT_FALSE(host.has("row 0"));
  EXPECT_EQ(runs(stack()), (ui::LazyRuns{{{1960, 2080, 1960 * 18 - 2}}, 2920 * 18 - 2}));
  EXPECT_DOUBLE_EQ(stack().node->number("lazyCount"), 5000);
  EXPECT_DOUBLE_EQ(stack().node->number("lazyStep"), 18) << "the estimated height and the spacing";

  // A scroll inside the window builds nothing again.
  const std::size_t renders = host.renderCount();
  host.showRows(stack(), 2004, 2043);
  EXPECT_EQ(host.renderCount(), renders);
  // A page that claims to show every row gets no more than kLazyMostVisible of them built.
  host.showRows(stack(), 0, 4999);
  EXPECT_LE(built().size(), ui::kLazyMostVisible + 2 * ui::kLazyOverscan + 2 * ui::kLazyChunk);
  // Nonsense from the page is refused.
  ui::Event bad{ui::EventKind::scroll};
  bad.number = 40;
  bad.number2 = 2;
  EXPECT_FALSE(host.host().perform(stack().uid, bad));
}

TEST_F(LazyStackHost, RowsKeepTheirIdsAndThePlaceOnScreenWhenTheOldestGo) {
  host.showRows(stack(), 2000, 2039);
  const std::string before = uidOf("row 2000");
  rows.set(4501, 500);
  host.pump();
  EXPECT_EQ(uidOf("row 2000"), before) << "a row is known by its id, not its place";
  EXPECT_EQ(built().front(), "row 1960") << "the same rows are built, 500 places up";
  EXPECT_EQ(runs(stack()).runs.at(0).begin, 1460u);
  EXPECT_DOUBLE_EQ(runs(stack()).runs.at(0).above, 1460 * 18 - 2);
  // The page now reports the rows at their new places: the window stays.
  const std::size_t renders = host.renderCount();
  host.showRows(stack(), 1500, 1539);
  EXPECT_EQ(host.renderCount(), renders);
}

TEST_F(LazyStackHost, TheRowSeenFirstThatWentIsLookedForOnce) {
  host.showRows(stack(), 100, 139);
  rows.set(4501, 500);  // the rows seen went: the same place, and the row now there
  host.pump();
  EXPECT_EQ(built().front(), "row 560");
  const std::size_t asked = rows.idCalls;
  rows.set(4501, 500);  // a render that moves nothing (a fix on a route)
  host.pump();
  EXPECT_EQ(built().front(), "row 560");
  EXPECT_LT(rows.idCalls - asked, 200u) << "the window's ids, not a search through all 4501 rows again";
}

// Two pages (browser tabs) of one window, each at its own place: the rows near each are built,
// and a page that goes takes its rows with it.
TEST_F(LazyStackHost, EachPageShowsTheRowsOfItsOwnPlace) {
  host.showRows(stack(), 2000, 2039, 1);
  host.showRows(stack(), 100, 139, 2);
  EXPECT_TRUE(host.has("row 2039")) << "the first page's rows";
  EXPECT_TRUE(host.has("row 139")) << "the second page's rows";
  ASSERT_EQ(runs(stack()).runs.size(), 2u);
  EXPECT_EQ(runs(stack()).runs[0], (ui::LazyRuns::Run{60, 180, 60 * 18 - 2}));
  EXPECT_EQ(runs(stack()).runs[1], (ui::LazyRuns::Run{1960, 2080, 1780 * 18 - 2}));

  // The second page scrolls: the first one's rows stay.
  host.showRows(stack(), 3000, 3039, 2);
  EXPECT_TRUE(host.has("row 2039"));
  EXPECT_TRUE(host.has("row 3039"));
  EXPECT_FALSE(host.has("row 139"));

  host.host().forgetPage(2);
  host.pump();
  EXPECT_FALSE(host.has("row 3039")) << "the rows of a page gone";
  EXPECT_EQ(runs(stack()).runs.size(), 1u);
  EXPECT_TRUE(host.has("row 2039"));
}

TEST_F(LazyStackHost, AStackThatFollowsItsEndBuildsTheLastRows) {
  host.showRows(stack(), 0, 39);
  rows.followsEnd = true;
  rows.set(5001, 0);
  host.pump();
  EXPECT_EQ(built().back(), "row 5000");
  EXPECT_DOUBLE_EQ(runs(stack()).below, 0);
  EXPECT_LT(built().size(), 100u);
}

// ----- Lazy grids -----

// Cell ids "c0", "c1"... from `from`: cells dropped before raise it.
std::vector<std::string> cellIds(std::size_t count, std::size_t from = 0) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back("c" + std::to_string(from + i));
  return ids;
}

TEST(LazyRuns, ThePagesWindowsJoinWhereTheyMeetAndSpacesStandForTheRest) {
  // Rows 18 points apart with 2 of spacing: a space for n rows is n * 18 - 2 high.
  auto space = [](double rows) { return rows * 18 - 2; };
  struct Case {
    const char* what;
    std::vector<ui::LazyWindow> windows;
    std::size_t count, columns;
    ui::LazyRuns runs;
  };
  const Case cases[] = {
      {"no rows", {{0, 0}}, 0, 1, {{}, 0}},
      {"one page at the top", {{0, 80}}, 5000, 1, {{{0, 80, 0}}, space(4920)}},
      {"one page at the end", {{4960, 5000}}, 5000, 1, {{{4960, 5000, space(4960)}}, 0}},
      {"two pages apart", {{1960, 2080}, {60, 180}}, 5000, 1, {{{60, 180, space(60)}, {1960, 2080, space(1780)}}, space(2920)}},
      {"two pages that overlap", {{0, 80}, {40, 140}}, 5000, 1, {{{0, 140, 0}}, space(4860)}},
      {"two pages that touch", {{0, 80}, {80, 160}}, 5000, 1, {{{0, 160, 0}}, space(4840)}},
      {"the same place twice", {{100, 200}, {100, 200}}, 5000, 1, {{{100, 200, space(100)}}, space(4800)}},
      {"a window past the end", {{4990, 6000}}, 5000, 1, {{{4990, 5000, space(4990)}}, 0}},
      {"a grid's windows widened to whole rows", {{5, 13}}, 40, 4, {{{4, 16, space(1)}}, space(6)}},
      {"a grid's last row of one cell", {{36, 41}}, 41, 4, {{{36, 41, space(9)}}, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::lazyRuns(c.windows, c.count, c.columns, 18, 2), c.runs) << c.what;
}

// What the page reports: `columns` columns of rows 132 points apart, rows [first, last] in view,
// the first row's first cell named as it is now.
ui::LazyGridSeen shown(const std::vector<std::string>& ids, std::size_t columns, std::size_t first, std::size_t last) {
  ui::LazyGridSeen seen;
  seen.columns = columns;
  seen.rowStep = 132;
  seen.cells = {first * columns, std::min(ids.size() - 1, (last + 1) * columns - 1), ids[first * columns], true};
  return seen;
}

TEST(LazyGrid, TheWindowIsWholeRowsAroundThoseInView) {
  // 400 cells in 2 columns: 200 rows of 120 points and 12 of spacing. The rows in view (4) and
  // three times as many on each side are built, in steps of 4 rows.
  const auto ids = cellIds(400);
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    ui::LazyGridSeen seen;
    ui::LazyWindow window;
  };
  const Case cases[] = {
      {"no cells", {}, ui::LazyGridSeen{}, {0, 0, 0, 0}},
      {"before any report: the first cells", ids, ui::LazyGridSeen{},
       {0, ui::kLazyGridFirstCells, 0, (400 - ui::kLazyGridFirstCells) * ui::kLazyGridEstimatedStep - 12}},
      {"few cells, before any report: all", cellIds(10), ui::LazyGridSeen{}, {0, 10, 0, 0}},
      {"few cells, out of view: all", cellIds(ui::kLazyGridFirstCells), shown(cellIds(ui::kLazyGridFirstCells), 2, 0, 0),
       {0, ui::kLazyGridFirstCells, 0, 0}},
      {"at the top", ids, shown(ids, 2, 0, 3), {0, 32, 0, 184 * 132 - 12}},
      {"in the middle", ids, shown(ids, 2, 101, 104), {176, 240, 88 * 132 - 12, 80 * 132 - 12}},
      {"a row further: the same window", ids, shown(ids, 2, 102, 105), {176, 240, 88 * 132 - 12, 80 * 132 - 12}},
      {"past the step: the window moves", ids, shown(ids, 2, 105, 108), {184, 248, 92 * 132 - 12, 76 * 132 - 12}},
      {"at the end", ids, shown(ids, 2, 196, 199), {368, 400, 184 * 132 - 12, 0}},
      {"a last row of one cell", cellIds(401), shown(cellIds(401), 2, 197, 200), {368, 401, 184 * 132 - 12, 0}},
      {"three columns", ids, shown(ids, 3, 10, 13), {0, 84, 0, 106 * 132 - 12}},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::lazyGridWindow(c.ids, c.seen, 12), c.window) << c.what;

  // Cells before those in view went: the same cells stay in view, at their new places.
  const ui::LazyGridSeen middle = shown(ids, 2, 100, 103);
  EXPECT_EQ(ui::lazyGridWindow(cellIds(300, 100), middle, 12), (ui::LazyWindow{72, 136, 36 * 132 - 12, 82 * 132 - 12}));
}

// 400 tiles, each with a task that logs its start and its cancel.
class TilesScreen : public ui::Screen {
 public:
  explicit TilesScreen(std::vector<std::string>& journal) : journal_(journal) {}
  ui::View body() override {
    std::vector<ui::View> cells;
    for (int i = 0; i < 400; ++i)
      cells.push_back(ui::Text("tile " + std::to_string(i)).task([this, i]() -> platform::Async<void> {
        journal_.push_back("start " + std::to_string(i));
        co_await platform::sleep(std::chrono::hours(1));
      }));
    return ui::ScrollView({ui::LazyVGrid({ui::GridItem::adaptive(160)}, ui::Align::center, 12, std::move(cells))});
  }

 private:
  std::vector<std::string>& journal_;
};

TEST(LazyGridHost, OnlyTheCellsNearThoseThePageShowsAreBuiltAndStarted) {
  ui::TestLoop loop;
  std::vector<std::string> journal;
  ui::TestHost host(loop, ui::make<TilesScreen>(std::ref(journal)));
  auto grid = [&] { return host.findRole(ui::Kind::lazyVGrid); };
  EXPECT_EQ(grid().node->children.size(), ui::kLazyGridFirstCells) << "before any report";
  EXPECT_EQ(journal.size(), ui::kLazyGridFirstCells);

  host.showGridRows(grid(), 2, 132, 0, 3);
  EXPECT_EQ(grid().node->children.size(), 32u);
  EXPECT_TRUE(host.has("tile 31"));
  EXPECT_FALSE(host.has("tile 32"));
  EXPECT_DOUBLE_EQ(runs(grid()).below, 184 * 132 - 12);
  EXPECT_EQ(journal.size(), 32u) << "the cells still built keep their tasks, and only those built now start";

  host.showGridRows(grid(), 2, 132, 196, 199);
  EXPECT_TRUE(host.has("tile 399"));
  EXPECT_FALSE(host.has("tile 0"));
  EXPECT_EQ(runs(grid()), (ui::LazyRuns{{{368, 400, 184 * 132 - 12}}, 0}));
  EXPECT_EQ(journal.size(), 32u + 32);

  // A report inside the window renders nothing again; nonsense is refused.
  host.showGridRows(grid(), 2, 132, 101, 104);
  const std::size_t renders = host.renderCount();
  host.showGridRows(grid(), 2, 132, 102, 105);
  EXPECT_EQ(host.renderCount(), renders);
  ui::Event bad{ui::EventKind::scroll};
  bad.number = 3;
  bad.number2 = 1;
  bad.number3 = 132;
  bad.index = 2;
  EXPECT_FALSE(host.host().perform(grid().uid, bad));
  bad.number = 0;
  bad.index = 0;
  EXPECT_FALSE(host.host().perform(grid().uid, bad));
}


struct Numbered {
  int n;
  bool operator==(const Numbered&) const = default;
};

// A list of 2,000 drives in a section, each a link to its screen, beside a short one.
ui::View driveList(int count) {
  std::vector<int> numbers;
  for (int i = 0; i < count; ++i) numbers.push_back(i);
  return ui::NavigationStack(
      ui::List({ui::Section("Short", {ui::ForEach(std::vector<int>{1, 2, 3}, [](int i) { return ui::Text("Pinned " + std::to_string(i)); })}),
                ui::Section("Drives", {ui::ForEach(numbers, [](int i) {
                              return ui::NavigationLink("Drive " + std::to_string(i), Numbered{i});
                            })})})
          .navigationDestination<Numbered>([](const Numbered& d) { return ui::Text("Drive " + std::to_string(d.n) + " shown"); }));
}

// A list's long section is laid out lazily, as a lazy grid of one column: only the rows near
// those the page shows are built, and a push keeps where the page was, so Back returns to it.
TEST(LazyListHost, ALongSectionBuildsTheRowsNearTheViewAndKeepsThemUnderAPush) {
  ui::TestLoop loop;
  ui::TestHost host(loop, driveList(2000));
  auto rows = [&] {
    auto found = host.findRole(ui::Kind::group, 0);
    for (std::size_t i = 0; found; found = host.findRole(ui::Kind::group, ++i))
      if (found.node->flag("lazyList")) return found;
    return found;
  };
  ASSERT_TRUE(rows()) << host.outline();
  EXPECT_EQ(rows().node->children.size(), ui::kLazyGridFirstCells) << "before any report";
  EXPECT_TRUE(host.has("Pinned 3")) << "a short section is built whole";
  EXPECT_TRUE(host.has("Drive 0"));
  EXPECT_FALSE(host.has("Drive 24"));

  host.showGridRows(rows(), 1, 44, 1200, 1212);
  EXPECT_TRUE(host.has("Drive 1212"));
  EXPECT_FALSE(host.has("Drive 0"));
  // A few screens of rows: the 13 in view and three times as many on each side, in steps of 13.
  EXPECT_LE(rows().node->children.size(), 13u * 8);
  const ui::LazyRuns::Run run = runs(rows()).runs.at(0);
  EXPECT_DOUBLE_EQ(run.above, static_cast<double>(run.begin) * 44) << "the rows touch";

  host.tap("Drive 1205");
  EXPECT_TRUE(host.has("Drive 1205 shown"));
  host.back();
  EXPECT_EQ(runs(rows()).runs.at(0), run) << "Back shows the rows the page showed";
  EXPECT_TRUE(host.has("Drive 1212"));

  // A second page, at the top of the list, is shown its own rows beside the first one's.
  host.showGridRows(rows(), 1, 44, 0, 12, 7);
  EXPECT_TRUE(host.has("Drive 0"));
  EXPECT_TRUE(host.has("Drive 1212"));
  EXPECT_EQ(runs(rows()).runs.size(), 2u);
}

// A tab's lazy views keep the rows the page showed while another tab is looked at: the tab
// chosen again builds them where the page left them, not the first rows.
TEST(LazyListHost, ATabLookedAwayFromShowsItsRowsWhereThePageLeftThem) {
  ui::TestLoop loop;
  Rows stackRows;
  stackRows.set(5000, 0);
  ui::TestHost host(loop, ui::TabView({ui::Tab("Drives", "car", driveList(2000)),
                                       ui::Tab("Stack", "list.bullet", ui::make<RowsScreen>(stackRows)),
                                       ui::Tab("Map", "map", ui::Text("Map shown"))}));
  auto lazyList = [&] {
    auto found = host.findRole(ui::Kind::group, 0);
    for (std::size_t i = 0; found; found = host.findRole(ui::Kind::group, ++i))
      if (found.node->flag("lazyList")) return found;
    return found;
  };
  host.showGridRows(lazyList(), 1, 44, 1200, 1212);
  host.selectTab("Stack");
  host.showRows(host.findRole(ui::Kind::lazyVStack), 2000, 2039);
  for (const char* away : {"Map", "Drives"}) {
    host.selectTab(away);
    host.pump();
  }
  EXPECT_TRUE(host.has("Drive 1212")) << "the list's rows, not its first ones";
  EXPECT_FALSE(host.has("Drive 0"));
  host.selectTab("Stack");
  EXPECT_TRUE(host.has("row 2039")) << "the stack's rows, not its first ones";
  EXPECT_FALSE(host.has("row 0"));
}

}  // namespace
