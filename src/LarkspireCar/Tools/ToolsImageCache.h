#pragma once
// Device pictures (sentry stills, camera snapshots) fetched as bytes from the Orrery API, kept
// in memory by their API path so that each is fetched once while it stays and every screen
// shares the one copy; and ToolsRemoteImage, the view that shows one by its path.
#include "platform/Async.h"
#include "platform/ui/ImageBytes.h"
#include "platform/ui/View.h"

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace larkspire::car {

namespace ui = platform::ui;

// Checked pictures by path, least recently used dropped first once there are more than
// `maxCount` or their bytes together pass `maxBytes`. Failures are not remembered; nothing is
// written to disk. Main loop only.
class ToolsImageCache {
 public:
  static constexpr std::size_t defaultCount = 120;
  static constexpr std::size_t defaultBytes = 64u << 20;

  explicit ToolsImageCache(std::size_t maxCount = defaultCount, std::size_t maxBytes = defaultBytes);
  static ToolsImageCache& shared();

  // The picture kept for `path` (which counts as a use), or none; never fetches.
  std::optional<ui::ImageBytes> image(const std::string& path);
  // Keeps `image` under `path`, replacing what was there. A picture larger than the whole
  // budget is not kept.
  void store(const ui::ImageBytes& image, const std::string& path);
  // The kept picture, or the bytes fetched with ToolsAPI::data(path), checked and kept. Throws
  // what the fetch throws, or ZavodError::decoding("not an image") (or that the picture is too
  // large) for bytes that are no picture; a failure keeps nothing. Loads of one path at once are
  // not merged; the last to finish stays.
  platform::Async<ui::ImageBytes> load(std::string path);

  std::size_t count() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    std::string path;
    ui::ImageBytes image;
  };
  void trim();

  std::size_t maxCount_;
  std::size_t maxBytes_;
  std::size_t bytes_ = 0;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// One device picture by its Orrery API path, on a 25 % black backdrop: a spinner while it loads,
// the picture (filling the frame, cropped, or fitted inside it), or the symbol
// "photo.badge.exclamationmark" when it cannot be had. It has no size of its own: the caller
// frames it. A new path is a new view (fresh state).
struct ToolsRemoteImage {
  enum class ContentMode { fill, fit };

  std::string path;
  ContentMode contentMode = ContentMode::fill;

  operator ui::View() const;  // NOLINT: a remote image is a view
};

}  // namespace larkspire::car
