#pragma once
// Place search stand-in (MKLocalSearch): a natural-language query, the kinds of result wanted
// and an optional region in; map items (name, short address, coordinate) out. The backend asks
// a Nominatim-compatible geocoder whose address the app is given; with none, a search fails with
// SearchError::Kind::notConfigured.
#include "platform/Async.h"
#include "platform/location/Location.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::net {
class HttpClient;
}

namespace platform::search {

struct Region {
  location::Coordinate center;
  double latitudinalMeters = 0;   // north to south
  double longitudinalMeters = 0;  // east to west
};

struct Request {
  enum ResultType : unsigned { address = 1, pointOfInterest = 2 };
  std::string naturalLanguageQuery;
  unsigned resultTypes = address | pointOfInterest;
  std::optional<Region> region;
};

struct MapItem {
  std::optional<std::string> name;
  std::optional<std::string> shortAddress;
  location::Coordinate coordinate;
};

class SearchError : public std::runtime_error {
 public:
  enum class Kind { notConfigured, failed };
  SearchError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class LocalSearch {
 public:
  virtual ~LocalSearch() = default;
  // The items found, in the geocoder's order. Throws SearchError (or CancellationError).
  virtual Async<std::vector<MapItem>> start(Request request) = 0;
};

// A Nominatim-compatible geocoder at `baseURL` (http or https; its "/search" is asked). The
// query is cut to maxQueryBytes (at a character boundary) and percent-encoded; a region becomes
// a bounding view box; the reply is read up to maxReplyBytes and at most maxItems are taken.
// An empty base URL fails every search with notConfigured.
class NominatimSearch final : public LocalSearch {
 public:
  static constexpr std::size_t maxQueryBytes = 256;
  static constexpr std::size_t maxReplyBytes = 1 << 20;
  static constexpr std::size_t maxItems = 12;

  explicit NominatimSearch(std::string baseURL);
  ~NominatimSearch() override;

  Async<std::vector<MapItem>> start(Request request) override;

  // The GET that start() sends for the request.
  std::string url(const Request& request) const;
  // The items of a reply body; throws SearchError(failed) when it is not a JSON array.
  static std::vector<MapItem> parse(std::string_view body);

 private:
  std::string baseURL_;
  std::shared_ptr<net::HttpClient> http_;
};

}  // namespace platform::search
