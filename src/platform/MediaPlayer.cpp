/*
 * Keeps a count, per file name, of the MediaPlayer objects alive: the constructor raises it, the
 * destructor lowers it, and inUse looks the name up.
 */
#include "platform/MediaPlayer.h"

#include <map>

namespace platform {

namespace {

// Players per file, counted (main loop only).
std::map<std::string, int>& players() {
  static std::map<std::string, int> counts;
  return counts;
}

}  // namespace

MediaPlayer::MediaPlayer(std::string file) : file_(std::move(file)) { ++players()[file_]; }

MediaPlayer::~MediaPlayer() {
  auto it = players().find(file_);
  // The entry goes with the last player, because inUse tests for its presence, not its count.
  if (it != players().end() && --it->second <= 0) players().erase(it);
}

std::shared_ptr<MediaPlayer> MediaPlayer::make(std::string file) { return std::make_shared<MediaPlayer>(std::move(file)); }

bool MediaPlayer::inUse(const std::string& file) { return players().contains(file); }

}  // namespace platform
