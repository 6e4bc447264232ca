#pragma once
// The model server's log as a scrolling list, oldest line at the top: it follows the end while
// the person stays within 40 points of it, shares the whole log as one text and clears it. The
// rows are a lazy stack, each known by its line's sequence number in the buffer, so only the
// rows near the visible ones are built and a trim of the oldest lines moves no row. The lines
// shown are taken from the buffer at most every `refreshInterval`, so a busy log costs at most
// a few renders a second however fast it grows. Pushed from the Status screen and the Settings
// screen, inside their navigation stacks.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneKit/LogBuffer.h"
#include "platform/Clock.h"
#include "platform/Task.h"
#include "platform/ui/Screen.h"

namespace torvane::ui {

class LogsScreen : public platform::ui::Screen {
 public:
  static constexpr const char* bottomAnchor = "logs.bottom";
  // How far above the end of the content the bottom of the visible area may be while following.
  static constexpr double followSlack = 40;
  static constexpr std::chrono::milliseconds refreshInterval{250};
  // The height a row not built stands for: two lines of the caption's monospaced text, as a
  // typical server line wraps once at phone width.
  static constexpr double rowHeight = 32;

  explicit LogsScreen(LogBuffer& logs);
  ~LogsScreen() override;

  // Whether the bottom of the visible area is within `followSlack` of the content's end.
  static bool atEnd(const platform::ui::ScrollGeometry& geometry);
  // The lines joined with "\n", none after the last.
  static std::string sharedText(const std::vector<std::string>& lines);

  bool follow() const { return follow_; }
  const std::vector<std::string>& shown() const { return *shown_; }

  platform::ui::View body() override;

 private:
  // Takes the buffer's lines when they changed and the last take is old enough; otherwise
  // makes sure a later render takes them.
  void refresh();
  void scrolled(const platform::ui::ScrollGeometry& geometry);

  LogBuffer& logs_;
  // The lines of the last take (shared with the rows the host builds from them), the first
  // one's sequence number, and them joined for sharing.
  std::shared_ptr<const std::vector<std::string>> shown_ = std::make_shared<const std::vector<std::string>>();
  std::int64_t shownFirst_ = 0;
  std::string sharedText_;
  std::int64_t shownRevision_ = -1;
  // The take the list last moved to the end for (the one shown first needs no move of its own).
  std::optional<std::int64_t> followedRevision_;
  std::chrono::steady_clock::time_point takenAt_{};
  platform::ui::ScrollProxy proxy_;
  bool follow_ = true;
  std::optional<bool> atEnd_;
  // Changed when a held-back take is due, so the host renders again.
  platform::Observable due_;
  platform::Task wake_;
};

}  // namespace torvane::ui
