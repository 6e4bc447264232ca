#pragma once
// The sentences a person reads of a model download that failed, in the screens' units (decimal,
// 1 MB = 1,000,000 bytes, as ByteCount shows sizes), and which of them no retry mends while
// things stay as they are.
#include <cstdint>
#include <optional>
#include <string>

namespace torvane::downloadFailure {

// "950 bytes", "2.1 MB", "5.4 GB": at most one decimal, rounded up or down so that the
// comparison a figure is part of stays true.
std::string amount(std::int64_t bytes, bool roundUp);
// A model over the largest the server takes (`limit` bytes).
std::string tooLarge(std::int64_t limit);
// No room for the model: the room it needs (`needed` bytes, of which `spare` are kept free
// besides the model) and what is free, when they are known.
std::string noRoom(std::optional<std::int64_t> needed = std::nullopt, std::optional<std::int64_t> free = std::nullopt,
                   std::int64_t spare = 0);
// Whether the reason is noRoom's: its figures go stale once the free space changes.
bool forWantOfRoom(const std::string& detail);
// Whether the reason is one of the two above: trying again gets the same until the disk has
// more room (the row then loses the failure) or the model is another.
bool retryCannotMend(const std::string& detail);

}  // namespace torvane::downloadFailure
