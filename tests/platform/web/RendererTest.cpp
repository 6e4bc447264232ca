/*
 * Builds small view trees, lets a test host resolve them and searches the HTML, CSS or SVG written
 * for them for exact fragments. Most tests go through rendered(), which pumps the host and returns
 * the window as one string; at() then turns a fragment into a position, so that order and nesting
 * can be compared as numbers. The string is a snapshot: after a show() or a change of observed
 * state the test must render again to see it. Colour, paint, icon, chart and map tests call their
 * writing functions directly, without a host. Because fragments are matched character for
 * character, a change in attribute order, class order or number format fails them even when the
 * page would look the same.
 */
#include "platform/ui/Chart.h"
#include "platform/ui/LazyStack.h"
#include "platform/ui/Map.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TestHost.h"
#include "platform/web/HtmlDiff.h"
#include "platform/web/HtmlRenderer.h"
#include "platform/web/Icons.h"
#include "platform/web/Svg.h"
#include "support/SamplePictures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace ui = platform::ui;
namespace web = platform::web;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The HTML of a view as the host resolves it (with stable ids).
std::string rendered(ui::TestHost& host) {
  // Pumping comes first so that whatever the test did just before, such as show() or changed(),
  // has reached the window that is written.
  host.pump();
  return web::renderHtml(host.host().window());
}

// A list's long section: its rows built lazily between the spaces that stand for the others, each
// row named by its uid; a short one is written whole and plain.
TEST(HtmlRenderer, AListsLongSectionWritesItsBuiltRowsBetweenSpaces) {
  // Five hundred rows, 0 to 499, are far more than get built at first. Rows 0 to 23 are built, so
  // the space after them stands for 500 - 24 = 476.
  std::vector<int> numbers;
  for (int i = 0; i < 500; ++i) numbers.push_back(i);
  ui::TestLoop loop;
  // The short section is there for contrast: its two rows must come out plain while its neighbour
  // in the same list is lazy.
  ui::TestHost host(loop, ui::List({ui::Section("Short", {ui::ForEach(std::vector<int>{1, 2}, [](int i) { return ui::Text("Pinned " + std::to_string(i)); })}),
                                    ui::Section(ui::View(), {ui::ForEach(numbers, [](int i) { return ui::Text("Row " + std::to_string(i)); })})}));
  const std::string html = rendered(host);
  EXPECT_THAT(html, HasSubstr("class=\"rows lazy-list\""));
  EXPECT_THAT(html, HasSubstr("data-count=\"500\""));
  EXPECT_THAT(html, HasSubstr("class=\"lazy-space\" aria-hidden=\"true\" data-rows=\"476\""))
      << "the space after the rows built says how many it stands for";
  // Rows 23 and 24 are the two sides of the edge of what is built. The angle brackets make the
  // match the whole text, so that a longer number can't satisfy it.
  EXPECT_THAT(html, HasSubstr(">Row 23<"));
  EXPECT_THAT(html, Not(HasSubstr(">Row 24<")));
  EXPECT_THAT(html, HasSubstr(">Pinned 2<"));
  // The id is matched loosely, an "l" and then anything up to the quote, while the position is
  // exact: aria-posinset counts from 1, so Row 23 is number 24 of 500.
  std::smatch item;
  ASSERT_TRUE(std::regex_search(html, item, std::regex("<div class=\"row lazy-item\" role=\"listitem\" id=\"l[^\"]+\" "
                                                       "aria-posinset=\"24\" aria-setsize=\"500\"><div class=\"row-content col\">"
                                                       "<span class=\"text short\">Row 23<")))
      << "a row built says where it stands among all the section's rows";
  // Position and size are needed only where rows are left out of the page, since a screen reader
  // can count the rows of a whole section itself.
  EXPECT_THAT(html, Not(HasSubstr("aria-setsize=\"2\""))) << "the rows of a short section are all in the page";
}

// Text between tags and text inside attributes are both covered, since each can be broken out of
// differently: a "<" opens a tag in the first, a quote ends the value in the second.
TEST(HtmlRenderer, TextAndAttributesStayText) {
  ui::TestLoop loop;
  std::string text = "x";
  // The field's value starts with a quote and a ">", which unescaped would close the attribute and
  // the input and leave the rest to be read as an img element.
  ui::TestHost host(loop, ui::VStack({
                              ui::Text("<script>alert(\"hi\")</script> & 'so'"),
                              ui::TextField("Say \"<b>\"", ui::constant<std::string>("\"><img src=x onerror=1>")),
                          }));
  std::string html = rendered(host);
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;alert(&quot;hi&quot;)&lt;/script&gt; &amp; &#39;so&#39;"));
  EXPECT_THAT(html, HasSubstr("placeholder=\"Say &quot;&lt;b&gt;&quot;\""));
  EXPECT_THAT(html, HasSubstr("value=\"&quot;&gt;&lt;img src=x onerror=1&gt;\""));
  // These two look for the raw tags anywhere in the page, so they also catch a second, unescaped
  // copy that the exact matches above would miss.
  EXPECT_THAT(html, Not(HasSubstr("<script")));
  EXPECT_THAT(html, Not(HasSubstr("<img")));
}

// Each of the three refused names breaks one condition: the first has a directory and a picture's
// ending, the second climbs out of the folder, and the third is a plain name whose ending is no
// picture's.
TEST(HtmlRenderer, PicturesComeFromTheResourcesByPlainNameOnly) {
  ui::TestLoop loop;
  ui::TestHost host(loop, ui::VStack({ui::ImageFile("wordmark.svg"), ui::ImageFile("/etc/passwd.svg"),
                                      ui::ImageFile("../secret.png"), ui::ImageFile("notes.txt")}));
  std::string html = rendered(host);
  EXPECT_THAT(html, HasSubstr("<img class=\"picture\" src=\"web/wordmark.svg\""));
  // A slash that was merely percent-encoded would show as %2F after "web/", so this makes sure the
  // absolute path is left out and not just encoded.
  EXPECT_THAT(html, Not(HasSubstr("src=\"web/%2F")));
  EXPECT_THAT(html, Not(HasSubstr("web/..")));
  EXPECT_THAT(html, Not(HasSubstr("web/notes")));
}

// Where `needle` first occurs in `html`, failing the test when it is missing.
std::size_t at(const std::string& html, const std::string& needle) {
  std::size_t p = html.find(needle);
  // This must be an EXPECT, since an ASSERT returns without a value and can't stand in a function
  // that returns one. After a miss the test goes on with npos, the largest size_t, so an EXPECT_LT
  // with it on the left fails too.
  EXPECT_NE(p, std::string::npos) << needle << " in " << html;
  return p;
}

TEST(HtmlRenderer, FieldsAskForTheKeypadOfTheirKeyboardType) {
  struct Case {
    std::string keyboard, inputmode;
  };
  // An empty inputmode stands for no attribute at all: "default" must leave the choice of keyboard
  // to the browser.
  for (const Case& c : std::vector<Case>{{"numberPad", "numeric"},
                                         {"decimalPad", "decimal"},
                                         {"phonePad", "tel"},
                                         {"emailAddress", "email"},
                                         {"URL", "url"},
                                         {"default", ""}}) {
    ui::TestLoop loop;
    ui::TestHost host(loop, ui::TextField("Port", ui::constant<std::string>("5599")).keyboardType(c.keyboard));
    std::string html = rendered(host);
    // The expected fragment includes type="text", so a field for numbers or addresses must stay a
    // text input and differ only in its inputmode.
    if (c.inputmode.empty())
      EXPECT_THAT(html, Not(HasSubstr("inputmode"))) << c.keyboard;
    else
      EXPECT_THAT(html, HasSubstr("type=\"text\" inputmode=\"" + c.inputmode + "\"")) << c.keyboard;
  }
}

TEST(HtmlRenderer, ATabViewsAccessoryStandsAboveItsBarAndALinkOpensANewTab) {
  ui::TestLoop loop;
  int taps = 0;
  // The link's address holds an "&" so that the check on href also shows it escaped as "&amp;"
  // inside the attribute.
  ui::TestHost host(loop, ui::TabView({ui::Tab("One", "1.circle", ui::Link("Learn More", "https://example.org/guide?a=1&b=2")),
                                       ui::Tab("Two", "2.circle", ui::Text("Two"))})
                              .tabViewBottomAccessory(ui::Text("Serving").onTapGesture([&] { ++taps; })));
  std::string html = rendered(host);
  // Two comparisons place the accessory: its element starts after the tab's content, and its text
  // comes before the bar's nav.
  EXPECT_LT(at(html, "class=\"tab-content"), at(html, "class=\"tab-accessory\""));
  EXPECT_LT(at(html, "Serving"), at(html, "<nav class=\"tabbar\""));
  EXPECT_THAT(html, HasSubstr("href=\"https://example.org/guide?a=1&amp;b=2\" target=\"_blank\" rel=\"noopener noreferrer\""));
  host.tap("Serving");
  EXPECT_EQ(taps, 1) << "the accessory's content acts like any view";
  // A view of the shown tab that hides the bar hides the accessory with it.
  host.show(ui::TabView({ui::Tab("One", "1.circle", ui::Text("One").tabBarVisibility("hidden"))})
                .tabViewBottomAccessory(ui::Text("Serving")));
  // The accessory is left out of the HTML altogether here, unlike the bar itself, which stays in
  // the page with a hidden attribute when a tab hides it.
  EXPECT_THAT(rendered(host), Not(HasSubstr("tab-accessory")));
}

// A background and an overlay one after the other share one element, their layers in the order
// their own elements would draw them; a shape filling a layer is the layer, and draws its ring
// itself where the ring is all it draws. A z-index inside the
// view keeps each decoration its element, which keeps what it holds apart.
TEST(HtmlRenderer, DecorationsOneAfterAnotherShareAnElementUnlessAZIndexStacksApart) {
  // One background followed directly by one overlay, both with radius 12, is the smallest pair
  // that can share an element. The content is a parameter so that the same pair can be tried with
  // and without a z-index inside.
  auto card = [](ui::View content) {
    return content.background(ui::RoundedRectangle(12).fill(ui::Color::blue))
        .overlay(ui::RoundedRectangle(12).strokeBorder(ui::Color::white));
  };
  {
    ui::TestLoop loop;
    ui::TestHost host(loop, card(ui::Text("card")));
    std::string html = rendered(host);
    // The first and the last occurrence being the same means there is exactly one. at() is used
    // for the first because find and rfind would also agree, both npos, if there were none.
    EXPECT_EQ(at(html, "decor cell"), html.rfind("decor cell")) << html;
    EXPECT_THAT(html, Not(HasSubstr("layer cell"))) << "each shape is its layer";
    const std::size_t fill = at(html, "gw gh layer\" style=\"background:var(--c-blue");
    const std::size_t text = at(html, ">card<");
    // No line width is given for the ring, which comes out as 1px of padding. The 12px radius
    // stays on the ring's own element because that element is the layer.
    const std::size_t ring = at(html, "stroke gw gh layer\" style=\"border-radius:12px;padding:1px;background:var(--c-white");
    // Later elements are painted over earlier ones, so fill, text, ring in the string is the order
    // from back to front.
    EXPECT_LT(fill, text);
    EXPECT_LT(text, ring);
  }
  {
    ui::TestLoop loop;
    // The z-index sits on the text, inside both decorations. If they shared one element, the
    // raised text would be stacked against the overlay too and could rise above it.
    ui::TestHost host(loop, card(ui::Text("raised").zIndex(1)));
    std::string html = rendered(host);
    EXPECT_NE(at(html, "decor cell"), html.rfind("decor cell")) << html;
  }
}

TEST(HtmlRenderer, AListsRefreshControlIsInsideItAboveItsFirstSection) {
  ui::TestLoop loop;
  // The refresh action is applied last, outside the width, the frame and the background, so a
  // control written where its modifier stands would land outside the list element.
  ui::TestHost host(loop, ui::List({ui::Section("Available", {ui::Text("Model A")})})
                              .readableWidth()
                              .frame(ui::Frame{.maxWidth = 672})
                              .background(ui::Color::red)
                              .refreshable([]() -> platform::Async<void> { co_return; }));
  std::string html = rendered(host);
  const std::size_t list = at(html, "class=\"list readable");
  const std::size_t control = at(html, "refresh-control");
  EXPECT_LT(list, control) << "drawn inside the list, so it scrolls with the rows and covers none of them";
  EXPECT_LT(control, at(html, "Available"));
}

TEST(HtmlRenderer, EachLayoutModifierWrapsTheViewInTheOrderApplied) {
  struct Case {
    const char* name;
    ui::View view;
    std::vector<std::string> outsideIn;  // the elements from the outermost to the view's own
  };
  // An infinite maximum width makes a frame greedy across without setting any size, which is what
  // allows it to be merged with a padding. The fixed 200 by 40 frame further down can't be merged.
  ui::Frame wide;
  wide.maxWidth = ui::infinity;
  ui::Frame wideLeading = wide;
  wideLeading.alignment = ui::Align::leading;
  // CSS lists padding as top, right, bottom, left. In the first case the insets add up to 4, 16 +
  // 4 = 20, 24 + 4 = 28 and 20. Where a fragment ends in "><span", the text must be the direct
  // child, which shows that no second wrapper was written.
  const Case cases[] = {
      {"paddings one after another are one element, their insets summed",
       ui::Text("padded").padding(ui::Edge::horizontal, 16).padding(ui::Edge::bottom, 24).padding(4),
       {"class=\"pad cell short\" style=\"padding:4px 20px 28px 20px;\"><span", ">padded<"}},
      {"a style between two paddings keeps each its element",
       ui::Text("apart").padding(4).opacity(0.5).padding(8),
       {"padding:8px 8px 8px 8px;\"", "padding:4px 4px 4px 4px;opacity:0.5;\"", ">apart<"}},
      {"a padding around a frame that sets no size is one element, placing as the frame did",
       ui::Text("lead").frame(wideLeading).padding(16),
       {"class=\"pad cell gw\" style=\"padding:16px 16px 16px 16px;place-items:center start;\"><span", ">lead<"}},
      {"so is a frame around a padding, placing the padded text as it placed the padding",
       ui::Text("lead").padding(8).frame(wideLeading),
       {"class=\"pad cell gw\" style=\"padding:8px 8px 8px 8px;place-items:center start;\"><span", ">lead<"}},
      {"a padding after a frame lies outside it",
       ui::Text("framed").frame(200, 40).padding(10),
       {"padding:10px", "frame cell fw fh", "width:200px;height:40px;", ">framed<"}},
      {"a colour after a padding paints the padding",
       ui::Text("inside").padding(8).background(ui::Color::red),
       {"padding:8px 8px 8px 8px;background:var(--c-red", ">inside<"}},
      {"a colour before a padding paints the text only",
       ui::Text("outside").background(ui::Color::red).padding(8),
       {"padding:8px 8px 8px 8px;\"", "background:var(--c-red", ">outside<"}},
      {"a frame keeps its alignment and the stack its own",
       ui::VStack(ui::Align::leading, 4, {ui::Text("a"), ui::Text("bb")}).frame(wide),
       {"place-items:center center;", "align-items:start;gap:4px;", ">a<"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::TestLoop loop;
    ui::TestHost host(loop, c.view);
    std::string html = rendered(host);
    // The position found for one fragment is the lower limit for the next, so the fragments must
    // appear from the outside in. An outer element's opening tag always comes before what it
    // holds.
    std::size_t last = 0;
    for (const std::string& part : c.outsideIn) {
      // The search starts from the beginning of the page each time, so a fragment has to be
      // specific enough that its first occurrence is the one meant.
      std::size_t p = at(html, part);
      EXPECT_GE(p, last) << part << " comes after what wraps it in " << html;
      last = p;
    }
  }
}

TEST(HtmlRenderer, GreedyViewsAreMarkedOnlyAlongTheirGreedyAxes) {
  ui::TestLoop loop;
  // Only the width is set to infinity, so a view in this frame may be marked gw but must not be
  // marked gh.
  ui::Frame wide;
  wide.maxWidth = ui::infinity;
  ui::TestHost host(loop, ui::VStack({
                              ui::Capsule().fill(ui::Color::green).frame(ui::Frame{.height = 8}).id("bar"),
                              ui::Text("row").frame(wide).id("row"),
                              ui::HStack({ui::Text("a"), ui::Spacer()}).id("spaced"),
                              ui::ScrollView({ui::Rectangle().fill(ui::Color::red).id("inside")}),
                          }));
  std::string html = rendered(host);
  // The bar's frame fixes its height and leaves its width to the capsule: wide only.
  EXPECT_THAT(html, HasSubstr("<div class=\"frame cell gw fh\" style=\"place-items:center center;height:8px;"));
  // The quote right after gw is part of the check: it shows that no further class follows, so
  // neither a greedy height nor a fixed one is claimed for the row.
  EXPECT_THAT(html, HasSubstr("<div class=\"frame cell gw\" style=\"place-items:center center;\">"));
  // The stack has no frame of its own; it is greedy across because the Spacer in it is.
  EXPECT_THAT(html, HasSubstr("<div class=\"hstack gw\""));
  // A scroll view takes both; what it scrolls is offered no bound along its axis.
  EXPECT_THAT(html, HasSubstr("<div class=\"scroll gw gh\""));
  // A shape normally takes both axes, but along the scrolling axis there is no bound to fill, so
  // inside the scroll view the rectangle keeps gw and loses gh.
  EXPECT_THAT(html, HasSubstr("<div class=\"shape shape-rectangle gw\""));
}

TEST(HtmlRenderer, AnAspectRatioBoundsWhatItHoldsInAScrollView) {
  ui::TestLoop loop;
  // Greedy along both axes, so that in the third web view the frame, and not the page itself, is
  // what the aspect ratio bounds.
  ui::Frame fill;
  fill.maxWidth = fill.maxHeight = ui::infinity;
  ui::TestHost host(loop, ui::ScrollView({
                              ui::WebView("loose.html"),
                              ui::WebView("boxed.html").aspectRatio(8.0 / 3.0),
                              ui::WebView("framed.html").frame(fill).aspectRatio(8.0 / 3.0),
                          }));
  std::string html = rendered(host);
  // Unbounded in the scroll view, a page falls back to a usable height; given an aspect ratio
  // its height follows its width, and what a box of that aspect holds fills it both ways.
  EXPECT_THAT(html, HasSubstr("<div class=\"webview-box free-h gw\"><iframe class=\"webview\" id=\"frame-/0/0\""));
  // 8 / 3 is written with six significant digits as 2.66667. It appears twice, as the aspect-ratio
  // property and as the variable --aspect, and the two must agree.
  EXPECT_THAT(html, HasSubstr("<div class=\"webview-box gw ratio\" style=\"aspect-ratio:2.66667;--aspect:2.66667;\"><iframe"));
  // Here the ratio is on the frame's element, and the web view inside is greedy both ways with no
  // free-h: its height is bounded again, so the fallback height must not apply.
  EXPECT_THAT(html, HasSubstr("style=\"place-items:center center;aspect-ratio:2.66667;--aspect:2.66667;\"><div class=\"webview-box gw gh\"><iframe"));
}

TEST(HtmlRenderer, WidthFractionsMeasureTheZStackTheyAreLayeredIn) {
  ui::TestLoop loop;
  // Both capsules lie in the same stack, but only the second asks for a fraction. The stack has to
  // become the container that the fraction is measured against.
  ui::TestHost host(loop, ui::ZStack(ui::Align::leading, {ui::Capsule().fill(ui::Color::gray),
                                                          ui::Capsule().fill(ui::Color::green).attr("widthFraction", 0.8)}));
  std::string html = rendered(host);
  // The unit cqw refers to the nearest ancestor that is a size container. Without container-type
  // on the stack, 80cqw would measure something further out.
  EXPECT_THAT(html, HasSubstr("place-items:center start;container-type:inline-size;"));
  // 0.8 becomes 80cqw, 80 hundredths of the container's width. The shape is marked gh only, since
  // a greedy width would contradict the one it is given.
  EXPECT_THAT(html, HasSubstr("<div class=\"shape shape-capsule gh\" style=\"background:var(--c-green, var(--c-gray));width:calc(80cqw);\""));
}

TEST(HtmlRenderer, GradientStrokesDrawAsAMaskedRing) {
  ui::TestLoop loop;
  ui::TestHost host(loop, ui::RoundedRectangle(12).strokeBorder(
                              ui::Paint::linear({ui::Color::white, ui::Color::clear}), 2));
  std::string html = rendered(host);
  // A CSS border colour can't be a gradient, so the ring is a filled box: 2px of padding painted
  // with the gradient, with the content box cut out by the mask.
  EXPECT_THAT(html, HasSubstr("<i class=\"stroke\" style=\"padding:2px;background:linear-gradient("));
  EXPECT_THAT(html, Not(HasSubstr("solid linear-gradient")));
  EXPECT_THAT(std::string(web::pageStyle()), HasSubstr("mask: linear-gradient(#000 0 0) content-box exclude"));
}

TEST(HtmlRenderer, SymbolsBesideTextAreHiddenFromScreenReadersAndAloneReadTheirLabel) {
  ui::TestLoop loop;
  // Five situations: an icon in a label, an image beside text in a button, a lone image in a named
  // button, an image with only a shape beside it, and a label that is a heading.
  ui::TestHost host(loop, ui::VStack({
                              ui::Label("Drive", "car.fill"),
                              ui::Button(ui::HStack({ui::Image("gearshape"), ui::Text("Settings")}), [] {}),
                              ui::Button(ui::Image("xmark"), [] {}).accessibilityLabel("Close"),
                              ui::HStack({ui::Image("trash"), ui::Circle()}),
                              ui::Label("Week", "calendar").accessibilityAddTraits("header"),
                          }));
  std::string html = rendered(host);
  EXPECT_THAT(html, HasSubstr("<span class=\"icon\"><svg class=\"sym\" viewBox=\"0 0 24 24\" aria-hidden=\"true\""));
  EXPECT_THAT(html, HasSubstr("<span class=\"image\" aria-hidden=\"true\"><svg"));
  EXPECT_THAT(html, HasSubstr("aria-label=\"Close\""));
  // A circle says nothing to a screen reader, so it doesn't count as text beside the symbol, and
  // the image is read by its symbol's name.
  EXPECT_THAT(html, HasSubstr("<span class=\"image\" role=\"img\" aria-label=\"trash\">"));
  EXPECT_THAT(html, HasSubstr("role=\"heading\" aria-level=\"2\"><span class=\"icon\">"));
  // The label already says "Drive"; reading the symbol's name as well would announce the same
  // thing twice.
  EXPECT_EQ(html.find("aria-label=\"car.fill\""), std::string::npos);
}

// A screen reader's names of what the page draws in elements of their own: a slider's value in
// the words that show it, a web view's frame, a video, and a chart whose drawing is read as one.
TEST(HtmlRenderer, ControlsFramesVideosAndChartsTellAScreenReaderWhatTheyAre) {
  // The slider's binding captures this variable by reference, so it is declared before the cases
  // and outlives them.
  double share = 65;
  struct Case {
    const char* what;
    ui::View view;
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  };
  // A case lists both what must be there and what must not, because several of these names can be
  // given twice: a web view is named by title and not also by aria-label, and a video needs no
  // group around it to carry its label.
  const Case cases[] = {
      {"a slider says its value as the app shows it",
       ui::Slider(ui::Binding<double>([&] { return share; }, [&](double v) { share = v; }), 0, 100, 5)
           .accessibilityLabel("Strength")
           .accessibilityValue("65 %"),
       {"aria-label=\"Strength\" aria-valuetext=\"65 %\""}, {}},
      {"a web view with a label is titled by it", ui::WebView("live.html").accessibilityLabel("Live view"),
       {"title=\"Live view\""}, {"aria-label="}},
      {"a web view without one waits for its page's title", ui::WebView("live.html"), {"<iframe"}, {"title="}},
      {"a video is named by its label", ui::VideoPlayer("clip.mp4").accessibilityLabel("Preview video"),
       {"<video controls preload=\"metadata\" playsinline aria-label=\"Preview video\""}, {"role=\"group\""}},
      {"a video without one is a video", ui::VideoPlayer("clip.mp4"), {"playsinline aria-label=\"Video\""}, {}},
      {"a chart read in the app's words is one picture of them",
       ui::Chart({ui::BarMark(ui::Plot("Day", "Mon"), ui::Plot("km", 3.0))}).accessibilityElement("ignore").accessibilityLabel("Worst day Monday."),
       {"<figure class=\"chart-box gw gh\" role=\"img\" aria-label=\"Worst day Monday.\"><svg class=\"chart\" viewBox=\"0 0 320 180\" style=\"--drawn-width:320px\" aria-hidden=\"true\">"}, {}},
      {"any other chart's drawing carries its name, its box is no figure of its own",
       ui::Chart({ui::BarMark(ui::Plot("Day", "Mon"), ui::Plot("km", 3.0))}).accessibilityLabel("Distance"),
       {"<figure class=\"chart-box gw gh\" role=\"none\"><svg class=\"chart\" viewBox=\"0 0 320 180\" style=\"--drawn-width:320px\" role=\"img\" aria-label=\"Distance: Mon 3 km\">"}, {}},
  };
  // Each case gets a loop and a host of its own, so the fragments that must be missing can't be
  // supplied by another case's view.
  for (const Case& c : cases) {
    ui::TestLoop loop;
    ui::TestHost host(loop, ui::VStack({c.view}));
    const std::string html = rendered(host);
    for (const std::string& part : c.has) EXPECT_THAT(html, HasSubstr(part)) << c.what;
    for (const std::string& part : c.hasNot) EXPECT_THAT(html, Not(HasSubstr(part))) << c.what;
  }
}

TEST(HtmlRenderer, LabelIconsTakeTheTintOnlyWithoutAForegroundOfTheirOwn) {
  ui::TestLoop loop;
  // The foreground is set on the label as a whole. It has to switch the icon over as well, which
  // is done by setting --icon to currentColor on the label's element.
  ui::TestHost host(loop, ui::Label("Connect", "link").foregroundStyle(ui::Color::white));
  EXPECT_THAT(rendered(host), HasSubstr("color:var(--c-white, var(--c-gray));--icon:currentColor;"));
  // The rule reads --icon first and falls back to the tint, so a label without a foreground needs
  // no style of its own to get a tinted icon.
  EXPECT_THAT(std::string(web::pageStyle()), HasSubstr(".label .icon { color: var(--icon, var(--tint));"));
}

TEST(HtmlRenderer, ActionableElementsCarryTheirNodeIds) {
  ui::TestLoop loop;
  // One flag drives two things: being true, it makes the toggle checked and has the sheet open at
  // the first render.
  bool shown = true;
  ui::TestHost host(loop, ui::VStack({ui::Button("Go", [] {}).id("go"),
                                      ui::Toggle("Wi-Fi", ui::bind(shown)).id("wifi")})
                              .sheet(ui::bind(shown), [] { return ui::Text("In front"); }));
  std::string html = rendered(host);
  // The uids are given by the host, so they are looked up and not written into the test. Events
  // from the page carry these ids back.
  auto go = host.findId("go");
  auto wifi = host.findId("wifi");
  EXPECT_THAT(html, HasSubstr("data-id=\"" + go.uid + "\" data-ev=\"tap\""));
  EXPECT_THAT(html, HasSubstr("data-id=\"" + wifi.uid + "\" data-ev=\"toggle\" checked"));
  const auto& window = host.host().window().node();
  // The window holds the content first and the open sheet second. This is an ASSERT because the
  // next line reads the second child.
  ASSERT_EQ(window.children.size(), 2u);
  EXPECT_THAT(html, HasSubstr("data-id=\"" + window.children[1].node().uid + "\" data-ev=\"dismiss\""));
  EXPECT_THAT(html, HasSubstr("role=\"dialog\""));
}

TEST(HtmlRenderer, NamedColoursBecomeVariablesAndAdaptiveOnesKeepBothValues) {
  // The gray inside var() is the fallback for a name the page's style doesn't define, so an
  // unknown colour still draws as something.
  EXPECT_EQ(web::cssColor(ui::Color::red), "var(--c-red, var(--c-gray))");
  // The adaptive colour is written by its two values, light first and dark second; its name "pink"
  // doesn't reach the CSS.
  EXPECT_EQ(web::cssColor(ui::Color::adaptive("pink", 0xFF8FC7, 0x802050)),
            "light-dark(#FF8FC7, #802050)");
  EXPECT_EQ(web::cssColor(ui::Color::hex(0x112233).withOpacity(0.5)),
            "color-mix(in srgb, #112233 50%, transparent)");
  // A colour name can't break out of the CSS value.
  EXPECT_EQ(web::cssColor(ui::Color::system("red);}body{x:(")), "var(--c-redbodyx, var(--c-gray))");
}

TEST(HtmlRenderer, AngularGradientsTurnFromThreeOClockAndShadesMixTowardBlack) {
  // The sweep runs from 135 to 135 + 270 * 0.5 = 270 degrees, which is 135 degrees long. CSS
  // counts from twelve o'clock and these angles from three, so 90 is added to the start: 135 + 90
  // = 225.
  ui::Paint ring = ui::Paint::angular({ui::Color::green.mixedWithBlack(0.15), ui::Color::green},
                                      ui::UnitPoint::center(), 135, 135 + 270 * 0.5);
  // The stops are measured from the start angle, not from zero: the first is at 0deg and the last
  // at 135deg, the length of the sweep.
  EXPECT_EQ(web::cssPaint(ring),
            "conic-gradient(from 225deg at 50% 50%, color-mix(in oklab, var(--c-green, var(--c-gray)), black 15%) 0deg, "
            "var(--c-green, var(--c-gray)) 135deg)");
  // A sweep that is not a number still gives a valid gradient.
  EXPECT_THAT(web::cssPaint(ui::Paint::angular({ui::Color::red}, ui::UnitPoint::center(), 0, NAN)),
              HasSubstr("conic-gradient(from 90deg at 50% 50%, var(--c-red, var(--c-gray)) 0deg)"));
}

TEST(HtmlRenderer, AnArcStrokeIsAMaskedRingSectorWithRoundCaps) {
  ui::TestLoop loop;
  // The first arc covers 405 - 135 = 270 degrees with round caps; the second starts and ends at
  // 135, an empty sweep that must still give valid CSS.
  ui::TestHost host(loop, ui::ZStack({ui::Arc(135, 405).stroke(ui::Color::orange, 20).lineCap("round"),
                                      ui::Arc(135, 135).stroke(ui::Color::orange, 20)}));
  std::string html = rendered(host);
  // The stroke is centred on the circle's outline, so a ring 20 wide reaches half of that, 10px,
  // outside the box: inset -10px and padding 20px. The start is 135 + 90 = 225 degrees.
  EXPECT_THAT(html, HasSubstr("inset:-10px;padding:20px;background:var(--c-orange, var(--c-gray));--from:225deg;--sweep:270deg;"));
  // A see-through stroke is see-through as a whole, so its caps don't darken its ends.
  ui::TestHost faint(loop, ui::Arc(135, 405).stroke(ui::Color::orange.withOpacity(0.22), 20).lineCap("round"));
  // The stroke keeps its full colour and the opacity of 0.22 goes on the element that holds ring
  // and caps together. Mixed into the colour, it would add up where a cap overlaps the ring.
  std::string faintHtml = rendered(faint);
  EXPECT_THAT(faintHtml, HasSubstr("<i class=\"disc\" style=\"opacity:0.22\">"));
  EXPECT_THAT(faintHtml, Not(HasSubstr("color-mix")));
  // The round caps sit on the circle's outline at both ends: 135 and 405 degrees.
  EXPECT_THAT(html, HasSubstr("left:calc(50% + 50% * -0.707107 - 10px);top:calc(50% + 50% * 0.707107 - 10px);"));
  // A cap's centre is half the box away times the cosine across and the sine down. 405 degrees is
  // 45, where both are 0.707107; at 135 the cosine is negative. The 10px taken off is half the
  // cap's size.
  EXPECT_THAT(html, HasSubstr("left:calc(50% + 50% * 0.707107 - 10px);top:calc(50% + 50% * 0.707107 - 10px);"));
  EXPECT_THAT(html, HasSubstr("--sweep:0deg;"));
  EXPECT_THAT(std::string(web::pageStyle()), HasSubstr("mask: conic-gradient(from var(--from), #000 var(--sweep), transparent 0) intersect"));
}

TEST(HtmlRenderer, HelpTextsEmptyStateActionsAndAHiddenTabBar) {
  ui::TestLoop loop;
  int taps = 0;
  // The same two tabs are built with and without the hidden bar, so the second show() differs from
  // the first view in that one setting only.
  auto tabs = [&](bool hide) {
    return ui::TabView({ui::Tab("Status", "gauge",
                                ui::ContentUnavailable("No Model", "shippingbox", "Get a model.",
                                                       {ui::Button("Browse Models", [&] { ++taps; })})
                                    .help("Nothing is loaded")
                                    .tabBarVisibility(hide ? "hidden" : "automatic")),
                        ui::Tab("Models", "shippingbox", ui::Text("Models"))});
  };
  ui::TestHost host(loop, tabs(false));
  std::string html = rendered(host);
  EXPECT_THAT(html, HasSubstr(R"(title="Nothing is loaded")"));
  EXPECT_THAT(html, HasSubstr(R"(<div class="unavailable-actions"><button class="btn")"));
  // The ">" directly after the role shows that the hidden attribute is absent while the visibility
  // is automatic.
  EXPECT_THAT(html, HasSubstr(R"(<nav class="tabbar" role="tablist">)"));
  EXPECT_THAT(host.outline(), HasSubstr("[button Browse Models]"));
  EXPECT_THAT(host.outline(), HasSubstr("[help Nothing is loaded]"));
  host.tap("Browse Models");
  EXPECT_EQ(taps, 1);
  host.show(tabs(true));
  // The bar is still written when hidden, with an attribute that the browser honours.
  EXPECT_THAT(rendered(host), HasSubstr(R"(<nav class="tabbar" role="tablist" hidden>)"));
  EXPECT_THAT(host.outline(), HasSubstr("Tabs: *Status* | Models [tab bar hidden]"));
}

// Every arrangement is on the page, the first shown until the page measures; the outline and
// the tests see the first arrangement once.
TEST(HtmlRenderer, AViewThatFitsWritesEveryArrangementAndOutlinesTheFirst) {
  ui::TestLoop loop;
  // Both arrangements are made from the same chips, so the HTML holds each chip's text twice. That
  // is why the last two checks ask the host and its outline, not the page.
  const std::vector<ui::View> chips{ui::Label("Small model", "cpu"), ui::Label("2 distracted", "eye")};
  ui::TestHost host(loop, ui::ViewThatFits("horizontal", {ui::HStack(ui::Align::center, 12, chips), ui::VStack(ui::Align::leading, 6, chips)}));
  const std::string html = rendered(host);
  // Only the first choice carries the class chosen, and "horizontal" becomes data-fits="h", the
  // axis along which the page is to measure.
  EXPECT_THAT(html, HasSubstr(R"(<div class="fits cell gw" data-fits="h"><div class="fits-choice cell chosen"><div class="hstack")"));
  EXPECT_THAT(html, HasSubstr(R"(<div class="fits-choice cell"><div class="vstack")"));
  EXPECT_EQ(host.findAll("2 distracted").size(), 1u) << host.outline();
  EXPECT_EQ(host.outline().find("distracted"), host.outline().rfind("distracted")) << host.outline();
}

// Dialogs are drawn in front of the window, outside the view that presents them: they carry its
// tint for their buttons.
TEST(HtmlRenderer, ADialogTakesItsPresentersTint) {
  ui::TestLoop loop;
  // The flag is true from the start, so the dialog is open in the first render and needs no tap.
  bool shown = true;
  // The tint is set on the stack around the text that presents the dialog. The dialog is drawn
  // outside that stack and would not inherit the CSS variable, so it has to be written on the
  // backdrop itself.
  ui::TestHost host(loop, ui::VStack({ui::Text("Models")
                                          .confirmationDialog("Use this model?", ui::bind(shown), true, {ui::Button("Use", [] {})})})
                              .tint(ui::Color::pink));
  EXPECT_THAT(rendered(host), HasSubstr(R"(<div class="backdrop modal-backdrop dialog-backdrop" data-layer="/0/0/^0" style="--tint:var(--c-pink, var(--c-gray));")"));
}

// A list row's own insets replace the list's room around its content; other rows keep it.
// A view of its own that makes a section gives the form that holds it that section, with a row
// for each of its controls.
class ServerSection : public ui::Screen {
 public:
  // The body is the section itself, with nothing around it, so the form has to look through this
  // view to find a section and not take the view for a row.
  ui::View body() override {
    return ui::Section("Server", {ui::Button("Save", [] {}), ui::Button("Use the public server", [] {})}, "Footer");
  }
};

TEST(HtmlRenderer, ASectionMadeByAViewOfItsOwnIsOneOfTheFormsSections) {
  ui::TestLoop loop;
  ui::TestHost host(loop, ui::Form({ui::make<ServerSection>(), ui::Section("Other", {ui::Text("Row")})}));
  const std::string html = rendered(host);
  // Counts every occurrence, moving on by one character after each hit until find gives npos.
  const auto count = [&html](const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t i = html.find(needle); i != std::string::npos; i = html.find(needle, i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<section"), 2u) << "two sections side by side, not one inside a row of another";
  // Two buttons from the made section and one text from the other give three rows. A section taken
  // for a single row would give a different number.
  EXPECT_EQ(count("<div class=\"row\" role=\"listitem\">"), 3u) << "a row for each button and one for the other section's text";
  EXPECT_LT(at(html, "Server"), at(html, "Save"));
  EXPECT_LT(at(html, "Save"), at(html, "Use the public server"));
  // The footer coming before "Other" shows that the first section is complete before the second
  // begins.
  EXPECT_LT(at(html, "Footer"), at(html, "Other"));
}

TEST(HtmlRenderer, ListRowInsetsPadTheirRowOnly) {
  ui::TestLoop loop;
  // Four different edges would be hard to tell apart if all were equal, so trailing is 2 and
  // leading is 0. In CSS order, top, right, bottom, left, they become 4px 2px 4px 0px.
  ui::TestHost host(loop, ui::List({ui::Section("", {ui::Text("Card")
                                                         .listRowBackground(ui::Rectangle().fill(ui::Color::clear))
                                                         .listRowInsets({.top = 4, .leading = 0, .bottom = 4, .trailing = 2})}),
                                    ui::Section("Plain", {ui::Text("Row")})}));
  const std::string html = rendered(host);
  EXPECT_THAT(html, HasSubstr("<div class=\"row inset\" role=\"listitem\" style=\"padding:4px 2px 4px 0px\"><div class=\"underlay\">"));
  // find and rfind agree when there is one occurrence and also when there is none; the check just
  // above rules out none.
  EXPECT_EQ(html.find("row inset"), html.rfind("row inset")) << "only the row that asked";
  EXPECT_THAT(html, HasSubstr("<div class=\"row\" role=\"listitem\"><div class=\"row-content col\">"));
}

// A text's minimum scale reaches the page, which shrinks the text when it does not fit; a scale
// that would not shrink it (1, NaN, none at all) reaches it not at all.
TEST(HtmlRenderer, AMinimumScaleReachesThePageOnlyWhenItCanShrink) {
  ui::TestLoop loop;
  // Three factors, one of which can shrink: 0.6. A factor of 1 changes nothing, and NaN compares
  // false with everything, so a test for "1 or more" alone would let it through.
  ui::TestHost host(loop, ui::VStack({ui::Text("release").lineLimit(1).minimumScaleFactor(0.6),
                                      ui::Text("whole").minimumScaleFactor(1),
                                      ui::Text("odd").minimumScaleFactor(std::nan(""))}));
  const std::string html = rendered(host);
  EXPECT_THAT(html, HasSubstr("--min-scale:0.6;"));
  EXPECT_EQ(html.find("--min-scale"), html.rfind("--min-scale"));
}

TEST(HtmlRenderer, GridColumnsOfWideViewsShareTheWidthEqually) {
  ui::TestLoop loop;
  ui::Frame wide;
  wide.maxWidth = ui::infinity;
  // The two grids differ in their gaps, 12 and 8, so each expected fragment can only match its own
  // grid.
  ui::TestHost host(loop, ui::VStack({ui::Grid(ui::Align::center, 12, 12,
                                               {ui::GridRow({ui::Text("Temperature").frame(wide), ui::Text("Battery").frame(wide)})}),
                                      ui::Grid(ui::Align::center, 8, 8, {ui::GridRow({ui::Text("a"), ui::Text("b")})})}));
  std::string html = rendered(host);
  // The minimum of 0 matters: a plain 1fr column doesn't get narrower than its content, so
  // "Temperature" could end up wider than "Battery".
  EXPECT_THAT(html, HasSubstr("grid-template-columns:repeat(2,minmax(0,1fr));column-gap:12px;"));
  EXPECT_THAT(html, HasSubstr("grid-template-columns:repeat(2,auto);column-gap:8px;"));
}

TEST(Icons, KnownSymbolsAreDrawnAndOthersReadAsAWord) {
  EXPECT_TRUE(web::hasIcon("car.fill"));
  EXPECT_THAT(web::symbolHtml("car.fill"), HasSubstr("fill=\"currentColor\""));
  EXPECT_FALSE(web::hasIcon("xylophone.circle"));
  // A symbol without a drawing is shown as the part of its name before the first dot, so
  // "xylophone.circle" reads "xylophone".
  EXPECT_THAT(web::symbolHtml("xylophone.circle"), HasSubstr(">xylophone</span>"));
  // The fallback word is text from the caller and has to be escaped like any other.
  EXPECT_THAT(web::symbolHtml("<x>.y"), HasSubstr("&lt;x&gt;"));
}

TEST(ChartSvg, LinePointsFollowTheDomains) {
  // The scales are fixed below, so the expected points depend on the plot area alone and not on
  // how a domain would be chosen from the data.
  ui::View chart = ui::Chart({ui::LineMark({"t", 0}, {"v", 0}), ui::LineMark({"t", 1}, {"v", 10}),
                              ui::LineMark({"t", 2}, {"v", 5})})
                       .chartXScale(0, 2)
                       .chartYScale(0, 10);
  // The plot area is 270 wide and 146 high, with y growing downwards. t = 1 of 2 gives 40 + 135 =
  // 175; v = 5 of 10 gives 156 - 73 = 83, and v = 10 reaches the top at 10.
  std::string svg = web::chartSvg(chart.node());
  // Plot area x 40..310, y 10..156.
  EXPECT_THAT(svg, HasSubstr("points=\"40.0,156.0 175.0,10.0 310.0,83.0\""));
  EXPECT_THAT(svg, HasSubstr(">10</text>"));
}

TEST(ChartSvg, BarsStandOnZeroInTheirCategoryBands) {
  ui::View chart = ui::Chart({ui::BarMark({"Day", "Mon"}, {"km", 4}), ui::BarMark({"Day", "Tue"}, {"km", 8})})
                       .chartYScale(0, 8);
  // Two categories split the 270 into bands of 135. A bar takes 81 of that, 0.6 of the band,
  // leaving 27 on either side: 40 + 27 = 67, and 67 + 135 = 202. 4 of 8 is half the height, 73, so
  // the bar starts at 156 - 73 = 83.
  std::string svg = web::chartSvg(chart.node());
  EXPECT_THAT(svg, HasSubstr("x=\"67.0\" y=\"83.0\" width=\"81.0\" height=\"73.0\""));
  EXPECT_THAT(svg, HasSubstr("x=\"202.0\" y=\"10.0\" width=\"81.0\" height=\"146.0\""));
  EXPECT_THAT(svg, HasSubstr(">Mon</text>"));
}

TEST(MapSvg, TwoPointsFitTheViewportWithItsPadding) {
  ui::Coordinate west{52.0, 4.0}, east{52.0, 4.5};
  // With 28 of padding on both sides the pair spans 340 - 56 = 284, from 28 to 312. Both points
  // have the same latitude, so they lie halfway down, at 120.
  auto proj = web::MapProjection::fit({west, east}, 340, 240, 28);
  auto [wx, wy] = proj.point(west);
  auto [ex, ey] = proj.point(east);
  EXPECT_NEAR(wx, 28, 1e-6);
  EXPECT_NEAR(ex, 312, 1e-6);
  EXPECT_NEAR(wy, 120, 1e-6);
  EXPECT_NEAR(ey, 120, 1e-6);

  // North-south: the height limits the scale, and the pair stays centred across.
  auto tall = web::MapProjection::fit({{52.0, 4.0}, {52.5, 4.01}}, 340, 240, 28);
  // Now the height decides: 240 - 56 = 184 points lie between 28 and 212, north on top. The small
  // step in longitude at that scale leaves the two just either side of 170, the middle.
  auto [sx, sy] = tall.point({52.0, 4.0});
  auto [nx, ny] = tall.point({52.5, 4.01});
  EXPECT_NEAR(sy, 212, 1e-6);
  EXPECT_NEAR(ny, 28, 1e-6);
  EXPECT_NEAR((sx + nx) / 2, 170, 1e-6);

  // The camera is left as it is by default and the map is told "automatic", so the markers decide
  // what is shown. They land on 28 and 312, just as in the projection fitted above.
  ui::MapCamera camera;
  ui::View map = ui::Map(ui::constant(camera), {ui::Marker("Home", "house", west),
                                                ui::Marker("Work", "mappin", east)},
                         "automatic");
  std::string svg = web::mapSvg(map.node());
  EXPECT_THAT(svg, HasSubstr("cx=\"28.0\" cy=\"120.0\""));
  EXPECT_THAT(svg, HasSubstr("cx=\"312.0\" cy=\"120.0\""));
  EXPECT_THAT(svg, HasSubstr(">Home</text>"));
}

}  // namespace

namespace {

TEST(Renderer, ALinkStyledAsAButtonHasNoChevronAndAPictureOfBytesIsNamedByItsHash) {
  ui::TestLoop loop;
  auto picture = ui::ImageBytes::decode(larkspire::testing::sampleGif());
  // The plain link comes second, so the page can be split at "Tile": what lies between the two
  // texts belongs to the first link, and nothing after the split may hold a chevron.
  ui::TestHost host(loop, ui::NavigationStack(ui::VStack({
                              ui::NavigationLink(1, ui::Text("Row")),
                              ui::NavigationLink(2, ui::Text("Tile")).buttonStyle("plain"),
                              ui::Image(picture).resizable().scaledToFill(),
                          })));
  std::string html = rendered(host);
  auto row = html.find("Row"), tile = html.find("Tile");
  ASSERT_NE(tile, std::string::npos);
  // The chevron is written after the row's text, so it is looked for from "Row" up to "Tile".
  EXPECT_NE(html.substr(row, tile - row).find("chevron"), std::string::npos);
  EXPECT_EQ(html.substr(tile).find("chevron"), std::string::npos);
  // The address is made from the picture's own hash, so the expected fragment asks the picture for
  // it and doesn't spell it out.
  EXPECT_THAT(html, HasSubstr("<img class=\"picture bytes fill\" src=\"image/" + picture.hash() + "\""));
}

TEST(HtmlRenderer, AContextMenuOnAnyViewIsOnThePageAndItsActionsRun) {
  ui::TestLoop loop;
  std::vector<std::string> deleted;
  // The action captures the name by copy because it runs long after this lambda has returned; the
  // list of deleted names is captured by reference so that the test sees what was added.
  auto tile = [&](std::string name) {
    return ui::VStack({ui::Text(name)}).contextMenu(
        {ui::Button(ui::Label("Delete", "trash"), ui::Role::destructive, [&deleted, name] { deleted.push_back(name); })});
  };
  // The tiles are ordinary views in a grid, and the other menu sits on a list row. The two kinds
  // of place write their menus with different classes, ctx-menu and context-menu.
  ui::TestHost host(loop, ui::VStack({
                              ui::LazyVGrid({ui::GridItem::flexible(), ui::GridItem::flexible()}, "center", std::nullopt, {tile("North"), tile("South")}),
                              ui::List({ui::Text("Row").contextMenu({ui::Button("Rename", [] {})})}),
                          }));
  std::string html = rendered(host);
  // Each tile carries its menu; the list row keeps its own menu, drawn once.
  std::regex tileMenu("<div class=\"ctx\">.*?South.*?<details class=\"menu ctx-menu\">.*?role=\"menu\"[^>]*>"
                      "<button[^>]* data-id=\"([^\"]+)\" data-ev=\"tap\">.*?Delete");
  // The match may begin at the first tile, but after "South" the shortest match takes the next
  // menu, which is South's own. Its one group is the id of the menu's button.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, tileMenu)) << html;
  EXPECT_THAT(html, HasSubstr("<details class=\"menu context-menu\">"));
  EXPECT_EQ(html.find("Rename"), html.rfind("Rename"));
  // The tile's menu item is the one the page reports back.
  ASSERT_TRUE(host.host().perform(m[1], ui::Event(ui::EventKind::tap)));
  // The event was sent as the page would send it, by id. Pumping lets the host finish what the
  // event set going before the result is read.
  host.pump();
  // Exactly one name, and the right one, shows that the id from the page led to South's action and
  // not to that of the other tile built by the same lambda.
  EXPECT_EQ(deleted, std::vector<std::string>{"South"});
}

// Numbered rows of which the oldest `dropped` have gone; a row's id is its number.
struct NumberedRows : platform::Observable {
  // count is how many rows are left, not how many there ever were. The ids run from dropped to
  // dropped + count - 1, so dropping 500 of 5000 means lowering count and raising dropped by the
  // same amount.
  std::size_t count = 5000, dropped = 0;
};

class NumberedRowsScreen : public ui::Screen {
 public:
  // The rows are held by reference, so they must outlive the screen; the test declares them before
  // the host for that reason.
  explicit NumberedRowsScreen(NumberedRows& rows) : rows_(rows) {}
  ui::View body() override {
    ui::LazyRows rows;
    rows.count = rows_.count;
    // The index is a position among the rows left, the id a lasting number: with 500 dropped,
    // position 0 is "500". dropped is copied into both functions so that they keep to the count
    // taken in the same run of body().
    rows.id = [d = rows_.dropped](std::size_t i) { return std::to_string(d + i); };
    rows.row = [d = rows_.dropped](std::size_t i) { return ui::Text("row " + std::to_string(d + i)); };
    // With the spacing of 2 each row not built counts as 16 + 2 = 18 points in the height of a
    // space.
    rows.estimatedHeight = 16;
    return ui::ScrollView({ui::LazyVStack(ui::Align::leading, 2, std::move(rows))});
  }

 private:
  NumberedRows& rows_;
};

TEST(HtmlRenderer, ALazyStackWritesItsRowsByIdBetweenSpacesSoADropOfTheOldestChangesLittle) {
  ui::TestLoop loop;
  NumberedRows numbered;
  ui::TestHost host(loop, ui::make<NumberedRowsScreen>(numbered));
  // Asks for the last 40 rows to be shown. Forty more are built ahead of them, so the page holds
  // 4920 to 4999 and the space stands for the 4920 before.
  host.showRows(host.findRole(ui::Kind::lazyVStack), 4960, 4999);
  const std::string before = rendered(host);
  EXPECT_THAT(before, HasSubstr("data-count=\"5000\""));
  // 4920 * 18 = 88560, and the stack's own gap of 2 after the space is taken off, which leaves
  // 88558.
  EXPECT_THAT(before, HasSubstr("<div class=\"lazy-space\" aria-hidden=\"true\" data-rows=\"4920\" style=\"height:88558px\"></div>"
                                "<div class=\"lazy-row"))
      << "the 4920 rows not built stand as 18 points each, less the gap after the space";
  // The id ends in "#" and the row's own id, which the group catches. It holds the number and not
  // the position, which is what lets the rows keep their names later.
  const std::regex row(R"re(<div class="lazy-row vstack" id="r[^"]*#(\d+)")re");
  std::vector<std::string> ids;
  // The iterator refers to the string it walks, so it is given the named string and not a
  // temporary.
  for (auto it = std::sregex_iterator(before.begin(), before.end(), row); it != std::sregex_iterator(); ++it)
    ids.push_back((*it)[1]);
  ASSERT_EQ(ids.size(), 80u);
  EXPECT_EQ(ids.front(), "4920");
  EXPECT_EQ(ids.back(), "4999");
  EXPECT_THAT(before, Not(HasSubstr("row 4919<")));

  // The oldest 500 go: the same rows, named as before, under a shorter space.
  numbered.count = 4500;
  // Both fields are set before changed() is called, so the body never runs with a new count and an
  // old number dropped.
  numbered.dropped = 500;
  numbered.changed();
  const std::string after = rendered(host);
  EXPECT_THAT(after, HasSubstr("data-count=\"4500\""));
  // The same 80 rows are still built, now at positions 4420 to 4499, so the space stands for 4500
  // - 80 = 4420.
  EXPECT_THAT(after, HasSubstr("data-rows=\"4420\""));
  const auto edits = web::diffHtml(before, after);
  // There may be no edits to give, so this is asserted before they are read.
  ASSERT_TRUE(edits);
  // An edit either copies a stretch of the old HTML or brings text of its own. Only the second
  // kind is counted, as that is what is new in the page.
  std::size_t inserted = 0;
  for (const web::HtmlEdit& e : *edits)
    if (!e.copy) inserted += e.text.size();
  // If the rows were named by position, all 80 would have new ids and the inserted text would be
  // far above this limit.
  EXPECT_LT(inserted, 400u) << "only the stack's tag and the space change, none of the 80 rows";
}

}  // namespace
