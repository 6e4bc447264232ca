// The sentences of a failed download: figures in the screens' decimal units, rounded the way
// that keeps each comparison true, and which reasons no retry mends.
#include <gtest/gtest.h>

#include "TorvaneKit/DownloadFailure.h"

namespace torvane {
namespace {

TEST(DownloadFailure, AmountsInDecimalUnitsRoundedTowardTheTruth) {
  struct Case {
    std::int64_t bytes;
    const char* down;
    const char* up;
  };
  for (const Case& c : {Case{0, "0 bytes", "0 bytes"}, Case{1, "1 byte", "1 byte"}, Case{999, "999 bytes", "999 bytes"},
                        Case{1000, "1 KB", "1 KB"}, Case{2'100'000, "2.1 MB", "2.1 MB"},
                        Case{2'100'001, "2.1 MB", "2.2 MB"}, Case{67'108'864, "67.1 MB", "67.2 MB"},
                        Case{std::int64_t{2} << 30, "2.1 GB", "2.2 GB"}, Case{-5, "0 bytes", "0 bytes"},
                        Case{INT64_MAX, "9.2 EB", "9.3 EB"}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(downloadFailure::amount(c.bytes, false), c.down);
    EXPECT_EQ(downloadFailure::amount(c.bytes, true), c.up);
  }
}

TEST(DownloadFailure, NoRoomTellsWhatTheModelNeedsAndWhatIsFree) {
  // A 2.1 MB model and the 64 MiB kept spare, on a disk with 12.3 MB free.
  const std::string text = downloadFailure::noRoom(2'100'000 + 67'108'864, 12'345'678, 67'108'864);
  EXPECT_EQ(text, "There is no room left on this computer's disk to save the model: it needs 69.3 MB free "
                  "(67.1 MB of it kept spare for the system), and 12.3 MB are free.");
  EXPECT_EQ(downloadFailure::noRoom(), "There is no room left on this computer's disk to save the model.");
  EXPECT_TRUE(downloadFailure::forWantOfRoom(text));
  EXPECT_TRUE(downloadFailure::retryCannotMend(downloadFailure::noRoom()));
  EXPECT_TRUE(downloadFailure::retryCannotMend(downloadFailure::tooLarge(std::int64_t{2} << 30)));
  EXPECT_FALSE(downloadFailure::forWantOfRoom(downloadFailure::tooLarge(std::int64_t{2} << 30)));
  EXPECT_FALSE(downloadFailure::retryCannotMend("Couldn't get the model from the model stores. Check the connection, then try again."));
}

}  // namespace
}  // namespace torvane
