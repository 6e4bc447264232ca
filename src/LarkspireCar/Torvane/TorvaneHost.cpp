#include "LarkspireCar/Torvane/TorvaneHost.h"

#include <cmath>

#include <fmt/format.h>

#include "LarkspireCar/Torvane/RootView.h"
#include "TorvaneServer/Engine/JobStop.h"
#include "TorvaneUI/ModelsScreen.h"
#include "platform/Files.h"
#include "platform/ui/IdleTimer.h"
#include "platform/ui/Style.h"

namespace larkspire::car {

namespace ui = platform::ui;

TorvaneHost::TorvaneHost(AppModel::Options options) {
  if (options.server.importStaging.empty()) options.server.importStaging = importStaging();
  app_ = std::make_unique<AppModel>(std::move(options));
  appToken_ = app_->observe([this] { updateIdleTimer(); });
}

TorvaneHost::~TorvaneHost() {
  app_->unobserve(appToken_);
  // Nothing of this host keeps the screen on once it is gone.
  if (idleTimerDisabled_) ui::IdleTimer::shared().setDisabled(false);
}

std::filesystem::path TorvaneHost::importStaging() {
  // In the app's own cache folder, never a name another user could take first; the web front
  // receives uploads in it too, so that an upload moves in, never copied.
  return platform::appFolder(platform::AppFolder::cache) / "imports";
}

void TorvaneHost::launch() {
  if (launched_) return;
  launched_ = true;
  // Copies staged for an import by a run that ended before the import did.
  torvane::ui::ModelsScreen::sweepStaged(importStaging());
  app_->launch();
}

void TorvaneHost::scenePhaseChanged(ui::ScenePhase phase) {
  app_->setSceneActive(phase == ui::ScenePhase::active);
  // On this machine nothing suspends a hidden window: the server keeps serving, so there is
  // nothing to warn of when the window goes to the background.
  if (phase == ui::ScenePhase::active) {
    app_->server().becameActive();
    app_->device().refresh();
    app_->network().refresh();
    app_->localNetwork().check();
    app_->retryCatalogIfEmpty();
  }
  phase_ = phase;
  updateIdleTimer();
}

void TorvaneHost::updateIdleTimer() {
  const bool disabled = app_->settings().keepScreenOn() && app_->server().runState().isServing() &&
                        phase_ == ui::ScenePhase::active;
  if (disabled == idleTimerDisabled_) return;
  idleTimerDisabled_ = disabled;
  ui::IdleTimer::shared().setDisabled(disabled);
}

void TorvaneHost::terminate() { app_->server().shutdown(); }

bool TorvaneHost::waitForServer(std::chrono::milliseconds limit) { return app_->server().joinStopped(limit); }

bool TorvaneHost::runtimeCallsRunning() { return torvane::server::JobStop::leftRunning() > 0; }

std::optional<std::string> TorvaneHost::frameField() const {
  if (!launched_) return std::nullopt;
  return frameFieldOf(app_->status());
}

std::optional<std::string> frameFieldOf(const torvane::ui::StatusState& status) {
  const auto stats = status.servedStats();
  if (!stats || !std::isfinite(stats->fps)) return std::nullopt;
  return fmt::format(R"("torvane":{{"active":true,"fps":{:.1f},"slow":{}}})", stats->fps, stats->slow);
}

ui::View torvaneStatusRow(const torvane::ui::StatusState& status) {
  std::vector<ui::View> lines{ui::Text("Torvane · " + status.headline()).font(ui::Font::body).weight(ui::Weight::medium)};
  if (const auto served = status.servedStats()) {
    lines.push_back(ui::Text(fmt::format("{:.1f} fps · {} slow", served->fps, served->slow))
                        .font(ui::Font::footnote)
                        .foregroundStyle(ui::Paint::secondary));
  } else if (status.modelName) {
    lines.push_back(ui::Text(*status.modelName).font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary));
  }
  return ui::HStack(ui::Align::center, 10,
                    {ui::Image(status.summary().symbol), ui::VStack(ui::Align::leading, 1, std::move(lines)), ui::Spacer(0)});
}

ui::View TorvaneHost::statusRow() { return torvaneStatusRow(app_->status()); }

ui::View TorvaneHost::screen() {
  // The model server's Status screen, with the close button over its top leading corner (the
  // trailing one holds the logs link).
  AppModel& app = *app_;
  return ui::EnvironmentReader([&app](const ui::Environment& environment) {
    auto dismiss = environment.dismiss;
    auto close = ui::Button(ui::Image("xmark").font(ui::Font::headline).padding(10).background(ui::Paint::ultraThinMaterial, ui::Circle()),
                            [dismiss] {
                              if (dismiss) dismiss();
                            })
                     .accessibilityLabel("Close Torvane")
                     // The page keeps a pushed screen's Back clear of it.
                     .accessibilityIdentifier("torvane.close")
                     .padding(ui::Edge::leading, 16)
                     .padding(ui::Edge::top, 4)
                     // Above the tabs' navigation bars, which the browser stacks over what follows them.
                     .zIndex(10);
    return ui::ZStack(ui::Align::topLeading, {ui::make<RootView>(app), close});
  });
}

}  // namespace larkspire::car
