#pragma once
// A loopback map tile server: answers GET /tiles/{z}/{x}/{y}.png with a small PNG made here (a
// street grid on a plain ground, a park on some tiles), 404 for any other path or a tile off the
// world, and counts the tiles it served.
#include "fakes/FakeHttpServer.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace fakes {

class FakeTileServer {
 public:
  static constexpr int tileSize = 256;

  FakeTileServer();

  // The URL template a map is given: "http://127.0.0.1:PORT/tiles/{z}/{x}/{y}.png".
  std::string urlTemplate() const;
  // The tiles answered with a picture so far (any thread).
  std::size_t tilesServed() const { return served_->load(); }
  std::vector<RecordedRequest> requests() const { return http_.requests(); }

  // The picture of one tile: a 256 x 256 PNG with a four-colour palette.
  static std::string tile(int z, long x, long y);

 private:
  std::shared_ptr<std::atomic<std::size_t>> served_ = std::make_shared<std::atomic<std::size_t>>(0);
  FakeHttpServer http_;
};

}  // namespace fakes
