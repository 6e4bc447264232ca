// Charts as the web front draws them: the frame the view asks for, sector geometry, bar
// corners, axis labels in the locale, series colours and the caps on what is drawn.
#include "platform/ui/Chart.h"
#include "platform/web/Svg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace ui = platform::ui;
namespace web = platform::web;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Counts matches that don't overlap, since each search resumes past the last match. The text
// looked for must not be empty: the search would then resume where it stood and never reach npos.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The numbers of every "M x,y" / "L x,y" / arc end point in the sector paths.
std::vector<std::pair<double, double>> pathPoints(const std::string& svg) {
  std::vector<std::pair<double, double>> out;
  // An arc's end point is recognised by the two flags written just before it, as in "0 1 x,y". The
  // radii after an "A" have the same "x,y" form but follow neither M, L nor flags, so they are not
  // taken for points.
  static const std::regex point(R"(([ML]|[01] [01] )(-?[0-9.]+),(-?[0-9.]+))");
  for (std::sregex_iterator it(svg.begin(), svg.end(), point), end; it != end; ++it)
    out.emplace_back(std::stod((*it)[2]), std::stod((*it)[3]));
  return out;
}

// Switches ICU's default locale, which is global to the process, for the lifetime of the object.
// Scopes may be nested: destructors run in reverse order, so each one puts back the locale that it
// found.
class LocaleScope {
 public:
  explicit LocaleScope(const char* name) : saved_(icu::Locale::getDefault()) {
    // ICU calls do nothing when the status passed in already holds an error, so it has to start as
    // U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
  }
  ~LocaleScope() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, status);
  }

 private:
  // A copy taken before the constructor's body changes the default, so the destructor restores the
  // earlier locale and not the new one.
  icu::Locale saved_;
};

// The shares are relative sizes and need not add up to 1: {1, 1, 2} gives two quarters and a half.
// The fixed 96 by 96 frame puts the centre at (48, 48) with an outer radius of 48, numbers that
// the ring tests rely on.
ui::View ring(std::vector<double> shares, double inset, double corner) {
  std::vector<ui::View> sectors;
  for (double s : shares)
    sectors.push_back(ui::SectorMark(ui::Plot("Distance", s), 0.62, inset).cornerRadius(corner));
  return ui::Chart(std::move(sectors)).frame(96, 96);
}

TEST(ChartSvg, RingFillsItsFrameWithInsetsAndRoundedCorners) {
  std::string svg = web::chartSvg(ring({1, 1, 2}, 1.5, 3).node());
  EXPECT_THAT(svg, HasSubstr("viewBox=\"0 0 96 96\""));
  EXPECT_EQ(count(svg, "class=\"mark sector\""), 3u);
  // Round corners: each sector stroked in its own fill, twice the radius wide, round joins.
  EXPECT_EQ(count(svg, "stroke-width=\"6.0\" stroke-linejoin=\"round\""), 3u);
  // With the stroke's half width, the drawing reaches the frame's edge and the inner radius
  // (0.62 of 48), and no point of the shrunk shape lies outside that band.
  double outer = 0, inner = 1e9;
  for (auto [x, y] : pathPoints(svg)) {
    // The distance from the ring's centre turns each path point into a radius, so the band can be
    // checked without knowing the sectors' angles.
    double r = std::hypot(x - 48, y - 48);
    outer = std::max(outer, r);
    inner = std::min(inner, r);
  }
  // The path itself runs at the radii 45 and 32.76. The stroke adds 3 on either side, which gives
  // 48 and 29.76 (0.62 of 48). The tolerance takes up the rounding of coordinates to one decimal.
  EXPECT_NEAR(outer + 3, 48, 0.15);
  EXPECT_NEAR(inner - 3, 0.62 * 48, 0.15);
  // The first sector starts at twelve o'clock, moved clockwise by inset plus corner (4.5
  // points) on the shrunk outer radius (45): x = 48 + 4.5.
  EXPECT_THAT(svg, HasSubstr("M52.5,"));

  // No inset and no corner: sectors meet, no stroke.
  std::string plain = web::chartSvg(ring({1, 1}, 0, 0).node());
  EXPECT_THAT(plain, Not(HasSubstr("stroke")));
  EXPECT_THAT(plain, HasSubstr("M48.0,0.0"));
}

TEST(ChartSvg, OneSectorIsAWholeRingWithItsHole) {
  // The single share of 5 is the whole circle, so it has no neighbour to keep a gap to. The inset
  // of 1.5 and the corner of 3 are passed all the same, and the radii expected below are the full
  // ones, not shrunk.
  std::string svg = web::chartSvg(ring({5}, 1.5, 3).node());
  EXPECT_THAT(svg, HasSubstr("fill-rule=\"evenodd\""));
  // The outer circle at 48 and the hole at 0.62 of it.
  EXPECT_THAT(svg, HasSubstr("M48.0,0.0A48.0,48.0"));
  // 0.62 of 48 is 29.76, written with one decimal as 29.8.
  EXPECT_THAT(svg, HasSubstr("A29.8,29.8"));
  // Nothing, or nothing but zeros, draws nothing.
  EXPECT_EQ(count(web::chartSvg(ring({0, 0}, 1.5, 3).node()), "<path"), 0u);
}

TEST(ChartSvg, BarsKeepTheirCornerRadiusAndGradientAndTheFramesHeight) {
  // Only the height is set. The viewBox expected below therefore also fixes the width a chart gets
  // when its frame names none: 320.
  ui::Frame frame;
  frame.height = 140;
  ui::View chart = ui::Chart({ui::BarMark({"Day", "Mon"}, {"km", 4})
                                  .cornerRadius(4)
                                  .foregroundStyle(ui::Paint::gradientOf(ui::Color::system("pink"))),
                              ui::BarMark({"Day", "Tue"}, {"km", 0.1}).cornerRadius(4)})
                       .frame(frame)
                       .id("week");
  std::string svg = web::chartSvg(chart.node());
  EXPECT_THAT(svg, HasSubstr("viewBox=\"0 0 320 140\""));
  // The gradient's id is made of the chart's id and an index. Ids are shared by a whole HTML page,
  // so the chart's part keeps the gradients of two charts apart. The fill here and the definition
  // below must use the same id, or the bar loses its paint.
  EXPECT_THAT(svg, HasSubstr("rx=\"4.0\" fill=\"url(#g-week-0)\""));
  EXPECT_THAT(svg, HasSubstr("<linearGradient id=\"g-week-0\" x1=\"0.5\" y1=\"0\" x2=\"0.5\" y2=\"1\">"));
  // A bar lower than its corners gets half its height as the radius.
  std::smatch m;
  // The fill starting with "var" picks the second bar, as the first is filled with "url(#...)".
  // The raw string needs a delimiter of its own because the pattern contains a parenthesis
  // followed by a quote, which would end a plain one.
  ASSERT_TRUE(std::regex_search(svg, m, std::regex(R"rx(height="([0-9.]+)" rx="([0-9.]+)" fill="var)rx")));
  EXPECT_NEAR(std::stod(m[2]), std::stod(m[1]) / 2, 0.06);
}

TEST(ChartSvg, ABarOfAFixedWidthKeepsItOnANumericAxis) {
  std::vector<ui::View> bars;
  for (double x : {-10.0, -5.0, 0.0}) bars.push_back(ui::BarMark({"Seconds", x}, {"P99", 30}).attr("barWidth", 7.0));
  // The domain spans 122.5 units over at most 320 points, so neighbouring bars stand at most about
  // 13 points apart. The end at 2.5 leaves up to 6.5 points right of the bar at 0, where half its
  // width takes 3.5.
  ui::View chart = ui::Chart(std::move(bars)).chartXScale(-120, 2.5).frame(320, 150);
  std::string svg = web::chartSvg(chart.node());
  // The space before "width" keeps attributes such as stroke-width from matching, and [^>]* keeps
  // the match inside one element.
  std::regex width(R"rx(class="mark bar"[^>]* width="([0-9.]+)")rx");
  int count = 0;
  for (std::sregex_iterator it(svg.begin(), svg.end(), width), end; it != end; ++it, ++count)
    EXPECT_EQ(std::stod((*it)[1]), 7);
  // Without this check the loop would also pass when the pattern matches nothing.
  EXPECT_EQ(count, 3);
}

TEST(ChartSvg, YAxisLabelsFollowTheLocaleAndTheFractionRule) {
  struct Case {
    const char* locale;
    std::string axis;
    double top;
    // Each text includes the closing tag and the ">" before it, so it is compared with a whole
    // label: ">0</text>" is not found in the label 4,000.
    std::vector<std::string> labels;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"en_US", "leading: automatic marks with grid lines, values with 0 fraction digits", 4000,
       {">0</text>", ">1,000</text>", ">4,000</text>"}, {">1000</text>"}},
      {"de_DE", "leading: automatic marks with grid lines, values with 0 fraction digits", 4000,
       {">1.000</text>", ">4.000</text>"}, {">1,000</text>"}},
      // Zero fraction digits round half-step marks: 0.5 steps would read 0, 0, 1, 2.
      {"en_US", "values with 0 fraction digits", 2, {">0</text>", ">1</text>", ">2</text>"}, {">0.5</text>"}},
      {"de_DE", "automatic", 2, {">0,5</text>", ">1,5</text>"}, {">0.5</text>"}},
  };
  for (const Case& c : cases) {
    // The scope must outlive both the building and the drawing of the chart, and it ends with each
    // pass so that no case inherits the locale of the one before.
    LocaleScope scope(c.locale);
    // The bar's value is also the upper end of the scale, which pins the axis: a top of 2 gives
    // the half steps that the fraction rule either rounds away or leaves in place.
    ui::View chart = ui::Chart({ui::BarMark({"Day", "Mon"}, {"km", c.top})}).chartYAxis(c.axis).chartYScale(0, c.top);
    std::string svg = web::chartSvg(chart.node());
    for (const std::string& l : c.labels) EXPECT_THAT(svg, HasSubstr(l)) << c.locale << " " << c.axis;
    for (const std::string& l : c.absent) EXPECT_THAT(svg, Not(HasSubstr(l))) << c.locale << " " << c.axis;
  }
}

TEST(ChartSvg, ExplicitMarksTitleAndSeriesScale) {
  std::vector<ui::ChartPoint> cpu, gpu;
  for (int i = 0; i <= 10; ++i) {
    cpu.push_back({double(i), 10.0 + i});
    gpu.push_back({double(i), 5.0});
  }
  ui::View chart =
      ui::Chart({ui::LineSeries("CPU", cpu), ui::AreaSeries("GPU", gpu), ui::LineMark({"t", 0}, {"ms", 1}).foregroundStyleBy("GPU")})
          .chartXAxisMarks({{0, "0 s"}, {5, "5 s"}, {10, "10 s"}, {20, "off the plot"}})
          .chartYAxisMarks({{0, ""}, {16.7, "16.7 ms"}})
          .chartYAxisLabel("Latency")
          .chartForegroundStyleScale({{"GPU", ui::Color::system("orange")}, {"CPU", ui::Color::system("teal")}});
  std::string svg = web::chartSvg(chart.node());
  EXPECT_THAT(svg, HasSubstr(">5 s</text>"));
  EXPECT_THAT(svg, HasSubstr(">10 s</text>"));
  EXPECT_THAT(svg, Not(HasSubstr("off the plot")));
  EXPECT_THAT(svg, HasSubstr(">16.7 ms</text>"));
  // A grid line for each mark on the plot: the y mark without a label keeps its line, and each
  // x mark has one across the plot (the one off the plot none).
  EXPECT_EQ(count(svg, "class=\"grid\""), 5u);
  std::size_t vertical = 0;
  for (std::size_t at = svg.find("<line class=\"grid\""); at != std::string::npos; at = svg.find("<line class=\"grid\"", at + 1)) {
    const std::string line = svg.substr(at, svg.find("/>", at) - at);
    auto attr = [&](const std::string& name) {
      // The search text is a space, the name, an equals sign and a quote, so the value starts
      // three characters plus the name's length after the match. The attribute must be present in
      // the element, as a failed find is not handled here.
      auto from = line.find(" " + name + "=\"") + name.size() + 3;
      return line.substr(from, line.find('"', from) - from);
    };
    // Equal x at both ends means a vertical line, one that belongs to an x mark. Comparing the
    // written text is enough, since both ends hold the same formatted number.
    if (attr("x1") == attr("x2")) ++vertical;
  }
  EXPECT_EQ(vertical, 3u);
  EXPECT_THAT(svg, HasSubstr("rotate(-90)\" text-anchor=\"middle\">Latency</text>"));
  // The scale lists GPU before CPU while the chart adds CPU first, so these two checks show that
  // colours are matched by series name and not by position.
  EXPECT_THAT(svg, HasSubstr("class=\"mark line\" fill=\"none\" stroke=\"var(--c-teal"));
  EXPECT_THAT(svg, HasSubstr("class=\"mark area\" fill=\"var(--c-orange"));
  // One polyline per series: the CPU series, and the GPU line mark joins no other line.
  EXPECT_EQ(count(svg, "<polyline"), 2u);
  EXPECT_EQ(count(svg, "<polygon"), 1u);
}

// The x axis's title sits under the tick labels, centred on the plot, which gives it room.
TEST(ChartSvg, XAxisTitleStandsBelowTheTickLabels) {
  std::vector<ui::ChartPoint> points{{0, 1}, {30, 2}, {60, 0}};
  // Both drawings come from the same points and frame and differ only in the title, so any shift
  // of the axis line between them is due to the title.
  auto svgOf = [&](bool titled) {
    ui::View chart = ui::Chart({ui::LineSeries("Car", points)}).frame(ui::Frame{.height = 180});
    if (titled) chart = chart.chartXAxisLabel("seconds");
    return web::chartSvg(chart.node());
  };
  static const std::regex axisLine(R"re(class="axis" x1="[0-9.]+" x2="[0-9.]+" y1="([0-9.]+)")re");
  static const std::regex tick(R"re(class="tick" x="[0-9.]+" y="([0-9.]+)" text-anchor="middle")re");
  static const std::regex title(R"re(class="axis-title" x="[0-9.]+" y="([0-9.]+)" text-anchor="middle">seconds<)re");
  const std::string plain = svgOf(false), titled = svgOf(true);
  std::smatch plainAxis, titledAxis, titleAt;
  ASSERT_TRUE(std::regex_search(plain, plainAxis, axisLine));
  ASSERT_TRUE(std::regex_search(titled, titledAxis, axisLine));
  ASSERT_TRUE(std::regex_search(titled, titleAt, title));
  EXPECT_THAT(plain, Not(HasSubstr("seconds")));
  // y grows downwards in SVG, so a smaller y for the axis line means a plot that ends higher up.
  EXPECT_LT(std::stod(titledAxis[1]), std::stod(plainAxis[1]));  // the plot gave up room
  const double titleY = std::stod(titleAt[1]);
  EXPECT_LE(titleY, 180);
  int ticks = 0;
  for (std::sregex_iterator it(titled.begin(), titled.end(), tick), end; it != end; ++it, ++ticks) {
    EXPECT_GT(std::stod((*it)[1]), std::stod(titledAxis[1]));
    EXPECT_LE(std::stod((*it)[1]) + 11, titleY);  // a line of caption text apart
  }
  EXPECT_GT(ticks, 0);
}

TEST(ChartSvg, WhatIsDrawnStaysBoundedWhateverTheData) {
  std::vector<ui::ChartPoint> many;
  // The spike of 1000 among values between -1 and 1 makes the data uneven as well as long.
  for (int i = 0; i < 100000; ++i) many.push_back({double(i), i == 51234 ? 1000.0 : std::sin(i / 50.0)});
  std::vector<ui::View> marks{ui::LineSeries("long", many)};
  for (int i = 0; i < 3000; ++i) {
    marks.push_back(ui::BarMark({"Day", "d" + std::to_string(i)}, {"v", i % 7}));
    // The 3000 line marks share one series name and are joined into a single line, which is why
    // two polylines are expected below: this one and "long".
    marks.push_back(ui::LineMark({"t", "d" + std::to_string(i)}, {"v", i % 5}).foregroundStyleBy("joined"));
  }
  std::string svg = web::chartSvg(ui::Chart(std::move(marks)).node());
  EXPECT_LE(count(svg, "class=\"mark bar\""), ui::kMaxChartMarks);
  // The lower bound keeps the cap from being met by dropping nearly all the bars.
  EXPECT_GE(count(svg, "class=\"mark bar\""), ui::kMaxChartMarks / 2);
  // The cap holds for each axis, and the chart has two.
  EXPECT_LE(count(svg, "class=\"tick\""), 2 * ui::kMaxAxisLabels);
  EXPECT_EQ(count(svg, "<polyline"), 2u);
  for (std::size_t at = svg.find("points=\""); at != std::string::npos; at = svg.find("points=\"", at + 1)) {
    // The 8 skips the opening points=" so that the search finds the closing quote. Each point is
    // written "x,y", so the number of commas in this piece is the number of points.
    std::string pts = svg.substr(at, svg.find('"', at + 8) - at);
    EXPECT_LE(count(pts, ","), ui::kMaxSeriesPoints);
  }
  // About 106,000 values go in, so the limit allows less than two bytes for each and fails if the
  // output grows with the data.
  EXPECT_LT(svg.size(), 200000u);
}

// The legend's entries: each dot's colour and its name, in order.
std::vector<std::pair<std::string, std::string>> legendOf(const std::string& svg) {
  std::vector<std::pair<std::string, std::string>> out;
  static const std::regex entry(R"rx(<circle class="legend-dot"[^>]* fill="([^"]+)"/><text class="tick legend"[^>]*>([^<]*)</text>)rx");
  // The dot comes before its text in the drawing, so the groups are swapped to put the name first
  // and the colour second.
  for (std::sregex_iterator it(svg.begin(), svg.end(), entry), end; it != end; ++it) out.emplace_back((*it)[2], (*it)[1]);
  return out;
}

TEST(ChartSvg, SeriesColouredBySeriesAreNamedInALegend) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // Expected colours come in two forms. Those set through the scale carry a second argument to
  // var(), which CSS uses when the first variable is not defined. Those taken from the palette
  // have none.
  const ui::Paint accent(ui::Color::blue), engaged(ui::Color::green);
  const std::vector<ui::ChartPoint> points{{0, 1}, {1, 2}};
  struct Case {
    const char* what;
    ui::View chart;
    Entries legend;
  };
  const Case cases[] = {
      {"two series of a scale, in the scale's order",
       ui::Chart({ui::LineSeries("Actual", points), ui::LineSeries("Requested", points)})
           .chartForegroundStyleScale({{"Requested", accent}, {"Actual", engaged}}),
       {{"Requested", "var(--c-blue, var(--c-gray))"}, {"Actual", "var(--c-green, var(--c-gray))"}}},
      {"a series of the scale without points is still named",
       ui::Chart({ui::LineSeries("Actual", points), ui::RuleMark(ui::Plot("Zero", 0.0)).foregroundStyle(ui::Color::secondary)})
           .chartForegroundStyleScale({{"Requested", accent}, {"Actual", engaged}}),
       {{"Requested", "var(--c-blue, var(--c-gray))"}, {"Actual", "var(--c-green, var(--c-gray))"}}},
      {"series by foregroundStyleBy take the palette",
       ui::Chart({ui::LineMark({"x", 0.0}, {"y", 1.0}).foregroundStyleBy("North"),
                  ui::LineMark({"x", 1.0}, {"y", 2.0}).foregroundStyleBy("South")}),
       {{"North", "var(--c-blue)"}, {"South", "var(--c-green)"}}},
      {"marks with a colour of their own name nothing",
       ui::Chart({ui::LineSeries("Mean", points).foregroundStyle(ui::Color::primary),
                  ui::BarMark({"x", 1.0}, {"y", 2.0}).foregroundStyle(ui::Color::red)}),
       {}},
      {"a hidden legend", ui::Chart({ui::LineSeries("Actual", points)}).chartLegend("hidden"), {}},
  };
  for (const Case& c : cases) {
    const std::string svg = web::chartSvg(c.chart.node());
    // Comparing the whole list checks the order too, and an entry too many fails as well as a
    // missing one.
    EXPECT_EQ(legendOf(svg), c.legend) << c.what;
  }
}

TEST(ChartSvg, ALegendTakesRoomBelowThePlotAndKeepsToTheWidth) {
  const std::vector<ui::ChartPoint> points{{0, 0}, {1, 1}};
  auto plotBottom = [](const std::string& svg) {
    std::smatch m;
    // An ASSERT macro needs a function returning void, so this lambda can only use EXPECT. If
    // nothing matches, stod gets an empty string and throws, which also fails the test.
    EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"rx(class="axis" x1="[0-9.]+" x2="[0-9.]+" y1="([0-9.]+)")rx")));
    return std::stod(m[1]);
  };
  const std::string without = web::chartSvg(ui::Chart({ui::LineSeries("A", points)}).chartLegend("hidden").frame(320, 190).node());
  const std::string with = web::chartSvg(ui::Chart({ui::LineSeries("A", points)}).frame(320, 190).node());
  EXPECT_LT(plotBottom(with), plotBottom(without)) << "the plot gives way to the legend";

  // Many long names: only those that fit, each cut short.
  std::vector<ui::View> many;
  // The names are 32 or 33 characters long, above the 24 allowed below, so every entry that is
  // shown has to be shortened.
  for (int i = 0; i < 20; ++i) many.push_back(ui::LineSeries("A series with a very long name " + std::to_string(i), points));
  const auto entries = legendOf(web::chartSvg(ui::Chart(std::move(many)).frame(320, 190).node()));
  // An empty legend would satisfy both checks that follow, so it is ruled out first.
  ASSERT_FALSE(entries.empty());
  EXPECT_LT(entries.size(), 20u);
  for (const auto& [name, colour] : entries) EXPECT_LE(name.size(), 24u);
}

// Every number in the drawing's attributes (coordinates, sizes): none may be missing, not a
// number or long.
void expectSaneNumbers(const std::string& svg, const std::string& what) {
  // The search covers labels as well as attributes, so an axis label reading "nan" fails here too.
  // Test data must not contain these letters in a text that is meant to be drawn.
  EXPECT_THAT(svg, Not(HasSubstr("nan"))) << what;
  EXPECT_THAT(svg, Not(HasSubstr("inf"))) << what;
  // A double of 1e308 written out in full is a run of 309 digits, which the length limit catches.
  // The limit also applies to digits inside labels, such as the one made of 300 nines.
  static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?)");
  for (std::sregex_iterator it(svg.begin(), svg.end(), number), end; it != end; ++it)
    EXPECT_LE(it->str().size(), 12u) << what << ": " << it->str();
}

// The labels of the ticks, in order.
std::vector<std::string> tickLabels(const std::string& svg) {
  std::vector<std::string> out;
  // The quote right after "tick" leaves out the legend's texts, whose class is "tick legend".
  static const std::regex tick(R"(class="tick"[^>]*>([^<]*)<)");
  for (std::sregex_iterator it(svg.begin(), svg.end(), tick), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// A device's garbage numbers: what can be plotted still is, the rest is left out, and the
// drawing holds only short, finite numbers and short labels.
TEST(ChartSvg, ValuesNotSaneAreLeftOutAndTheRestStillDraws) {
  LocaleScope english("en_US");
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    const char* what;
    ui::View chart;
    std::size_t polylinePoints;  // points of the one polyline, 0 for none
  };
  std::vector<ui::ChartPoint> steering;
  // Every fifth value is huge: i = 0 and 10 give -1e308, 5 and 15 give 1e308. That leaves 16 of
  // the 20 points, and the two added below with nan and infinity are dropped as well, hence the 16
  // expected in the first case.
  for (int i = 0; i < 20; ++i) steering.push_back({-30 + 1.5 * i, i % 5 == 0 ? (i % 2 ? 1e308 : -1e308) : std::sin(i)});
  steering.push_back({-2, nan});
  steering.push_back({-1, inf});
  // Finite ends are not enough for a usable domain: from -1e308 to 1e308 the width would be 2e308,
  // more than a double holds, so it overflows to infinity. In that case, and with nan as the
  // domain, both points must still be drawn.
  const Case cases[] = {
      {"a series with huge and missing values", ui::Chart({ui::LineSeries("Actual", steering)}).chartXScale(-30, 0), 16},
      {"single marks", ui::Chart({ui::LineMark({"t", 1.0}, {"v", 2.0}), ui::LineMark({"t", 2.0}, {"v", 1e308}),
                                  ui::LineMark({"t", -1e308}, {"v", 3.0}), ui::LineMark({"t", 3.0}, {"v", -3.0}),
                                  ui::BarMark({"d", "a"}, {"v", -1e308}), ui::PointMark({"t", 4.0}, {"v", nan}),
                                  ui::RuleMark({"Zero", 1e300})}),
       2},
      {"a domain of the whole range of doubles",
       ui::Chart({ui::LineSeries("s", {{0, 1}, {1, 2}})}).chartYScale(-1e308, 1e308).chartXScale(-inf, inf), 2},
      {"a domain that is not a number", ui::Chart({ui::LineSeries("s", {{0, 1}, {1, 2}})}).chartYScale(nan, nan), 2},
      {"only garbage", ui::Chart({ui::LineSeries("s", {{1e308, 1e308}, {nan, 0}}), ui::BarMark({"d", 1e308}, {"v", 1.0})}), 0},
      {"huge axis marks", ui::Chart({ui::LineSeries("s", {{0, 1}, {1, 2}})})
                              .chartYAxisMarks({{1e308, "1e308"}, {1, std::string(300, '9')}, {nan, "nan"}}),
       2},
  };
  for (const Case& c : cases) {
    const std::string svg = web::chartSvg(c.chart.node());
    expectSaneNumbers(svg, c.what);
    EXPECT_EQ(count(svg, "<polyline"), c.polylinePoints ? 1u : 0u) << c.what << "\n" << svg;
    // The search may fail although a line is expected. The polyline count above has then already
    // reported it, and the guard keeps substr from being called with npos, which would throw.
    if (auto at = svg.find("points=\""); c.polylinePoints && at != std::string::npos)
      EXPECT_EQ(count(svg.substr(at, svg.find('"', at + 8) - at), ","), c.polylinePoints) << c.what;
    for (const std::string& label : tickLabels(svg)) EXPECT_LE(label.size(), 16u) << c.what << ": " << label;
  }
  // A sector of garbage size leaves the others their ring.
  const std::string ringSvg = web::chartSvg(ring({1, 1e308, nan, 2}, 0, 0).node());
  expectSaneNumbers(ringSvg, "ring");
  // Only the shares 1 and 2 remain. Had 1e308 counted towards the total, they would have shrunk to
  // nothing.
  EXPECT_EQ(count(ringSvg, "class=\"mark sector\""), 2u);
}

// Labels of a wide domain are compact ("2M"), so an axis has room for them.
TEST(ChartSvg, LabelsOfLargeValuesAreCompact) {
  LocaleScope english("en_US");
  const std::string svg = web::chartSvg(ui::Chart({ui::LineSeries("s", {{0, 0}, {1, 8e6}})}).node());
  // Labels appear in drawing order, the y axis first and then the x axis. The small x domain keeps
  // plain decimals, so the compact form depends on each axis's own values.
  EXPECT_THAT(tickLabels(svg), ::testing::ElementsAre("0", "2M", "4M", "6M", "8M", "0", "0.2", "0.4", "0.6", "0.8", "1"));
}

TEST(ChartSvg, ThinningKeepsEndsAndPeaks) {
  std::vector<ui::ChartPoint> pts;
  // All values are zero but for one peak each way, at 500 and 700, so losing either one in the
  // thinning is certain to show.
  for (int i = 0; i < 1000; ++i) pts.push_back({double(i), i == 500 ? 99.0 : i == 700 ? -99.0 : 0.0});
  auto thin = ui::thinPoints(pts, 50);
  ASSERT_LE(thin.size(), 50u);
  EXPECT_EQ(thin.front().x, 0);
  EXPECT_EQ(thin.back().x, 999);
  bool high = false, low = false;
  // Starts below the first x, which is 0, so the first comparison holds. The strict comparison in
  // the loop then rules out both points out of order and points kept twice, for instance an end
  // that is also a peak.
  double lastX = -1;
  for (auto p : thin) {
    high = high || p.y == 99;
    low = low || p.y == -99;
    EXPECT_GT(p.x, lastX);
    lastX = p.x;
  }
  EXPECT_TRUE(high && low);
  // A limit above the number of points leaves the series whole.
  EXPECT_EQ(ui::thinPoints(pts, 5000).size(), 1000u);
}

}  // namespace

// What a screen reader reads of a chart: the drawing's name.
std::string readOf(const std::string& svg) {
  std::smatch m;
  // "(none)" stands for a drawing without a label of its own, which the case with
  // accessibilityElement("ignore") expects.
  if (!std::regex_search(svg, m, std::regex(R"rx(<svg class="chart"[^>]* aria-label="([^"]*)")rx"))) return "(none)";
  std::string label = m[1];
  // The ampersand has to be last: undone first, "&amp;lt;" would become "&lt;" and then wrongly
  // "<". Searching on from at + 1 steps over the character just put in, so it is not read as the
  // start of another escape.
  for (auto [escaped, plain] : {std::pair{"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    for (auto at = label.find(escaped); at != std::string::npos; at = label.find(escaped, at + 1)) label.replace(at, std::string(escaped).size(), plain);
  return label;
}

TEST(ChartSvg, AScreenReaderHearsTheCaptionTheSpanAndTheValuesAsTheAxisRoundsThem) {
  LocaleScope english("en_US");
  auto days = [](std::vector<std::pair<const char*, double>> values) {
    std::vector<ui::View> bars;
    for (auto [day, km] : values) bars.push_back(ui::BarMark(ui::Plot("Day", day), ui::Plot("km", km)));
    return ui::Chart(std::move(bars)).chartYAxis("leading: automatic marks with grid lines, values with 0 fraction digits");
  };
  // With one decimal, -1.09 is read as -1.1, -0.265 as -0.3 and 0.968 as 1, without a trailing
  // zero. The extremes come from the values and not from the ends of the line: Requested peaks at
  // its middle point.
  const std::vector<ui::ChartPoint> requested{{-30, -1.09}, {-10, 0.3}, {0, 0.1}}, actual{{-30, -0.265}, {0, 0.968}};
  std::vector<std::pair<const char*, double>> fortnight;
  // Fourteen days are two more than the twelve that are read out, which gives the "and 2 more"
  // expected below.
  static const char* const names[] = {"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8", "D9", "D10", "D11", "D12", "D13", "D14"};
  for (const char* name : names) fortnight.emplace_back(name, 1);
  struct Case {
    const char* what;
    ui::View chart;
    std::string read;
  };
  // Charts without an accessibilityLabel are read as "Chart". The rule mark named Zero adds
  // nothing to the text, and the ring's shares are parts of the total: 2 of 4 is 50 %.
  const Case cases[] = {
      {"bars by day: each day's value as the axis writes it, in the unit the values are named by",
       days({{"Mon", 12.4}, {"Tue", 0}, {"Wed", 22.6}}).accessibilityLabel("Distance per day (km)"),
       "Distance per day (km): Mon 12 km, Tue 0 km, Wed 23 km"},
      {"lines over given x marks: the marks' span, each series' lowest and highest in the axis title's unit, at the "
       "precision of the axis's steps (0.5), in the legend's order",
       ui::Chart({ui::LineSeries("Actual", actual), ui::LineSeries("Requested", requested),
                  ui::RuleMark(ui::Plot("Zero", 0.0))})
           .chartForegroundStyleScale({{"Requested", ui::Paint(ui::Color::blue)}, {"Actual", ui::Paint(ui::Color::green)}})
           .chartXScale(-30, 0)
           .chartXAxisMarks({{-30, "-30s"}, {-20, "-20s"}, {-10, "-10s"}, {0, "now"}})
           .chartYAxisLabel("m/s\u00b2")
           .accessibilityLabel("Steering"),
       "Steering: -30s to now, Requested -1.1 to 0.3 m/s\u00b2, Actual -0.3 to 1 m/s\u00b2"},
      {"a numeric x axis of its own: its domain in its title's unit; a degree sign stands by its number",
       ui::Chart({ui::LineSeries("Car", {{0, -11.99989}, {58.7, 11.999958}})}).chartXAxisLabel("seconds").chartYAxisLabel("\u00b0"),
       "Chart: 0 to 59 seconds, Car -12 to 12\u00b0"},
      {"more values than are read one by one: the rest counted", days(fortnight),
       "Chart: D1 1 km, D2 1 km, D3 1 km, D4 1 km, D5 1 km, D6 1 km, D7 1 km, D8 1 km, D9 1 km, D10 1 km, D11 1 km, "
       "D12 1 km, and 2 more"},
      {"a ring: each sector's share", ring({2, 1, 1}, 1.5, 3).accessibilityLabel("Recorded Models"),
       "Recorded Models: 50 %, 25 %, 25 %"},
      {"a chart the app reads in words of its own: the drawing is no picture of its own",
       days({{"Mon", 1}}).accessibilityElement("ignore").accessibilityLabel("Worst day Monday."), "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(readOf(web::chartSvg(c.chart.node())), c.read) << c.what;

  // Declared while the English scope is still alive. It is destroyed first and puts en_US back,
  // after which the other restores the locale from before the test.
  LocaleScope german("de_DE");
  // 1.25 lies exactly halfway between two labels of one decimal, and the expected 1,3 fixes that
  // it rounds up and not to the even digit.
  EXPECT_EQ(readOf(web::chartSvg(ui::Chart({ui::LineSeries("A", {{0, 1.25}, {1, 2.5}})}).chartYAxisLabel("m").node())),
            "Chart: 0 to 1, A 1,3 to 2,5 m");
}
