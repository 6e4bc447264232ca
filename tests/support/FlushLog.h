#pragma once
// Every fsync the process makes, recorded by the fsync that FlushLog.cpp puts in place of the C
// library's, for the test binaries that add that file to their sources: what a durability test
// checks was flushed, and when.
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support::flushes {

struct Flush {
  std::filesystem::path path;      // what the descriptor names
  bool folder = false;             // a folder's entries were flushed
  std::vector<std::string> names;  // a folder's entries at that moment
};

// The flushes since the last call (or the start), and a fresh log.
std::vector<Flush> take();

// Whether `log` flushed `file`'s bytes, and later its folder while the folder held the file.
bool flushedInPlace(const std::vector<Flush>& log, const std::filesystem::path& file);

}  // namespace testing_support::flushes
