// libFuzzer target over the device's replies as the tool screens read them: a reply is a JSON
// document (or a decoding error), handed to a screen's document or store as a load that
// succeeded hands it, and the screen is drawn from it through the test host. Whatever the
// document holds, drawing it ends. The small readers the screens use are fed the same document.
#include "FuzzInput.h"
#include "FuzzLogs.h"

#include "LarkspireCar/Tools/BluetoothView.h"
#include "LarkspireCar/Tools/CamerasView.h"
#include "LarkspireCar/Tools/CrashReportView.h"
#include "LarkspireCar/Tools/DiagnosticsView.h"
#include "LarkspireCar/Tools/DriveStateView.h"
#include "LarkspireCar/Tools/LogTextView.h"
#include "LarkspireCar/Tools/ModelsView.h"
#include "LarkspireCar/Tools/NetworksView.h"
#include "LarkspireCar/Tools/PlotsView.h"
#include "LarkspireCar/Tools/SentryView.h"
#include "LarkspireCar/Tools/SoftwareView.h"
#include "LarkspireCar/Tools/SoundPacksView.h"
#include "LarkspireCar/Tools/SystemMonitorView.h"
#include "LarkspireCar/Tools/TmuxView.h"
#include "LarkspireCar/Tools/TroubleshootView.h"
#include "LarkspireCar/Tools/TuneView.h"
#include "LarkspireCar/Tools/WrenholtLogView.h"
#include "LarkspireKit/JSONValue.h"
#include "platform/Json.h"
#include "platform/ui/Format.h"
#include "platform/ui/TestHost.h"

#include <optional>
#include <string>

using namespace larkspire;
using namespace larkspire::car;
namespace pui = platform::ui;

namespace {

// A screen over one document, made with the reply already received.
template <class S>
struct Received : S {
  explicit Received(const JSONValue& reply) { S::doc->receive(reply); }
};

struct ReceivedDiagnostics : DiagnosticsView {
  explicit ReceivedDiagnostics(const JSONValue& reply) {
    drive->receive(reply[0].value_or(JSONValue()));
    monitor->receive(reply[1].value_or(JSONValue()));
  }
};

struct ReceivedSoftware : SoftwareView {
  explicit ReceivedSoftware(const JSONValue& reply) { store.receive(reply); }
};

struct ReceivedTune : TuneView {
  explicit ReceivedTune(const JSONValue& reply) {
    store.set(store.report, std::optional(reply));
    for (const auto& finding : store.findings()) (void)finding.acceptable();
  }
};

struct ReceivedModels : ModelsView {
  explicit ReceivedModels(const JSONValue& reply) { store.adopt(reply); }
};

// A reply that is a list is a run of polls.
struct ReceivedPlots : LivePlotsView {
  explicit ReceivedPlots(const JSONValue& reply) {
    if (reply.kind() != JSONValue::Kind::array) {
      store.accept(reply);
      return;
    }
    for (const JSONValue& poll : reply.array()) store.accept(poll);
  }
};

struct LogText : pui::Screen {
  explicit LogText(std::string text) : text(std::move(text)) {}
  pui::View body() override { return LogTextView{text, std::nullopt, std::nullopt, {}}; }
  std::string text;
};

// Draws `screen` as the window, then lets its first load fail (no device is configured) and
// draws it again with the document it kept.
void draw(pui::View screen) {
  pui::TestLoop loop;
  pui::TestHost host(loop, std::move(screen));
  (void)host.outline();
  loop.pump(std::chrono::seconds(1));
  (void)host.outline();
}

void drawSentry(const JSONValue& reply) {
  SentryStore store;
  store.receive(reply);
  draw(pui::make<SentryView>(std::ref(store)));
  if (!store.events.empty()) draw(pui::make<SentryEventView>(store.events.front(), std::ref(store)));
}

void readSmallReaders(const JSONValue& reply) {
  (void)CrashReportsView::footer(reply);
  (void)WrenholtLogsView::sessionDetail(reply);
  (void)NetworksView::savedDetail(reply);
  (void)NetworksView::signalText(reply);
  (void)DiagnosticsView::drivePills(reply);
  (void)DiagnosticsView::cpuText(reply);
  (void)SystemMonitorView::shownProcesses(reply, "a", true);
  (void)TroubleshootView::sections(reply);
  (void)TuneView::detailText(reply);
  (void)TuneView::fitRows(reply);
  (void)SoundPacksView::cancelValue(reply);
  (void)ModelsStore::catalog(reply);
  (void)SentryStore::readEvents(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t which = in.byte();
  const std::string_view body = in.rest();
  if (which % 4 == 0) {  // bytes, not JSON: a log's or a report's text, a refusal, names
    if (which & 4) {
      (void)CamerasView::message(body);
      (void)CrashReportsView::title(body);
      (void)SystemMonitorView::shortName(body);
    } else {
      draw(pui::make<LogText>(pui::format::validUtf8(body)));
    }
    return 0;
  }
  JSONValue reply;
  try {
    reply = JSONValue::parse(body);
  } catch (const platform::json::DecodingError&) {
    return 0;
  }
  switch ((which >> 2) % 17) {
    case 0: draw(pui::make<Received<BluetoothView>>(reply)); break;
    case 1: draw(pui::make<Received<CrashReportsView>>(reply)); break;
    case 2: draw(pui::make<ReceivedDiagnostics>(reply)); break;
    case 3: draw(pui::make<Received<DriveStateView>>(reply)); break;
    case 4: draw(pui::make<Received<NetworksView>>(reply)); break;
    case 5: draw(pui::make<Received<SoundPacksView>>(reply)); break;
    case 6: draw(pui::make<Received<SystemMonitorView>>(reply)); break;
    case 7: draw(pui::make<Received<TmuxView>>(reply)); break;
    case 8: draw(pui::make<Received<TroubleshootView>>(reply)); break;
    case 9: draw(pui::make<Received<WrenholtLogsView>>(reply)); break;
    case 10: draw(pui::make<ReceivedSoftware>(reply)); break;
    case 11: draw(pui::make<ReceivedTune>(reply)); break;
    case 12: draw(pui::make<ReceivedModels>(reply)); break;
    case 13: draw(pui::make<ReceivedPlots>(reply)); break;
    case 14: drawSentry(reply); break;
    default: readSmallReaders(reply); break;
  }
  return 0;
}
