/*
 * Builds the benchmark page and turns its buttons into commands to the server. Model, link, run
 * and report are read from the source whenever they are needed; the page itself holds just the
 * refusal text, the flag of a start in progress and a pending scripted duration. A start reports
 * back only whether it was accepted, while progress and the final report come through the state's
 * benchmark event. Results stand beside the run card on a wide page and below it otherwise.
 */
#include "TorvaneUI/BenchmarkScreen.h"

#include "TorvaneUI/Benchmark.h"
#include "TorvaneUI/Cards.h"
#include "TorvaneUI/Numbers.h"
#include "TorvaneUI/StatusContent.h"
#include "TorvaneUI/ThermalLevel.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace torvane::ui {

using namespace platform::ui;

namespace {
std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative arguments other
  // than EOF, and a plain char can be negative.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

BenchmarkScreen::BenchmarkScreen(Source source) : source_(std::move(source)) {
  // Zero, negative and NaN durations are dropped here, so scripted_ holds either nothing or a
  // positive number of seconds.
  if (source_.scripted && *source_.scripted > 0) scripted_ = source_.scripted;
}

std::optional<std::string> BenchmarkScreen::sha256() const {
  // A hash counts only while the engine is ready. In other states the result is nullopt, which
  // blocker() takes as no model loaded and runCard() shows as "No Model".
  if (!source_.state || source_.state->engine().state != EngineState::ready) return std::nullopt;
  return source_.state->engine().sha256;
}

bool BenchmarkScreen::connected() const {
  return source_.state && source_.state->link().state == LinkState::connected;
}

const std::optional<BenchmarkEvent>& BenchmarkScreen::event() const {
  // The function returns a reference, so the empty case needs an object that outlives the call.
  static const std::optional<BenchmarkEvent> none;
  return source_.state ? source_.state->benchmark() : none;
}

bool BenchmarkScreen::running() const { return event() && !event()->isFinished(); }

std::optional<BenchmarkReport> BenchmarkScreen::report() const {
  return event() ? event()->report : std::nullopt;
}

std::optional<std::string> BenchmarkScreen::blocker() const {
  // A source without a runState callback counts as not serving, which blocks a start.
  bool serving = source_.runState && source_.runState().isServing();
  return BenchmarkBlocker::reason(serving, sha256().has_value(), connected());
}

bool BenchmarkScreen::wide(SizeClass horizontal, const std::optional<BenchmarkReport>& report) {
  // The second column holds results, so a regular width is not enough without timed frames. body()
  // also relies on this check when it dereferences the report.
  return horizontal == SizeClass::regular && report && report->frames > 0;
}

void BenchmarkScreen::start(double seconds) {
  // An old refusal would otherwise stay on the card during the new attempt. starting_ keeps both
  // start buttons disabled until the reply is in, since the running event may come later than the
  // tap.
  refusal_.reset();
  starting_ = true;
  spawnTask([this, seconds]() -> platform::Async<void> {
    try {
      // Thrown so that a missing sender takes the same path to refuse() as a send that fails.
      if (!source_.send) throw std::runtime_error("The server is not running.");
      ReplyEvent reply = co_await source_.send(ControlCommand{ControlCommand::Benchmark{seconds}});
      // An accepted start changes nothing here; the card switches to progress once the benchmark
      // event shows a run.
      if (!reply.ok) refuse(reply.error);
    } catch (const platform::CancellationError&) {
      // Handled ahead of the general case so that a cancelled task passes on its cancellation and
      // is not shown as a refusal.
      throw;
    } catch (const std::exception& e) {
      refuse(std::string(e.what()));
    }
    starting_ = false;
  });
}

void BenchmarkScreen::cancel() {
  spawnTask([this]() -> platform::Async<void> {
    try {
      if (source_.send) co_await source_.send(ControlCommand{ControlCommand::CancelBenchmark{}});
    } catch (const platform::CancellationError&) {
      throw;
    } catch (const std::exception&) {
      // A stop that fails is silent: the card shows the run until the server ends it.
    }
  });
}

void BenchmarkScreen::refuse(const std::optional<std::string>& reason) {
  // The page shows one fixed text for every refusal; the particular reason goes to the warn
  // callback alone.
  refusal_ = refusalText;
  if (source_.warn) source_.warn("the benchmark could not start: " + reason.value_or("no reason given"));
}

void BenchmarkScreen::startScripted() {
  if (!scripted_ || blocker()) return;
  // Emptying scripted_ before the start makes the scripted run happen once, even if the model
  // changes again. While a blocker stands the function returns earlier and the duration is kept
  // for a later call.
  double seconds = *std::exchange(scripted_, std::nullopt);
  start(seconds);
}

View BenchmarkScreen::buttons() {
  bool disabled = blocker().has_value() || starting_;
  auto button = [&](std::string title, std::string symbol, std::string style, double seconds) {
    return Button(Label(std::move(title), std::move(symbol)).frame(Frame{.maxWidth = infinity}),
                  [this, seconds] { start(seconds); })
        .buttonStyle(std::move(style))
        .controlSize("large")
        .disabled(disabled);
  };
  return HStack(Align::center, 12,
                {button("1 Minute", "play.fill", "glassProminent", 60), button("10 Minutes", "flame.fill", "glass", 600)});
}

View BenchmarkScreen::progress(const BenchmarkEvent& e) {
  // The floor of 1 under the total avoids a division by zero, and the outer min holds an overrun
  // at a full bar: 30 of 60 seconds give 0.5, 66 of 60 give 1. A negative elapsed time is raised
  // to 0 where the bar is built.
  double value = std::min(e.elapsed / std::max(e.total, 1.0), 1.0);
  std::optional<double> p50, p99;
  // The comma puts both assignments under the if. Until the event carries frame figures, both stay
  // empty and show as "--".
  if (e.frame) p50 = e.frame->p50, p99 = e.frame->p99;
  return VStack(Align::leading, 12,
                {ProgressView(std::max(value, 0.0), 1).tint(Color::blue),
                 HStack({Text(BenchmarkClock::text(e.elapsed) + " of " + BenchmarkClock::text(e.total)), Spacer(),
                         Text(numbers::integer(e.frames) + " frames")})
                     .font(Font::subheadline)
                     .monospacedDigit()
                     .foregroundStyle(Paint::secondary),
                 HStack(Align::center, 0, {Figure("P50", p50), Divider().frame(Frame{.height = 32}), Figure("P99", p99)}),
                 Button(Label("Cancel", "stop.fill").frame(Frame{.maxWidth = infinity}), Role::destructive, [this] { cancel(); })
                     .buttonStyle("glass")
                     .controlSize("large")});
}

View BenchmarkScreen::runCard() {
  auto sha = sha256();
  std::string model = "No Model";
  if (sha) {
    // A loaded model whose name can't be found still reads "Model", to tell it from having none.
    auto name = source_.modelName ? source_.modelName(*sha) : std::nullopt;
    model = name ? *name : "Model";
  }
  std::vector<View> items{Text(model).font(Font::title2).weight(Weight::bold)};
  const auto& e = event();
  items.push_back(e && running() ? progress(*e) : buttons());
  // At most one message appears. A refusal comes first, then a failed run, then whatever blocks a
  // start; that last one is held back during a run, when there are no start buttons for it to
  // explain.
  if (refusal_)
    items.push_back(Text(*refusal_).font(Font::footnote).foregroundStyle(Color::red));
  else if (e && e->state == "failed")
    // A model used, stopped or deleted meanwhile takes the engine the run measures: said so.
    items.push_back(Text(e->detail == BenchmarkEvent::modelGone ? modelGoneText : failedText)
                        .font(Font::footnote)
                        .foregroundStyle(Color::red));
  else if (auto reason = blocker(); reason && !running())
    items.push_back(Text(*reason).font(Font::footnote).foregroundStyle(Color::orange));
  // What changes the figures on this machine: the power it runs on and the work beside it.
  items.push_back(Text("Run it with the " + source_.deviceName + " plugged in and nothing else busy on it.")
                      .font(Font::footnote)
                      .foregroundStyle(Paint::secondary));
  return SummaryCard{"Benchmark", "stopwatch.fill", Color::blue, source_.processor, VStack(Align::leading, 14, std::move(items))};
}

View BenchmarkScreen::body() {
  auto rep = report();
  std::vector<View> column;
  View content;
  if (wide(environment().horizontalSizeClass, rep)) {
    std::vector<View> right = benchmarkResults(*rep);
    content = HStack(Align::top, StatusContent::spacing,
                     {VStack(Align::leading, StatusContent::spacing, {runCard(), VerdictCard{*rep}}).frame(Frame{.maxWidth = infinity}),
                      VStack(Align::leading, StatusContent::spacing, std::move(right)).frame(Frame{.maxWidth = infinity})});
  } else {
    column.push_back(runCard());
    if (rep) column.push_back(VerdictCard{*rep});
    // A run without frames still gets its verdict card, but no totals. The returned vector lives
    // until the loop ends, so its views can be moved out.
    if (rep && rep->frames > 0)
      for (auto& v : benchmarkResults(*rep)) column.push_back(std::move(v));
    content = VStack(Align::leading, StatusContent::spacing, std::move(column))
                  .frame(Frame{.maxWidth = readableContentWidth})
                  .frame(Frame{.maxWidth = infinity});
  }
  std::vector<View> toolbar;
  if (rep) toolbar.push_back(ToolbarItem("topBarTrailing", ShareLink(rep->text(), "Torvane Benchmark", Label("Share", "square.and.arrow.up"))));
  // Watching the model's hash is what lets a scripted run wait: the value goes from none to a hash
  // when the engine becomes ready, and startScripted() then checks the blockers again.
  View page = ScrollView({content.padding(Edge::bottom, 24).padding(Edge::horizontal, StatusContent::margin)})
                  .background(groupedBackground())
                  .navigationTitle("Benchmark")
                  .onChange<std::optional<std::string>>(sha256(), [this] { startScripted(); }, true)
                  .toolbar(std::move(toolbar));
  return NavigationStack(std::move(page));
}

VerdictCard::operator View() const {
  // A cancelled run that timed frames is still judged by them; "Stopped Early" is added beside the
  // verdict and does not replace it.
  BenchmarkVerdict verdict(report);
  return SummaryCard{"Verdict", std::string(verdict.symbol()), verdict.tone(),
                     report.cancelled ? std::optional<std::string>("Stopped Early") : std::nullopt,
                     BenchmarkVerdictSummary{report}};
}

WindowsCard::operator View() const {
  return SummaryCard{"Over Time", "chart.bar.fill", Color::indigo, "10 s each", BenchmarkWindowRows{windows}};
}

View benchmarkTotals(const BenchmarkReport& r) {
  // The end level is tested for unknown first, so two unknown readings give "No sensor read" and
  // not "Throughout". If only the start is unknown, the note says "At the end"; two different
  // known levels name the one the run began with.
  ThermalLevel start = thermalLevel::fromLabel(r.thermalAtStart), end = thermalLevel::fromLabel(r.thermalAtEnd);
  // A machine without a thermal sensor says so, rather than a level nothing measured.
  std::string thermalNote = end == ThermalLevel::unknown     ? "No sensor read"
                            : start == end                   ? "Throughout"
                            : start == ThermalLevel::unknown ? "At the end"
                                                             : "From " + lower(thermalLevel::title(start));
  // A single frame over 50 ms turns its count red, while the 35 ms count appears only in the
  // caption. The Model tile averages the accelerator figure, not the whole frame, so it need not
  // match the Mean on the verdict card.
  return MetricGrid({
      {MetricTile{"Frames", "film.stack", Color::teal, numbers::integer(r.frames), std::nullopt,
                  BenchmarkClock::text(r.seconds) + " at 20 Hz", std::nullopt},
       MetricTile{"Over Budget", "tortoise.fill", Color::pink, numbers::integer(r.over50), std::nullopt,
                  r.over35 > 0 ? numbers::integer(r.over35) + " over 35 ms" : "None over 35 ms",
                  r.over50 > 0 ? std::optional<Color>(Color::red) : std::nullopt}},
      {MetricTile{"Temperature", std::string(thermalLevel::symbol(end)), Color::orange, std::string(thermalLevel::title(end)),
                  std::nullopt, thermalNote, thermalLevel::tone(end)},
       MetricTile{"Model", "cpu", Color::purple, numbers::decimal(r.accelerator.mean, 1), "ms", "Mean, model alone",
                  std::nullopt}},
  });
}

std::vector<View> benchmarkResults(const BenchmarkReport& report) {
  std::vector<View> out{benchmarkTotals(report)};
  // One window has nothing to be compared with over time, so the card needs at least two.
  if (report.windows.size() >= 2) out.push_back(WindowsCard{report.windows});
  return out;
}

}  // namespace torvane::ui
