#pragma once
// The preview clip of one recorded segment: fetched from the device's recordings media endpoint
// into a clip cache in the user's cache folder ("larkspire/clips", mode 0700, never one another
// user owns or can write), made playable here when it needs to be, and held by a media player.
//
// The device may answer 202 while it prepares the clip: up to 15 requests, 2 s apart. Only a
// complete 200 with a non-empty body becomes a clip: it streams into a scratch file (at most
// 256 MiB) that is moved in once whole; an error body is read for its text up to 64 KiB.
// The cache keeps the newest clip and every clip a player still uses.
//
// Chromium plays H.264, VP8, VP9 and AV1 in MP4 or WebM. A clip in another container (such as
// MPEG-TS) or with another codec (such as HEVC) gets a playable copy beside it, made by
// ffmpeg: a remux when the codec plays, else a transcode to H.264.
//
// Main loop only.
#include "LarkspireKit/ZavodConnection.h"

#include "platform/Async.h"
#include "platform/MediaPlayer.h"
#include "platform/Observable.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace larkspire::car {

class SegmentVideo : public platform::Observable {
 public:
  struct Idle {};
  struct Loading {
    std::uint64_t received = 0;             // the clip's bytes in so far
    std::optional<std::uint64_t> expected;  // its size, when the device says
  };
  struct Ready {
    std::shared_ptr<platform::MediaPlayer> player;
  };
  struct Failed {
    std::string message;
  };
  using State = std::variant<Idle, Loading, Ready, Failed>;

  static constexpr int attempts = 15;
  static constexpr std::uint64_t maxClipBytes = 256ull << 20;
  static constexpr std::size_t maxErrorBytes = 64u << 10;

  explicit SegmentVideo(ZavodConnection& connection);

  const State& state() const { return state_; }
  // Fetches the segment's clip (from the cache when it is there) and plays it; the outcome is
  // only in `state`. A cancelled load goes back to idle.
  platform::Async<void> load(std::string segmentName);
  // Pauses the player when one is ready.
  void stop();

  // --- The clip cache (also for tests) ---

  // The cache folder; "larkspire/clips" in the user's cache folder unless set.
  static std::filesystem::path folder();
  static void setFolder(std::optional<std::filesystem::path> folder);
  // The clip's file name: "s-" and the name with every byte but letters, digits, "-" and "_"
  // written as %XX, then ".mp4"; a name holding NUL or escaping to more than 200 bytes is
  // "h-" and its SHA-256 instead. Distinct names never share a file.
  static std::string cacheName(std::string_view segmentName);
  // The request path's last part: each "/"-separated segment of the name with only what a path
  // segment may not hold percent-encoded (sub-delimiters, ":" and "@" stay, so the device reads
  // the segment's own name), and "." and ".." segments written as "%2E" and "%2E%2E" so nothing
  // can resolve them away.
  static std::string mediaPath(std::string_view segmentName);

  // What the browser can play of `clip`: the clip itself, or a playable copy beside it made by
  // `ffmpeg` (found on PATH unless given). Blocking; throws std::runtime_error with the reason.
  static std::filesystem::path playable(const std::filesystem::path& clip, const std::string& ffmpeg = "ffmpeg");

 private:
  platform::Async<std::filesystem::path> fetch(std::string segmentName);
  void setState(State state);

  ZavodConnection& connection_;
  State state_ = Idle{};
};

}  // namespace larkspire::car
