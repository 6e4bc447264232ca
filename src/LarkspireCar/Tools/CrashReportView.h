#pragma once
// The device's crash reports: the list (time, size, and how many and how much storage under
// it), polled every 30 s while shown, and one report's text, fetched each time its screen shows
// and on "Try again". The device decides how much of a report it sends and says when it cut it.
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "platform/ui/Screen.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::car {

namespace ui = platform::ui;

class CrashReportsView : public ui::Screen {
 public:
  ui::View body() override;

  // The title a report is shown under: the last of its "_"-separated pieces when it has three or
  // more, else the name as it is.
  static std::string title(std::string_view name);
  // The footer under the list: "5 reports · 1.2 MB"; none without entries or a storage figure.
  static std::optional<std::string> footer(const JSONValue& reply);

  const std::shared_ptr<ToolsDocument> doc = ToolsDocument::make("crash-reports");
};

class CrashReportView : public ui::Screen {
 public:
  static constexpr std::string_view truncatedNotice = "Preview truncated. The full report is on the zavod.";

  CrashReportView(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
  ui::View body() override;

  // Fetches the report; a failure keeps the text held and sets the error.
  platform::Async<void> load();

 private:
  const std::string id_;
  const std::string name_;
  ui::State<std::optional<std::string>> text_;
  ui::State<bool> truncated_ = false;
  ui::State<std::optional<std::string>> error_;
};

}  // namespace larkspire::car
