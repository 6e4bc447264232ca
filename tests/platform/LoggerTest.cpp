/*
 * Checks how log messages come out, both collected by a LogCapture and written to stderr. Control
 * characters are escaped, so an entry stays on one line. The minimum level is set through a static
 * call, not per Logger, so a test that changes it affects other loggers too, unless a LogCapture
 * scope puts it back.
 */
#include "platform/Logger.h"

#include <gtest/gtest.h>

namespace {

using platform::LogCapture;
using platform::Logger;
using platform::LogLevel;

TEST(Logger, EscapesControlCharactersSoEachEntryIsOneLine) {
  // The explicit length 8 keeps the nul inside the string; without it the text would end at "nul".
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"two\nlines", "two\\nlines"},
      {"cr\rtab\t", "cr\\x0dtab\\x09"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
      {"del\x7f", "del\\x7f"},
      {"utf8 \xc3\xa9", "utf8 \xc3\xa9"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(platform::escapeForLog(text), escaped);
}

TEST(Logger, CaptureSeesEveryLevelWithItsTags) {
  LogCapture capture;
  Logger log("io.tarnwick.test", "unit");
  log.debug("d {}", 1);
  log.info("line\ninjected");
  log.error("e");
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].level, LogLevel::debug);
  EXPECT_EQ(entries[0].message, "d 1");
  EXPECT_EQ(entries[1].message, "line\\ninjected");
  EXPECT_EQ(entries[2].subsystem, "io.tarnwick.test");
  EXPECT_EQ(entries[2].category, "unit");
  EXPECT_EQ(capture.text(), "d 1\nline\\ninjected\ne");
}

TEST(Logger, MinimumLevelFiltersAndCaptureRestoresIt) {
  Logger log("s", "c");
  {
    LogCapture capture;
    Logger::setMinimumLevel(LogLevel::warning);
    log.info("hidden");
    log.warning("shown");
    EXPECT_EQ(capture.text(), "shown");
  }
  // The capture put back the level it found.
  LogCapture capture;
  // Had warning stayed the minimum, this entry would be dropped.
  log.debug("seen");
  EXPECT_EQ(capture.text(), "seen");
}

TEST(Logger, StderrLineFormat) {
  testing::internal::CaptureStderr();
  Logger::setMinimumLevel(LogLevel::info);
  Logger("io.tarnwick.test", "net").warning("lost \"peer\"\n");
  Logger("io.tarnwick.test", "net").debug("not shown");
  // The first newline is the message's own, escaped to two characters; the last one ends the
  // entry.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING io.tarnwick.test/net: lost \"peer\"\\n\n");
}

}  // namespace
