/*
 * Turns the optional model name and moment counts of a drive into chips and lays them out by the
 * room available. chips() decides what is present and view() only arranges the result.
 */
#include "LarkspireCar/Home/DriveAttention.h"

#include "LarkspireCar/Design/HomeStyle.h"

namespace larkspire::car {

namespace {

// A count chip: warning-coloured when the count is above 0.
ui::View countChip(std::int64_t count, const char* what, const char* symbol) {
  return ui::Label(std::to_string(count) + " " + what, symbol)
      .foregroundStyle(count > 0 ? HomeStyle::warning() : ui::Color::secondary);
}

}  // namespace

std::vector<ui::View> DriveAttention::chips() const {
  std::vector<ui::View> out;
  if (drive.model) out.push_back(ui::Label(ui::Text(*drive.model).lineLimit(1), ui::Image("cpu")));
  // A reported 0 still makes a chip, "0 distracted" in the secondary colour; only an absent count
  // makes none.
  if (drive.distractedMoments) out.push_back(countChip(*drive.distractedMoments, "distracted", "eye"));
  if (drive.unresponsiveMoments)
    out.push_back(countChip(*drive.unresponsiveMoments, "unresponsive", "exclamationmark.triangle"));
  return out;
}

ui::View DriveAttention::view() const {
  std::vector<ui::View> group = chips();
  // Without this check, a drive with no chips would yield an empty stack instead of no view.
  if (group.empty()) return ui::Empty();
  // One row when it fits the width, else a column.
  return ui::ViewThatFits("horizontal", {ui::HStack(ui::Align::center, 12, group), ui::VStack(ui::Align::leading, 6, group)})
      .font(ui::Font::caption)
      .foregroundStyle(ui::Paint::secondary);
}

}  // namespace larkspire::car
