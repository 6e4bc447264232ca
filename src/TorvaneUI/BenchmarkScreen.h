#pragma once
// The model server's Benchmark tab: the run card (the model, the processor, the one- and
// ten-minute starts, the live progress with its cancel, and one line on why a run cannot start,
// was refused or failed), then a finished run's verdict, totals and ten-second windows, in one
// column or, on a wide window with a report, two; a finished report is shared as text. A
// length given at launch starts one run by itself once a model is ready and nothing blocks it.
#include "TorvaneKit/ControlCommand.h"
#include "TorvaneKit/ReplyEvent.h"
#include "TorvaneKit/ServerState.h"
#include "TorvaneKit/ServerViewState.h"
#include "platform/Task.h"
#include "platform/ui/Screen.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvane::ui {

class BenchmarkScreen : public platform::ui::Screen {
 public:
  // What the screen reads and acts through, from the app's model-server host.
  struct Source {
    const ServerViewState* state = nullptr;  // link, engine and the last benchmark event
    std::function<ServerRunState()> runState;
    std::function<platform::Async<ReplyEvent>(ControlCommand)> send;  // may throw
    std::function<void(const std::string&)> warn;                    // a warning line to the app's log
    std::function<std::optional<std::string>(const std::string&)> modelName;
    std::string processor;  // the processor profile's title
    std::string deviceName = "iPhone";
    std::optional<double> scripted;  // the launch length ("benchmark"); used when above 0
  };

  static constexpr const char* refusalText = "Couldn't start the benchmark. See Logs for details.";
  static constexpr const char* failedText = "The benchmark failed. See Logs for details.";
  static constexpr const char* modelGoneText = "The benchmark stopped: its model is no longer in use.";

  explicit BenchmarkScreen(Source source);

  // The engine's model while it is ready.
  std::optional<std::string> sha256() const;
  bool connected() const;
  const std::optional<BenchmarkEvent>& event() const;
  bool running() const;
  std::optional<BenchmarkReport> report() const;
  std::optional<std::string> blocker() const;
  const std::optional<std::string>& refusal() const { return refusal_; }
  bool starting() const { return starting_; }
  // Two columns: a regular width and a report that counted frames.
  static bool wide(platform::ui::SizeClass horizontal, const std::optional<BenchmarkReport>& report);

  void start(double seconds);
  void cancel();
  void refuse(const std::optional<std::string>& reason);
  // Starts the launch length once, when nothing blocks it.
  void startScripted();

  platform::ui::View runCard();
  platform::ui::View body() override;

 private:
  platform::ui::View buttons();
  platform::ui::View progress(const BenchmarkEvent& event);

  Source source_;
  std::optional<std::string> refusal_;
  bool starting_ = false;
  std::optional<double> scripted_;
};

// A finished run's verdict in a card: "Verdict", its symbol and tone, "Stopped Early" when cut.
struct VerdictCard {
  BenchmarkReport report;
  operator platform::ui::View() const;  // NOLINT: a view value
};

// The run's ten-second windows in a card.
struct WindowsCard {
  std::vector<BenchmarkWindow> windows;
  operator platform::ui::View() const;  // NOLINT
};

// The four totals of a report: frames, frames over budget, temperature and the model's time.
platform::ui::View benchmarkTotals(const BenchmarkReport& report);
// The totals and, with two windows or more, the windows card.
std::vector<platform::ui::View> benchmarkResults(const BenchmarkReport& report);

}  // namespace torvane::ui
