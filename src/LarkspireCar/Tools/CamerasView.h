#pragma once
// The Cameras tool: a still from one of the device's three cameras on request (one POST of
// "cameras/snapshot" per tap, the camera's own timeout), the last one of each camera kept in
// memory with the moment it came, a share button, and links to the picture-in-picture and V-ASM
// settings pages and to the sentry events. Nothing is polled or stored on disk.
#include "platform/Async.h"
#include "platform/Date.h"
#include "platform/ui/ImageBytes.h"
#include "platform/ui/Screen.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

namespace ui = platform::ui;

class CamerasView : public ui::Screen {
 public:
  enum class Camera { cabin, wide, narrow };
  struct CameraInfo {
    Camera camera;
    const char* rawValue;  // sent to the device
    const char* title;
    std::chrono::milliseconds timeout;
  };
  // The cameras in picker order.
  static const std::vector<CameraInfo>& cameras();
  static const CameraInfo& info(Camera camera);

  // The "error" string of a refusal's JSON object body (an empty one too), as a short excerpt;
  // none otherwise.
  static std::optional<std::string> message(std::string_view body);

  ui::View body() override;

 private:
  struct Shot {
    ui::ImageBytes image;
    platform::Date at;
  };
  platform::Async<void> capture();
  ui::View snapshotArea(const Shot* shot) const;

  ui::State<Camera> camera_ = Camera::wide;
  ui::State<std::map<Camera, Shot>> shots_;
  ui::State<bool> capturing_ = false;
  ui::State<std::optional<std::string>> error_;
};

}  // namespace larkspire::car
