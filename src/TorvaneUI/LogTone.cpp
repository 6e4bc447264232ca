/*
 * Picks a log line's colour by searching its text for a level word, and builds the scrolling list
 * that colours each line that way.
 */
#include "TorvaneUI/LogTone.h"

namespace torvane::ui {

using namespace platform::ui;

Color LogTone::color(std::string_view line) {
  if (line.find(" ERROR ") != std::string_view::npos) return Color::red;
  // No space is needed after the word, so " WARNING:" matches too, while " ERROR:" does not match
  // above.
  if (line.find(" WARNING") != std::string_view::npos) return Color::orange;
  return Color::primary;
}

LogLines::operator View() const {
  std::vector<View> rows;
  rows.reserve(lines.size());
  for (const std::string& line : lines)
    rows.push_back(Text(line).font(Font::caption.designed(Design::monospaced)).foregroundStyle(LogTone::color(line)).textSelection());
  if (rows.empty()) rows.push_back(Text("No log lines yet.").foregroundStyle(Paint::secondary));
  Frame full;
  full.maxWidth = infinity;
  full.alignment = Align::leading;
  return ScrollView({VStack(Align::leading, 2, std::move(rows)).frame(full).padding(16)}).navigationTitle("Logs");
}

}  // namespace torvane::ui
