#pragma once
// The software screen: what the device runs and whether it is parked, what its updater is doing,
// the four updater actions (the two that restart the device ask first), the automatic update
// schedule and the recent commits. It polls every second while the store is busy, else every
// 5 s, only while shown.
#include "LarkspireCar/Tools/SoftwareStore.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "platform/ui/Screen.h"

#include <optional>
#include <string>

namespace larkspire::car {

class SoftwareView : public ui::Screen {
 public:
  ui::View body() override;

  // A five-field cron text in words: "Daily at 03:00 UTC" for a daily time, else the text as
  // given with the zone in parentheses; "–" without one. Numbers are read without throwing.
  static std::string describeCron(const std::optional<std::string>& cron, const std::optional<std::string>& timezone);

  SoftwareStore store;

 private:
  ui::View hero(const JSONValue& status);
  ui::View stateSection();
  ui::View actionsSection();
  ui::View automaticSection();
  std::optional<ui::View> commitsSection();
  void ask(ToolsConfirm request);

  ui::State<std::optional<ToolsConfirm>> confirm_;
  ui::State<bool> showAllCommits_ = false;
};

}  // namespace larkspire::car
