#pragma once
// Sources of fixes for the location manager: a recorded track replayed on Clock::current()
// (tests, demos, replay files) and a GPS daemon (gpsd) read over its JSON protocol. Fixes come
// only from the source: nothing is interpolated or made up.
#include "platform/Clock.h"
#include "platform/location/LocationManager.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::location {

// One source shared by several location managers. Each tap() is a source of its own; the
// shared source runs while at least one tap is started, and each fix goes to every started tap.
// A tap that stops never stops or restarts the source for the others, so a replayed track
// keeps its place while another manager still listens.
class SharedSource {
 public:
  explicit SharedSource(std::shared_ptr<LocationSource> source);
  ~SharedSource();
  SharedSource(const SharedSource&) = delete;
  SharedSource& operator=(const SharedSource&) = delete;

  // A new tap; null when there is no source (no location service on this machine).
  std::shared_ptr<LocationSource> tap();
  bool isRunning() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Fixes at given offsets from start(). Each fix is delivered stamped with the time of its
// delivery, so a track recorded long ago replays as fresh fixes. Once the track has run out,
// nothing more is delivered.
class RecordedTrack final : public LocationSource {
 public:
  struct Point {
    Duration at;  // from start()
    Location fix;
  };

  explicit RecordedTrack(std::vector<Point> points) : points_(std::move(points)) {}

  void start(std::function<void(Location)> deliver) override;
  void stop() override;

  const std::vector<Point>& points() const { return points_; }

 private:
  void scheduleNext();

  std::vector<Point> points_;
  std::function<void(Location)> deliver_;
  std::size_t next_ = 0;
  TimerHandle timer_;
};

// One gpsd report line: a fix when it is a "TPV" report with a 2D or 3D fix and finite
// coordinates. Accuracies come from "eph" (else the larger of "epx" and "epy"), "epv", "eps"
// and "epd"; speed from "speed", course from "track", altitude from "altHAE" (else "altMSL",
// else "alt"), the timestamp from "time" (ISO-8601, UTC; the time of reading when there is
// none). A missing value stays invalid. A report stamped at a time the clock's nanosecond count
// cannot hold (before 1677-09-21 or after 2262-04-11) gives no fix.
std::optional<Location> gpsdFix(std::string_view line);

// The fixes of gpsd report lines (as `gpspipe -w` writes them), keeping the spacing of their
// "time" fields (one second after the previous fix where a fix has none, or its time goes
// backwards). A fix whose time lies further from the first's than the clock's nanosecond count
// can hold (about 292 years) is dropped.
std::vector<RecordedTrack::Point> readReplay(std::istream& in);

// A replay file of such lines. Throws std::runtime_error when the file cannot be read or holds
// no fix.
std::shared_ptr<RecordedTrack> loadReplay(const std::filesystem::path& file);

// A running GPS daemon at host:port (its default port is 2947). Connects when started, asks
// for JSON reports and delivers each fix; after a failure it connects again 5 s later.
class GpsdSource final : public LocationSource {
 public:
  static constexpr std::uint16_t defaultPort = 2947;

  // Where a GPS daemon is, as a person writes it: "HOST" (on defaultPort) or "HOST:PORT", an IPv6
  // address in brackets when a port follows it ("[::1]:2947"; "::1" alone is the address). PORT
  // is digits from 1 to 65535. None for anything else: an empty text, no host (":2947"), a host
  // that begins with "-" (an option given in its place), port 0, a port that is no number.
  struct Address {
    std::string host;
    std::uint16_t port = defaultPort;
    bool operator==(const Address&) const = default;
  };
  static std::optional<Address> address(std::string_view text);

  GpsdSource(std::string host, std::uint16_t port);
  ~GpsdSource() override;

  void start(std::function<void(Location)> deliver) override;
  void stop() override;

  struct Session;

 private:
  std::string host_;
  std::uint16_t port_;
  std::shared_ptr<Session> session_;
};

}  // namespace platform::location
