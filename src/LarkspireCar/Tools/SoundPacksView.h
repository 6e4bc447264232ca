#pragma once
// The sound packs screen: the device's alert-sound packs with the installed ones marked, a
// download of one pack at a time while parked, the device's one download job with its progress
// and a cancel, and a link to the Sounds settings page. Polls every second while a job runs,
// else every 10 s, only while shown.
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "platform/Clock.h"
#include "platform/ui/Screen.h"

#include <memory>

#include <optional>
#include <string>
#include <string_view>

namespace larkspire::car {

namespace ui = platform::ui;

class SoundPacksView : public ui::Screen {
 public:
  ui::View body() override;

  // Whether a job state counts as running (exact and case-sensitive).
  static bool running(std::string_view state);
  // The value a cancel sends for a job id: a whole number in the 64-bit range as an integer,
  // another finite number as itself, anything else that is not a number as its text ("" for an
  // array or object). None (send nothing) for a missing or null id and for a number that is not
  // finite or a whole number out of that range.
  static std::optional<JSONValue> cancelValue(const std::optional<JSONValue>& id);

  const std::shared_ptr<ToolsDocument> doc = ToolsDocument::make("sounds");

 private:
  std::optional<JSONValue> job() const;
  bool jobRunning() const;
  platform::Duration pollInterval() const;
  ui::View jobSection(const JSONValue& job, const JSONValue::Array& packs);
  ui::View packRow(const JSONValue& pack, bool parked, std::size_t index);
  // Each sends its request to `device` (the zavod in use at the tap) and reads the document from
  // it again.
  platform::Async<void> download(std::string pack, ToolsDevice device);
  platform::Async<void> cancel(std::optional<JSONValue> id, ToolsDevice device);

  ui::State<bool> busy_ = false;
  ui::State<std::optional<std::string>> toast_;
  ui::State<std::optional<std::string>> error_;
};

}  // namespace larkspire::car
