#pragma once
// The Drive State screen: the mode the device was asked for and the state in force, and the
// three modes (automatic, forced offroad, forced onroad). Every switch is confirmed first and
// carries the status's revision as read when the row was tapped. Polls every 2 s while shown;
// unlike the other diagnostics screens it shows a failed load or action in an error section.
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "platform/ui/Screen.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {

class DriveStateView : public ui::Screen {
 public:
  struct Mode {
    std::string id;  // the value on the wire
    std::string title;
    std::string detail;
  };
  static const std::vector<Mode>& modes();

  ui::View body() override;

  static ui::View hero(const std::string& mode, const std::string& effective);
  // Opens the confirmation for switching to `mode` on the zavod in use; sends nothing.
  void ask(const std::string& mode, const std::string& title, std::optional<std::string> revision);
  // Sends the switch to `device`, then reloads the status from it.
  platform::Async<void> set(std::string mode, std::optional<std::string> revision,
                            ToolsDevice device = ToolsDevice::current());

  const std::shared_ptr<ToolsDocument> doc = ToolsDocument::make("drive-state/status");

 private:
  ui::State<std::optional<ToolsConfirm>> confirm_;
  ui::State<bool> saving_ = false;
  ui::State<std::optional<std::string>> toast_;
};

}  // namespace larkspire::car
