/*
 * Builds the sound pack list from one polled JSON document and turns taps on its rows into
 * requests to the device. Nothing about a job is kept locally: a request is posted, the document
 * is read again, and the job found there decides the progress shown, the poll rate and whether
 * another download can be tapped. The busy state bridges the gap between a tap and that second
 * read. The text of a failed request stays at the top of the list until a later request succeeds.
 */
#include "LarkspireCar/Tools/SoundPacksView.h"

#include "LarkspireCar/Settings/PageRoute.h"
#include "LarkspireCar/Settings/ToastView.h"
#include "LarkspireCar/Tools/SoftwareStore.h"
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include "platform/Checked.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

namespace larkspire::car {

using docread::flag;
using docread::member;
using docread::textOr;

// A state missing from this list, such as "complete" or "Running", counts as not running: polling
// slows, the cancel button goes and downloads open up again. A new in-progress state therefore has
// to be added here.
bool SoundPacksView::running(std::string_view state) {
  static constexpr std::array<std::string_view, 7> states{"queued",    "pending",    "starting", "downloading",
                                                          "verifying", "installing", "running"};
  return std::find(states.begin(), states.end(), state) != states.end();
}

std::optional<JSONValue> SoundPacksView::cancelValue(const std::optional<JSONValue>& id) {
  if (!id || tNull(*id)) return std::nullopt;
  if (auto number = id->doubleValue()) {
    // JSON has no form for infinity or NaN, so there is nothing to send.
    if (!std::isfinite(*number)) return std::nullopt;
    // Truncation tells a fraction from a whole number: 7.5 becomes 7, differs and is returned
    // here, while 7.0 goes on to the range check.
    if (std::trunc(*number) != *number) return JSONValue(*number);
    // A whole number goes as an integer only inside the 64-bit range; beyond it nothing is sent.
    if (!platform::checkedTruncate<std::int64_t>(*number)) return std::nullopt;
    return JSONValue(*number);
  }
  return JSONValue(id->string().value_or(""));
}

// A null job reads the same as a missing one, so callers test only for an empty result.
std::optional<JSONValue> SoundPacksView::job() const {
  auto value = member(doc->json(), "job");
  if (!value || tNull(*value)) return std::nullopt;
  return value;
}

bool SoundPacksView::jobRunning() const { return running(textOr(member(job(), "state"))); }

platform::Duration SoundPacksView::pollInterval() const {
  return jobRunning() ? std::chrono::seconds(1) : std::chrono::seconds(10);
}

namespace {

// Sets the screen's busy flag for as long as it lives.
class Busy {
 public:
  explicit Busy(ui::State<bool>& flag) : flag_(flag) { flag_ = true; }
  ~Busy() { flag_ = false; }
  // Not copyable, because the first of two copies to be destroyed would clear the flag while the
  // other still needs it.
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  ui::State<bool>& flag_;
};

}  // namespace

// The parameters are taken by value because a coroutine keeps its own copies of them across a
// suspension, where a reference could outlive the caller's data.
platform::Async<void> SoundPacksView::download(std::string pack, ToolsDevice device) {
  // Lives in the coroutine's frame, so the flag stays set through the post and the reload below
  // and drops on each way out, a thrown cancellation included.
  const Busy busy(busy_);
  try {
    co_await device.post("sounds/download", {{"pack", std::move(pack)}});
    toast_ = std::optional<std::string>("Download started");
    error_ = std::nullopt;
  } catch (const platform::CancellationError&) {
    // A cancelled task leaves here, with no error text and without the reload below.
    throw;
  } catch (const std::exception& e) {
    error_ = std::optional<std::string>(ToolsAPI::describe(e));
  }
  // Reached after a success and after a reported failure alike, so the rows show the device's own
  // view of the job in both cases.
  co_await doc->load(device);
}

platform::Async<void> SoundPacksView::cancel(std::optional<JSONValue> id, ToolsDevice device) {
  const auto value = cancelValue(id);
  // Returns before the busy flag is touched, so an id that cannot be sent changes nothing on
  // screen.
  if (!value) co_return;
  const Busy busy(busy_);
  try {
    co_await device.post("sounds/cancel", {{"job", *value}});
    error_ = std::nullopt;
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& e) {
    error_ = std::optional<std::string>(ToolsAPI::describe(e));
  }
  co_await doc->load(device);
}

// Picks one row by state. The order matters: a finished or cancelled job shows its own label even
// if it also carries an error text, and a state that fits no branch is shown in words.
ui::View SoundPacksView::jobSection(const JSONValue& job, const JSONValue::Array& packs) {
  const std::string state = textOr(job["state"]);
  const auto packId = tText(job["pack"]);
  const auto match = std::find_if(packs.begin(), packs.end(), [&](const JSONValue& p) { return tText(p["id"]) == packId; });
  const std::string name = match != packs.end() ? textOr(member(*match, "name"), "sound pack") : "sound pack";
  std::vector<ui::View> rows;
  if (running(state)) {
    const double bytes = tNumber(job["bytes"]).value_or(0), total = tNumber(job["total"]).value_or(0);
    std::vector<ui::View> progress{
        ui::Text((state == "verifying" ? "Verifying " : "Downloading ") + name).font(ui::Font::callout.weighted(ui::Weight::medium))};
    // Without a positive total there is no share to draw, so the bar runs without an end point.
    if (total > 0) {
      // Only the bar is capped: with 120 bytes of 100 it stands full, while the text beneath still
      // gives 120 as received.
      progress.push_back(ui::ProgressView(std::min(bytes, total), total).tint(ToolsColor::accent()));
      progress.push_back(ui::Text(ToolsFormat::bytes(bytes) + " of " + ToolsFormat::bytes(total))
                             .font(ui::Font::caption)
                             .foregroundStyle(ui::Paint::secondary));
    } else {
      progress.push_back(ui::ProgressView().progressViewStyle("linear").tint(ToolsColor::accent()));
    }
    rows.push_back(ui::VStack(ui::Align::leading, 6, std::move(progress)));
    rows.push_back(ui::Button("Cancel", ui::Role::destructive,
                              [this, id = job["id"]] {
                                // The device is read when the button is tapped, not when the row
                                // is built, and the same one then serves the post and the reload.
                                spawnTask([this, id, device = ToolsDevice::current()]() { return cancel(id, device); });
                              })
                       .disabled(*busy_));
  } else if (state == "complete") {
    rows.push_back(ui::Label(name + " installed", "checkmark.circle.fill").foregroundStyle(ToolsColor::engaged()));
  } else if (state == "cancelled") {
    rows.push_back(ui::Label("Download cancelled", "xmark.circle").foregroundStyle(ui::Paint::secondary));
  } else if (auto failure = tText(job["error"])) {
    rows.push_back(ui::Label(*failure, "exclamationmark.triangle").foregroundStyle(ToolsColor::critical()));
  } else {
    rows.push_back(ui::LabeledContent("State", ToolsFormat::humanize(state)));
  }
  return ui::Section("Download", std::move(rows));
}

ui::View SoundPacksView::packRow(const JSONValue& pack, bool parked, std::size_t index) {
  const bool installed = flag(pack["installed"]);
  const auto id = tText(pack["id"]);
  const std::string title = tText(pack["name"]).value_or(id.value_or("Pack"));
  std::vector<ui::View> line{
      ui::Image(installed ? "speaker.wave.2.fill" : "speaker.slash")
          .foregroundStyle(installed ? ui::Paint(ToolsColor::accent()) : ui::Paint::secondary)
          .frame(ui::Frame{.width = 26}),
      ui::Text(title), ui::Spacer()};
  if (installed) {
    line.push_back(ToolsPill{"Installed", ToolsColor::engaged(), std::nullopt});
  } else {
    // Three conditions close the button. Busy covers the time from the tap to the end of the
    // reload, and the running job takes over from there, so no second download starts in between.
    line.push_back(ui::Button("Download",
                                  [this, pack = id.value_or("")] {
                                    spawnTask([this, pack, device = ToolsDevice::current()]() {
                                      return download(pack, device);
                                    });
                                  })
                       .buttonStyle("bordered")
                       .controlSize("small")
                       .disabled(!parked || *busy_ || jobRunning())
                       .accessibilityIdentifier("download-" + id.value_or(std::to_string(index))));
  }
  // The row's identity is its position, so packs with a missing or repeated id still get distinct
  // rows.
  return ui::HStack(std::move(line)).id("pack-" + std::to_string(index));
}

ui::View SoundPacksView::body() {
  auto content = [&](const JSONValue&) {
    std::vector<ui::View> sections;
    if (*error_) sections.push_back(ui::Section("", {ToolsBanner{**error_}}));
    const bool parked = flag(member(doc->json(), "parked"));
    const auto packsValue = member(doc->json(), "packs");
    // A missing list becomes an empty one, so the Packs section and its parking hint still appear.
    const JSONValue::Array packs = packsValue ? packsValue->array() : JSONValue::Array{};
    if (auto current = job()) sections.push_back(jobSection(*current, packs));
    std::vector<ui::View> rows;
    for (std::size_t i = 0; i < packs.size(); ++i) rows.push_back(packRow(packs[i], parked, i));
    sections.push_back(ui::Section("Packs", std::move(rows),
                                   parked ? "Pick the active pack on the Sounds settings page."
                                          : "Park the car to download sound packs."));
    sections.push_back(
        ui::Section("", {ui::NavigationLink(PageRoute{"sounds", "Sounds"}, ui::Label("Sound settings", "slider.horizontal.3"))}));
    return sections;
  };
  // Shared by pull to refresh and the poll, so both read the document in the same way.
  auto load = [this]() -> platform::Async<void> { co_await doc->load(); };
  ui::View list = toolsBackground(ui::List(toolsDocumentSections(doc, content))).navigationTitle("Sound Packs").refreshable(load);
  list = list.overlay(ToastView(ui::bind(toast_)), ui::Align::bottom);
  return toolsPoll(std::move(list), [this] { return pollInterval(); }, load);
}

}  // namespace larkspire::car
