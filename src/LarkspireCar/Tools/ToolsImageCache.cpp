/*
 * Keeps decoded pictures by path within a bound on count and on bytes, and draws a remote picture
 * from them. The list holds the pictures with the latest used in front, and the index maps each
 * path to its list entry, so the two must change together. The view asks the cache first; on a
 * miss load() fetches the bytes, decodes them and stores the result.
 */
#include "LarkspireCar/Tools/ToolsImageCache.h"

#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireKit/ZavodError.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Screen.h"

#include <utility>

namespace larkspire::car {

ToolsImageCache::ToolsImageCache(std::size_t maxCount, std::size_t maxBytes)
    : maxCount_(maxCount), maxBytes_(maxBytes) {}

ToolsImageCache& ToolsImageCache::shared() {
  static ToolsImageCache cache;
  return cache;
}

std::optional<ui::ImageBytes> ToolsImageCache::image(const std::string& path) {
  auto it = index_.find(path);
  if (it == index_.end()) return std::nullopt;
  // Splicing moves the entry without copying the picture and leaves its iterator valid, so the
  // index needs no update.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->image;
}

void ToolsImageCache::store(const ui::ImageBytes& image, const std::string& path) {
  // The old picture goes first, its bytes taken off the total, so a path is never counted twice.
  // It is gone even when the new one is too large to keep.
  if (auto it = index_.find(path); it != index_.end()) {
    bytes_ -= it->second->image.size();
    entries_.erase(it->second);
    index_.erase(it);
  }
  // Stored anyway, a picture over the whole bound would make trim() push out everything else
  // before itself.
  if (image.size() > maxBytes_ || maxCount_ == 0) return;
  entries_.push_front(Entry{path, image});
  index_[path] = entries_.begin();
  bytes_ += image.size();
  trim();
}

void ToolsImageCache::trim() {
  // Drops the least recently used until both bounds hold: with a bound of 10 bytes, sizes 5, 4 and
  // 4 make 13, and losing the last leaves 9.
  while (!entries_.empty() && (entries_.size() > maxCount_ || bytes_ > maxBytes_)) {
    bytes_ -= entries_.back().image.size();
    // Must precede pop_back(), which destroys the path used here as the key.
    index_.erase(entries_.back().path);
    entries_.pop_back();
  }
}

platform::Async<ui::ImageBytes> ToolsImageCache::load(std::string path) {
  if (auto kept = image(path)) co_return *kept;
  std::string bytes = co_await ToolsAPI::data(path);
  std::optional<ui::ImageBytes> picture;
  try {
    picture = co_await ui::ImageBytes::decodeAsync(std::move(bytes));
  } catch (const ui::ImageError& e) {
    // Callers get a ZavodError for a bad picture as they do for a failed fetch.
    throw ZavodError::decoding(e.what());
  }
  store(*picture, path);
  co_return *picture;
}

namespace {

class RemoteImage : public ui::Screen {
 public:
  RemoteImage(std::string path, ToolsRemoteImage::ContentMode mode) : path_(std::move(path)), mode_(mode) {}

  ui::View body() override {
    ui::View front;
    // A picture wins over an earlier failure, so failed_ need not be cleared on a cache hit.
    if (*image_) {
      front = ui::Image(**image_).resizable();
      front = mode_ == ToolsRemoteImage::ContentMode::fill ? front.scaledToFill() : front.scaledToFit();
    } else if (*failed_) {
      front = ui::Image("photo.badge.exclamationmark")
                  .font(ui::Font::title2)
                  .foregroundStyle(ui::Paint::secondary)
                  .accessibilityLabel("Picture unavailable");
    } else {
      front = ui::ProgressView();
    }
    return ui::ZStack({ui::Rectangle().fill(ui::Color::black.withOpacity(0.25)), std::move(front)})
        .clipShape(ui::Rectangle())
        .task(path_, [this]() -> platform::Async<void> { co_await load(); });
  }

 private:
  platform::Async<void> load() {
    // On a miss this also empties image_, so the progress view shows during the fetch unless an
    // earlier load failed.
    image_ = ToolsImageCache::shared().image(path_);
    if (*image_) co_return;
    try {
      image_ = co_await ToolsImageCache::shared().load(path_);
      failed_ = false;
    } catch (const platform::CancellationError&) {
      throw;  // given up on: the picture did not fail
    } catch (const std::exception&) {
      failed_ = true;
    }
  }

  std::string path_;
  ToolsRemoteImage::ContentMode mode_;
  ui::State<std::optional<ui::ImageBytes>> image_;
  ui::State<bool> failed_{false};
};

}  // namespace

ToolsRemoteImage::operator ui::View() const { return ui::make<RemoteImage>(path, contentMode).id(path); }

}  // namespace larkspire::car
