#pragma once
// The phone's media player (AVPlayer) for one local file: play, pause and whether it plays.
// A `ui::VideoPlayer(player)` view shows it; the outline reads "[video FILE playing]" or
// "[video FILE paused]". In the browser the web front plays and pauses the page's <video> to
// follow the player, and what the person does with the video's own controls (play, pause, the
// end of the clip) comes back to the player.
//
// Main loop only. The file must stay while a player uses it: `inUse(file)` tells file caches.
#include "platform/Observable.h"

#include <memory>
#include <string>

namespace platform {

class MediaPlayer : public Observable {
 public:
  static std::shared_ptr<MediaPlayer> make(std::string file);
  ~MediaPlayer() override;

  const std::string& file() const { return file_; }
  bool isPlaying() const { return playing_; }
  void play() { set(playing_, true); }
  void pause() { set(playing_, false); }

  // Whether a player that still exists was made for `file`.
  static bool inUse(const std::string& file);

  explicit MediaPlayer(std::string file);

 private:
  std::string file_;
  bool playing_ = false;
};

}  // namespace platform
