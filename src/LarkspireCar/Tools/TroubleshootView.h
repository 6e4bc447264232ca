#pragma once
// The Troubleshoot screen: the car as the device reports it, the device's state, the label and
// value sections the device sends and its note. Polls "troubleshoot" every 10 s while shown and
// on pull to refresh. Read-only.
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "platform/ui/Screen.h"

#include <memory>
#include <vector>

namespace larkspire::car {

namespace ui = platform::ui;

class TroubleshootView : public ui::Screen {
 public:
  ui::View body() override;

  // The sections of a reply, in order (an empty list for a reply with none of them).
  static std::vector<ui::View> sections(const JSONValue& reply);

  const std::shared_ptr<ToolsDocument> doc = ToolsDocument::make("troubleshoot");
};

}  // namespace larkspire::car
