/*
 * Supplies location fixes in three ways: by sharing one source among several listeners, by
 * replaying recorded points on a timer, and by reading a running gpsd over TCP. Replay files and
 * the live client both parse their lines with tpvReport(), which decides what counts as a fix; the
 * live path then stamps an absolute time, while a replay keeps only offsets from the first time it
 * read. The live client keeps its sockets in a Session that pending operations hold alive, so
 * stopping marks and closes the session without waiting for them.
 */
#include "platform/location/LocationSources.h"

#include "platform/Checked.h"
#include "platform/DialGuard.h"
#include "platform/Json.h"
#include "platform/Logger.h"
#include "platform/MainLoop.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <date/date.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <map>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace platform::location {

namespace asio = boost::asio;

// --- Shared source ---

struct SharedSource::State {
  std::shared_ptr<LocationSource> source;
  // Holds started taps only. Ids grow with each tap() call, so delivery follows the order in which
  // the taps were made.
  std::map<std::uint64_t, std::function<void(Location)>> taps;
  std::uint64_t next = 1;
  bool running = false;

  void deliver(const Location& fix) {
    auto taps = this->taps;  // a tap may stop itself or another from inside its delivery
    // The copy keeps the loop valid while the real map changes, and the lookup honours the change:
    // if tap 1 stops tap 2 during its delivery, tap 2 is still in the copy but gets nothing.
    for (auto& [id, deliver] : taps)
      if (this->taps.contains(id)) deliver(fix);
  }
};

namespace {

class Tap final : public LocationSource {
 public:
  // The state is held weakly, so a tap that outlives its SharedSource does nothing when started or
  // stopped.
  Tap(std::weak_ptr<SharedSource::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  ~Tap() override { stop(); }

  void start(std::function<void(Location)> deliver) override {
    auto state = state_.lock();
    if (!state) return;
    state->taps[id_] = std::move(deliver);
    // A later tap joins the running source where it stands; only the first one starts it.
    if (state->running) return;
    // Set before start(), so a tap started from inside an immediate delivery does not start the
    // source a second time.
    state->running = true;
    // The state owns the source, and the source may store this callback; a strong pointer in it
    // would close a cycle and keep both alive.
    std::weak_ptr<SharedSource::State> weak = state;
    state->source->start([weak](Location fix) {
      if (auto alive = weak.lock()) alive->deliver(fix);
    });
  }

  void stop() override {
    auto state = state_.lock();
    // erase() returns 0 for a tap that was never started or has already stopped, so a repeated
    // stop cannot end the source for others.
    if (!state || !state->taps.erase(id_)) return;
    if (state->taps.empty() && state->running) {
      state->running = false;
      state->source->stop();
    }
  }

 private:
  std::weak_ptr<SharedSource::State> state_;
  std::uint64_t id_;
};

}  // namespace

SharedSource::SharedSource(std::shared_ptr<LocationSource> source) : state_(std::make_shared<State>()) {
  state_->source = std::move(source);
}

SharedSource::~SharedSource() {
  // Started taps reach the state only through weak pointers, so they could no longer stop the
  // source after this.
  if (state_->running) state_->source->stop();
}

std::shared_ptr<LocationSource> SharedSource::tap() {
  if (!state_->source) return nullptr;
  return std::make_shared<Tap>(state_, state_->next++);
}

bool SharedSource::isRunning() const { return state_->running; }

// --- Recorded track ---

void RecordedTrack::start(std::function<void(Location)> deliver) {
  // The old timer has to go first, or two chains of timers would advance next_ together.
  stop();
  deliver_ = std::move(deliver);
  next_ = 0;
  scheduleNext();
}

void RecordedTrack::stop() {
  timer_.cancel();
  deliver_ = nullptr;
}

void RecordedTrack::scheduleNext() {
  if (next_ >= points_.size()) return;
  // Points hold offsets from the start while the timer needs gaps: points at 0, 2 and 5 s wait 0,
  // 2 and 3 s. An offset earlier than its predecessor's waits zero.
  const Duration previous = next_ == 0 ? Duration::zero() : points_[next_ - 1].at;
  const Duration wait = std::max(Duration::zero(), points_[next_].at - previous);
  timer_ = Clock::current().schedule(wait, [this] {
    Location fix = points_[next_++].fix;
    fix.timestamp = Clock::current().now();
    // Scheduled before the delivery, so a stop() made during it finds the next timer and cancels
    // it.
    scheduleNext();
    if (deliver_) deliver_(std::move(fix));
  });
}

// --- gpsd reports ---

namespace {

// A missing key, a null and a string all read as absent, so callers have a single case to test.
std::optional<double> finiteNumber(const json::Value& report, const char* key) {
  auto it = report.find(key);
  if (it == report.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

using Microseconds = date::sys_time<std::chrono::microseconds>;

// A span of microseconds as the clock's finer count, or nullopt when that count overflows.
std::optional<Duration> checkedSpan(std::chrono::microseconds span) {
  using Scale = std::ratio_divide<std::micro, Duration::period>;
  // Holds when a microsecond is a whole number of clock ticks, which makes the conversion one
  // checked multiplication without rounding. With nanosecond ticks, 5 microseconds become 5000.
  static_assert(Scale::den == 1);
  auto count = checkedMul<Duration::rep>(span.count(), Scale::num);
  if (!count) return std::nullopt;
  return Duration(*count);
}

// A report's "time": nullopt when it has none or it cannot be read; a time the clock cannot
// hold (before 1677 or after April 2262) is still read, and checked where it is used.
std::optional<Microseconds> isoTime(const json::Value& report) {
  auto it = report.find("time");
  if (it == report.end() || !it->is_string()) return std::nullopt;
  std::istringstream in(it->get<std::string>());
  Microseconds time;
  in >> date::parse("%FT%TZ", time);
  // The Z is matched literally, so a time written with an offset such as +02:00 fails here and
  // counts as no time.
  if (in.fail()) return std::nullopt;
  return time;
}

// A TPV report's fix and its own time, if it has one.
struct Report {
  Location fix;
  std::optional<Microseconds> time;
};

// Lines that are not JSON, are of another class or lack a usable position all give nullopt, so
// both readers can skip them and go on.
std::optional<Report> tpvReport(std::string_view line) {
  json::Value report;
  try {
    report = json::parse(line);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!report.is_object()) return std::nullopt;
  auto kind = report.find("class");
  if (kind == report.end() || *kind != "TPV") return std::nullopt;
  auto mode = finiteNumber(report, "mode");
  auto latitude = finiteNumber(report, "lat");
  auto longitude = finiteNumber(report, "lon");
  // In gpsd's reports mode 2 is a 2D fix and 3 a 3D fix; lower values mean there is no fix, even
  // if coordinates are present.
  if (!mode || *mode < 2 || !latitude || !longitude) return std::nullopt;
  if (std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180) return std::nullopt;

  Location fix;
  fix.coordinate = {*latitude, *longitude};
  if (auto eph = finiteNumber(report, "eph")) {
    fix.horizontalAccuracy = *eph;
  } else {
    auto epx = finiteNumber(report, "epx");
    auto epy = finiteNumber(report, "epy");
    // Both are needed: epx 4 and epy 7 give 7, while epx alone leaves the accuracy at -1, not
    // valid.
    if (epx && epy) fix.horizontalAccuracy = std::max(*epx, *epy);
  }
  auto altitude = finiteNumber(report, "altHAE");
  if (!altitude) altitude = finiteNumber(report, "altMSL");
  if (!altitude) altitude = finiteNumber(report, "alt");
  auto epv = finiteNumber(report, "epv");
  // verticalAccuracy is what marks an altitude as valid, so an altitude without its error estimate
  // is left out.
  if (altitude && epv && *mode >= 3) {
    fix.altitude = *altitude;
    fix.verticalAccuracy = *epv;
  }
  if (auto speed = finiteNumber(report, "speed"); speed && *speed >= 0) {
    fix.speed = *speed;
    if (auto eps = finiteNumber(report, "eps")) fix.speedAccuracy = *eps;
  }
  // A track of exactly 360 is left out, not wrapped to 0, and its accuracy is dropped with it.
  if (auto track = finiteNumber(report, "track"); track && *track >= 0 && *track < 360) {
    fix.course = *track;
    if (auto epd = finiteNumber(report, "epd")) fix.courseAccuracy = *epd;
  }
  return Report{fix, isoTime(report)};
}

}  // namespace

std::optional<Location> gpsdFix(std::string_view line) {
  auto report = tpvReport(line);
  if (!report) return std::nullopt;
  // A time that was present but could not be parsed also ends up here and gets the time of
  // reading.
  if (!report->time) {
    report->fix.timestamp = Clock::current().now();
    return report->fix;
  }
  // A fix stamped with a time the clock cannot hold is dropped rather than stamped wrongly.
  auto sinceEpoch = checkedSpan(report->time->time_since_epoch());
  if (!sinceEpoch) return std::nullopt;
  report->fix.timestamp = std::chrono::system_clock::time_point(*sinceEpoch);
  return report->fix;
}

std::vector<RecordedTrack::Point> readReplay(std::istream& in) {
  std::vector<RecordedTrack::Point> points;
  std::optional<Microseconds> first;
  std::string line;
  while (std::getline(in, line)) {
    auto report = tpvReport(line);
    if (!report) continue;
    // One second after the previous fix, unless the report's own time says otherwise.
    std::optional<Duration> at = Duration::zero();
    if (!points.empty()) {
      // An overflowing sum is only noted as nullopt, because the report's own time may still
      // supply an offset.
      auto next = checkedAdd<Duration::rep>(points.back().at.count(), Duration(std::chrono::seconds(1)).count());
      at = next ? std::optional(Duration(*next)) : std::nullopt;
    }
    if (report->time) {
      // The first time found becomes zero on the track, even after untimed fixes. With two untimed
      // fixes at 0 and 1 s, the first timed one has offset 0, which lies before 1 s, so it keeps
      // the default of 2 s.
      if (!first) first = report->time;
      // Both times were read as microseconds of years with at most four digits, so their
      // difference fits; in the clock's finer count it may not, and such a fix is dropped.
      auto offset = checkedSpan(*report->time - *first);
      if (!offset) continue;
      // Keep the order of the file even when its times go backwards.
      if (points.empty() || *offset >= points.back().at) at = offset;
    }
    // Still empty only when the one-second step overflowed and no later offset replaced it.
    if (!at) continue;
    points.push_back({*at, report->fix});
  }
  return points;
}

std::shared_ptr<RecordedTrack> loadReplay(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read the replay file " + file.string());
  auto points = readReplay(in);
  if (points.empty()) throw std::runtime_error("the replay file " + file.string() + " holds no fix");
  return std::make_shared<RecordedTrack>(std::move(points));
}

// --- gpsd client ---

struct GpsdSource::Session : std::enable_shared_from_this<GpsdSource::Session> {
  // One Session serves one start(), through all its reconnections. Network handlers hold it by
  // shared pointer, so socket and buffer outlive their pending operations.
  Session(std::string host, std::uint16_t port, std::function<void(Location)> deliver)
      : host(std::move(host)),
        port(port),
        deliver(std::move(deliver)),
        resolver(MainLoop::current().context()),
        socket(MainLoop::current().context()) {}

  // The buffer refuses to grow past this, so a report with no newline within 64 KiB ends the read
  // with an error and leads to fail().
  static constexpr std::size_t maximumLine = 64 * 1024;

  std::string host;
  std::uint16_t port;
  std::function<void(Location)> deliver;
  asio::ip::tcp::resolver resolver;
  asio::ip::tcp::socket socket;
  asio::streambuf buffer{maximumLine};
  TimerHandle retry;
  bool stopped = false;
  Logger log{"platform", "location"};

  void connect() {
    if (stopped) return;
    if (!platform::mayResolve(host)) return fail("the GPS daemon's host is not one this process may look up (loopback only)");
    resolver.async_resolve(host, std::to_string(port), [self = shared_from_this()](auto ec, auto results) {
      // Every network handler tests this first: close() makes pending operations end with an
      // error, which would otherwise be taken for a failure and schedule a retry.
      if (self->stopped) return;
      if (ec) return self->fail("cannot resolve the GPS daemon's host");
      std::vector<asio::ip::tcp::endpoint> endpoints;
      for (const auto& entry : results)
        if (platform::mayDial(entry.endpoint().data())) endpoints.push_back(entry.endpoint());
      if (endpoints.empty()) return self->fail("the GPS daemon's address is not one this process may dial (loopback only)");
      asio::async_connect(self->socket, endpoints, [self](auto ec, const auto&) {
        if (self->stopped) return;
        if (ec) return self->fail("cannot connect to the GPS daemon");
        self->watch();
      });
    });
  }

  void watch() {
    // Static because async_write() only refers to the bytes, which must stay in place until it
    // completes.
    static const std::string request = "?WATCH={\"enable\":true,\"json\":true}\n";
    asio::async_write(socket, asio::buffer(request), [self = shared_from_this()](auto ec, std::size_t) {
      if (self->stopped) return;
      if (ec) return self->fail("the GPS daemon closed the connection");
      self->read();
    });
  }

  void read() {
    asio::async_read_until(socket, buffer, '\n', [self = shared_from_this()](auto ec, std::size_t length) {
      if (self->stopped) return;
      if (ec) return self->fail("the GPS daemon's reports stopped");
      // length includes the newline. The buffer may already hold part of the next report, so just
      // these bytes are consumed.
      std::string line(asio::buffers_begin(self->buffer.data()),
                       asio::buffers_begin(self->buffer.data()) + static_cast<std::ptrdiff_t>(length));
      self->buffer.consume(length);
      if (auto fix = gpsdFix(line)) self->deliver(std::move(*fix));
      // If the delivery stopped the source, this read's handler returns at its test of stopped.
      self->read();
    });
  }

  void fail(std::string_view why) {
    log.warning("{} at {}:{}; trying again in 5 s", why, escapeForLog(host), port);
    boost::system::error_code ignored;
    socket.close(ignored);
    // Otherwise half a report would be joined to the first line after reconnecting.
    buffer.consume(buffer.size());
    // Weak, so a waiting retry does not keep a dropped session alive.
    retry = Clock::current().schedule(std::chrono::seconds(5), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->connect();
    });
  }

  void close() {
    stopped = true;
    retry.cancel();
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  }
};

std::optional<GpsdSource::Address> GpsdSource::address(std::string_view text) {
  Address out;
  std::string_view host = text, port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (const auto colon = text.find(':'); colon != std::string_view::npos && colon == text.rfind(':')) {
    // Reached with exactly one colon. With two or more, as in ::1, the whole text stays the host
    // and the default port applies.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  // No host name or address begins with "-": that is an option where the address should be.
  if (host.empty() || host.front() == '-') return std::nullopt;
  out.host = std::string(host);
  if (!port.empty()) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The whole text must be consumed: 2947x stops before the x and is refused, and 70000 parses
    // but is out of range.
    if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
      return std::nullopt;
    out.port = static_cast<std::uint16_t>(number);
  }
  return out;
}

GpsdSource::GpsdSource(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

GpsdSource::~GpsdSource() { stop(); }

void GpsdSource::start(std::function<void(Location)> deliver) {
  // The old session keeps its own stopped flag, so its late handlers cannot deliver to the new
  // receiver.
  stop();
  session_ = std::make_shared<Session>(host_, port_, std::move(deliver));
  session_->connect();
}

void GpsdSource::stop() {
  if (!session_) return;
  session_->close();
  session_.reset();
}

}  // namespace platform::location
