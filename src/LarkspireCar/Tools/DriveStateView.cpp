/*
 * Shows the drive-state status and switches its mode in two steps. A tap on a row calls ask(),
 * which only stores a confirmation in confirm_; accepting that runs set(), which posts the action
 * and reloads the status. body() is built from the document, so the checkmark follows the mode the
 * device reports and not the tap. saving_ links the two sides: set() raises it and body() disables
 * the rows while it is up.
 */
#include "LarkspireCar/Tools/DriveStateView.h"

#include "LarkspireCar/Settings/ToastView.h"
#include "LarkspireCar/Tools/DiagnosticsRead.h"
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"

#include <exception>
#include <utility>

namespace larkspire::car {

namespace {

constexpr const char* defaultFooter =
    "Forcing a state changes how the zavod behaves in the car. Leave it on Automatic unless you're debugging.";

std::string confirmMessage(const std::string& mode) {
  if (mode == "onroad")
    return "The zavod will act as if the car is driving: Larkspire starts, cameras record and the car's systems may "
           "react. Only do this while parked and watching the car.";
  if (mode == "offroad")
    return "The zavod will act as if the car is off. Larkspire won't engage until you switch back to Automatic.";
  // Reached for "auto" and for any id not handled above, so a new forced mode needs its own branch
  // or it would be announced as a return to automatic.
  return "The zavod goes back to following the car's real state.";
}

}  // namespace

const std::vector<DriveStateView::Mode>& DriveStateView::modes() {
  static const std::vector<Mode> all{
      {"auto", "Automatic", "The zavod follows the car: onroad when it's on, offroad when it's off."},
      {"offroad", "Force offroad", "The zavod acts as if the car is off. Larkspire won't drive."},
      {"onroad", "Force onroad", "The zavod acts as if the car is on, even when it's parked."},
  };
  return all;
}

ui::View DriveStateView::hero(const std::string& mode, const std::string& effective) {
  // Only the exact id "auto" counts as automatic. Any other mode shows "Forced" in the warning
  // colour and tints the card, whatever the effective state is.
  const bool automatic = mode == "auto";
  ui::View tiles = ui::HStack(
      ui::Align::center, 16,
      {ToolsStat{"Right now", ToolsFormat::humanize(effective), std::nullopt,
                 effective == "onroad" ? ToolsColor::engaged() : ui::Color::primary},
       ToolsStat{"Mode", automatic ? "Automatic" : "Forced", std::nullopt,
                 automatic ? ui::Color::primary : ToolsColor::warning()}});
  return toolsGlass(std::move(tiles), Theme::radiusCard,
                    automatic ? std::nullopt : std::optional<ui::Color>(ToolsColor::warning()));
}

void DriveStateView::ask(const std::string& mode, const std::string& title, std::optional<std::string> revision) {
  // The question is built from the row's title, "Force onroad" becoming "Force onroad?". Mode,
  // revision and device are all captured now, so the switch goes to the zavod the question was
  // asked about even if another one is in use by the time it is confirmed.
  confirm_ = std::optional<ToolsConfirm>(ToolsConfirm(
      title + "?", confirmMessage(mode), title,
      taskAction([this, mode, revision, device = ToolsDevice::current()]() -> platform::Async<void> {
        co_await set(mode, revision, device);
      }, ui::OnLeave::finish),
      mode != "auto"));
}

platform::Async<void> DriveStateView::set(std::string mode, std::optional<std::string> revision, ToolsDevice device) {
  saving_ = true;
  // The destructor lowers the flag on every way out, a rethrown cancellation included. It runs
  // when the coroutine body ends, so the rows stay disabled until the reload below is over as
  // well.
  struct Done {
    ui::State<bool>& saving;
    ~Done() { saving = false; }
  } done{saving_};
  JSONValue::Object body{{"mode", mode}};
  // Without a known revision the member is left out of the request instead of being sent empty or
  // null.
  if (revision) body.emplace("revision", *revision);
  // The failure text is carried out of the handlers because co_await is not allowed inside a catch
  // block, and the reload has to follow both outcomes.
  std::optional<std::string> failure;
  try {
    co_await device.post("drive-state/action", std::move(body));
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& e) {
    failure = ToolsAPI::describe(e);
  }
  if (failure) {
    doc->setError(std::move(failure));
  } else {
    toast_ = std::optional<std::string>(mode == "auto" ? "Back to automatic" : "Drive state forced " + mode);
    doc->setError(std::nullopt);
  }
  // The reload asks the device that received the action, not the one currently in use, and runs
  // after a failed post too, since the status may have changed in either case.
  co_await doc->load(device);
}

ui::View DriveStateView::body() {
  std::vector<ui::View> sections;
  if (!doc->json()) {
    sections.push_back(toolsLoadState(doc));
  } else {
    const auto& status = doc->json();
    const std::string mode = tText(diagnostics::at(status, "mode")).value_or("auto");
    const std::string effective = tText(diagnostics::at(status, "effective")).value_or("unknown");
    // Comparing an optional with false is true only for a present false. A status that lacks
    // "overrideAllowed" or "available" therefore leaves the rows enabled; an explicit false in
    // either one locks them.
    const bool locked = *saving_ || diagnostics::flag(diagnostics::at(status, "overrideAllowed")) == false ||
                        diagnostics::flag(diagnostics::at(status, "available")) == false;
    sections.push_back(ui::Section("", {toolsHeroRow(hero(mode, effective))}));
    if (doc->error()) sections.push_back(ui::Section("", {ToolsBanner{*doc->error()}}));
    std::vector<ui::View> rows;
    for (const Mode& m : modes()) {
      std::vector<ui::View> line{ui::VStack(ui::Align::leading, 3,
                                            {ui::Text(m.title).foregroundStyle(ui::Paint::primary),
                                             ui::Text(m.detail).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary)}),
                                 ui::Spacer(0)};
      if (m.id == mode) line.push_back(ui::Image("checkmark").foregroundStyle(ToolsColor::accent()).accessibilityLabel("Selected"));
      rows.push_back(ui::Button(ui::HStack(ui::Align::top, std::nullopt, std::move(line)),
                                [this, m, mode] {
                                  if (m.id == mode) return;
                                  // The revision is read from the document at the tap, while
                                  // `mode` is the value from when the row was built. The poll may
                                  // have replaced the status in between, and a revision captured
                                  // with the row could be stale.
                                  ask(m.id, m.title, tText(diagnostics::at(doc->json(), "revision")));
                                })
                         .disabled(locked)
                         .accessibilityIdentifier("drive-mode-" + m.id));
    }
    // A reason given by the device takes the place of the standing advice under the modes.
    sections.push_back(ui::Section("Mode", std::move(rows), tText(diagnostics::at(status, "reason")).value_or(defaultFooter)));
  }
  ui::View list = toolsBackground(ui::List(std::move(sections)))
                      .navigationTitle("Drive State")
                      .navigationBarTitleDisplayMode("inline");
  list = toolsConfirm(std::move(list), ui::bind(confirm_));
  list = list.overlay(ToastView(ui::bind(toast_)), ui::Align::bottom);
  return toolsPoll(std::move(list), 2, [doc = doc]() -> platform::Async<void> { co_await doc->load(); });
}

}  // namespace larkspire::car
