/*
 * Builds the sentences for failed downloads and recognises them later by how they open. The
 * builders and the tests share the same opening texts, so a change of wording reaches both.
 */
#include "TorvaneKit/DownloadFailure.h"

#include "platform/SaveFailure.h"

namespace torvane::downloadFailure {

namespace {

const std::string& noRoomSentence() {
  static const std::string sentence = [] {
    std::string text = platform::noRoomToSave("the model");
    // Without the stop, the text opens both the short sentence and the one with figures, so one
    // prefix test finds either.
    text.pop_back();  // its full stop
    return text;
  }();
  return sentence;
}

constexpr const char* tooLargeOpening = "This model is larger than the ";

}  // namespace

std::string amount(std::int64_t bytes, bool roundUp) {
  if (bytes < 0) bytes = 0;
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  unsigned __int128 unit = 1000;
  std::size_t index = 0;
  while (index + 1 < std::size(units) && static_cast<unsigned __int128>(bytes) >= unit * 1000) {
    unit *= 1000;
    ++index;
  }
  // Times ten, the largest sizes pass 64 bits: 9.2e18 becomes 9.2e19.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * 10;
  // Whole tenths of the unit: 2,140,000 bytes give 21 rounded down, "2.1 MB", and 22 rounded up,
  // "2.2 MB".
  const auto tenths = static_cast<std::uint64_t>(roundUp ? (scaled + unit - 1) / unit : scaled / unit);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " " + units[index];
}

std::string tooLarge(std::int64_t limit) {
  return tooLargeOpening + amount(limit, false) + " the server takes for a model.";
}

std::string noRoom(std::optional<std::int64_t> needed, std::optional<std::int64_t> free, std::int64_t spare) {
  if (!needed || !free) return noRoomSentence() + ".";
  // The need is rounded up and the free space down, so a narrow shortage still shows as one.
  std::string text = noRoomSentence() + ": it needs " + amount(*needed, true) + " free";
  if (spare > 0) text += " (" + amount(spare, false) + " of it kept spare for the system)";
  return text + ", and " + amount(*free, false) + " are free.";
}

bool forWantOfRoom(const std::string& detail) { return detail.starts_with(noRoomSentence()); }

bool retryCannotMend(const std::string& detail) { return forWantOfRoom(detail) || detail.starts_with(tooLargeOpening); }

}  // namespace torvane::downloadFailure
