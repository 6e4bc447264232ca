/*
 * Builds the shared card and tile views and answers questions about USB speeds from one fixed
 * table. Both card types assemble their rows, then pass them through the same helper for padding,
 * width and background, so they keep one look. The grid only arranges views it is given. The USB
 * lookups filter the table by exact device name and differ in what they return for a name it
 * lacks.
 */
#include "TorvaneUI/Cards.h"

#include <cctype>

namespace torvane::ui {

using namespace platform::ui;

Color groupedBackground() { return Color::adaptive("groupedBackground", 0xF2F2F7, 0x000000); }
Color cardBackground() { return Color::adaptive("cardBackground", 0xFFFFFF, 0x1C1C1E); }

namespace {
// The order of the modifiers matters: padding comes first and the full-width frame next, so the
// background painted last covers both, and the card fills its column however narrow its content
// is.
View onCard(View content, double padding) {
  Frame full;
  full.maxWidth = infinity;
  full.alignment = Align::topLeading;
  return content.padding(padding).frame(full).background(cardBackground(), RoundedRectangle(cardCornerRadius));
}
}  // namespace

SummaryCard::operator View() const {
  std::vector<View> header{Label(title, systemImage).font(Font::subheadline).weight(Weight::semibold).foregroundStyle(tint),
                           Spacer()};
  if (trailing) header.push_back(Text(*trailing).font(Font::subheadline).foregroundStyle(Paint::secondary));
  return onCard(VStack(Align::leading, 14, {HStack(Align::firstTextBaseline, std::nullopt, std::move(header)), content}),
                16);
}

MetricTile::operator View() const {
  std::vector<View> figure{Text(value)
                               .font(Font::title.designed(Design::rounded))
                               .weight(Weight::semibold)
                               .contentTransition("numericText")};
  if (unit)
    figure.push_back(Text(*unit)
                         .font(Font::subheadline.designed(Design::rounded))
                         .weight(Weight::semibold)
                         .foregroundStyle(Paint::secondary));
  std::vector<View> items{
      Label(title, systemImage).font(Font::subheadline).weight(Weight::semibold).foregroundStyle(tint).lineLimit(1),
      HStack(Align::firstTextBaseline, 3, std::move(figure)).lineLimit(1).minimumScaleFactor(0.6)};
  // The note line is always laid out, so tiles with and without a note are as tall.
  items.push_back(
      Text(note.value_or(" ")).font(Font::footnote).foregroundStyle(noteTone ? Paint(*noteTone) : Paint::secondary).lineLimit(1));
  // Combining makes the title, value, unit and note one accessibility element instead of separate
  // pieces.
  return onCard(VStack(Align::leading, 6, std::move(items)), 14).accessibilityElement("combine");
}

View MetricGrid(std::vector<std::vector<View>> rows) {
  std::vector<View> gridRows;
  for (auto& cells : rows) gridRows.push_back(GridRow(std::move(cells)));
  // Tiles of one row start at the same height, whatever notes they carry.
  return Grid(Align::topLeading, 12, 12, std::move(gridRows));
}

// Built once, on the first call, and then shared by reference. The row texts are views of string
// literals, so copied rows stay valid.
const std::vector<USBSpeedGuide::Row>& USBSpeedGuide::rows() {
  static const std::vector<Row> all{{"iPhone", "iPhone 15 Pro and Later", "USB 3"},
                                    {"iPhone", "Other iPhones", "USB 2"},
                                    {"iPad", "iPad Pro, Air and mini", "USB 3"},
                                    {"iPad", "Other iPads", "USB 2"},
                                    // A computer's ports say their speed by their mark.
                                    {"computer", "Ports marked SS or SS10", "USB 3"},
                                    {"computer", "Other ports", "USB 2"}};
  return all;
}

std::vector<USBSpeedGuide::Row> USBSpeedGuide::rowsFor(std::string_view device) {
  std::vector<Row> own;
  for (const Row& row : rows())
    if (row.device == device) own.push_back(row);
  // The comparison is case-sensitive, so "iphone" matches nothing and gets the whole table.
  return own.empty() ? rows() : own;
}

std::string USBSpeedGuide::summary(std::string_view device) {
  std::string text;
  for (const Row& row : rows()) {
    if (row.device != device) continue;
    std::string models(row.models);
    if (!text.empty()) {
      for (char& c : models) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      text += "; ";
    }
    text += models + " are " + std::string(row.speed);
  }
  // Unlike rowsFor, an unlisted device gets no fallback here; the check keeps its result empty
  // rather than a lone full stop.
  return text.empty() ? text : text + ".";
}

}  // namespace torvane::ui
