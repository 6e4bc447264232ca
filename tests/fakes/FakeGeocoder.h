#pragma once
// A loopback Nominatim-compatible geocoder: answers GET /search with the places whose name
// holds the query (letter case ignored), as Nominatim's "jsonv2" list, and records every
// request.
#include "fakes/FakeHttpServer.h"

#include <memory>
#include <string>
#include <vector>

namespace fakes {

class FakeGeocoder {
 public:
  struct Place {
    std::string name;
    std::string displayName;  // "name, street, city, ..."
    double latitude = 0;
    double longitude = 0;
  };

  FakeGeocoder();
  ~FakeGeocoder();

  std::string baseURL() const { return http_.url(""); }
  // The places searched (any thread). By default a few places in San Francisco.
  void setPlaces(std::vector<Place> places);
  // Answers every search with this reply instead.
  void serve(Reply reply);
  // Answers searches from the places again.
  void servePlaces();
  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  // The decoded "q" of each search, in arrival order.
  std::vector<std::string> queries() const;

  static std::vector<Place> defaultPlaces();

 private:
  struct State;
  std::shared_ptr<State> state_;
  FakeHttpServer http_;
};

}  // namespace fakes
