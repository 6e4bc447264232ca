/*
 * Answers place searches from a list held in memory, over an HTTP route that runs on the server's
 * own thread. The test's setters and that route share one mutex-guarded state: a fixed reply, when
 * set, wins over the list. Searches can be read back later from the requests the server recorded.
 */
#include "fakes/FakeGeocoder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

namespace fakes {

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The value of `key` in a query string, with %XX and "+" decoded.
std::string queryValue(const std::string& target, const std::string& key) {
  auto question = target.find('?');
  if (question == std::string::npos) return {};
  std::string query = target.substr(question + 1);
  std::size_t at = 0;
  while (at <= query.size()) {
    auto amp = query.find('&', at);
    auto pair = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (pair.starts_with(key + "=")) {
      std::string raw = pair.substr(key.size() + 1), out;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          out += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() + 0 && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
          // Two hex digits give at most 255, so one byte always holds the result; the loop's own
          // step then passes the third character.
          out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += raw[i];
        }
      }
      return out;
    }
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return {};
}

}  // namespace

struct FakeGeocoder::State {
  std::mutex mutex;
  std::vector<Place> places = FakeGeocoder::defaultPlaces();
  std::optional<Reply> fixed;
};

std::vector<FakeGeocoder::Place> FakeGeocoder::defaultPlaces() {
  return {
      {"Ferry Building", "Ferry Building, 1 Ferry Building, San Francisco, California, 94111, United States", 37.79555,
       -122.39369},
      {"Blue Bottle Cafe", "Blue Bottle Cafe, 66 Mint Street, San Francisco, California, 94103, United States",
       37.78242, -122.40766},
      {"Cafe Trieste", "Cafe Trieste, 601 Vallejo Street, San Francisco, California, 94133, United States", 37.79853,
       -122.40741},
      {"Oakland Airport", "Oakland Airport, 1 Airport Drive, Oakland, California, 94621, United States", 37.71260,
       -122.21970},
  };
}

FakeGeocoder::FakeGeocoder() : state_(std::make_shared<State>()) {
  // The handler holds its own share of the state, so the state lives as long as the route that
  // reads it.
  http_.route("GET", "/search", [state = state_](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    if (state->fixed) return *state->fixed;
    const auto query = lowered(queryValue(request.target, "q"));
    auto list = nlohmann::json::array();
    for (const auto& place : state->places) {
      // An empty query has to be refused by itself, because find("") would match every name.
      if (query.empty() || lowered(place.name).find(query) == std::string::npos) continue;
      char lat[32], lon[32];
      std::snprintf(lat, sizeof lat, "%.7f", place.latitude);
      std::snprintf(lon, sizeof lon, "%.7f", place.longitude);
      // The id counts matches, not positions in the list: with the default places "cafe" gives
      // Blue Bottle Cafe id 1 and Cafe Trieste id 2.
      list.push_back({{"place_id", list.size() + 1}, {"lat", lat}, {"lon", lon}, {"name", place.name},
                      {"display_name", place.displayName}, {"category", "amenity"}});
    }
    Reply reply;
    reply.headers.push_back({"Content-Type", "application/json"});
    reply.body = list.dump();
    return reply;
  });
}

FakeGeocoder::~FakeGeocoder() = default;

void FakeGeocoder::setPlaces(std::vector<Place> places) {
  std::lock_guard lock(state_->mutex);
  state_->places = std::move(places);
}

void FakeGeocoder::serve(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->fixed = std::move(reply);
}

void FakeGeocoder::servePlaces() {
  std::lock_guard lock(state_->mutex);
  state_->fixed.reset();
}

std::vector<std::string> FakeGeocoder::queries() const {
  std::vector<std::string> out;
  // Filters by path alone, so a search without "q" adds an empty string.
  for (const auto& request : http_.requests())
    if (request.path() == "/search") out.push_back(queryValue(request.target, "q"));
  return out;
}

}  // namespace fakes
