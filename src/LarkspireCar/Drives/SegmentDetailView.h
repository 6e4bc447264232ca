#pragma once
// One segment of a drive: its preview clip, played on request; the summary the device reads
// from its log; and its cameras and log files as the drive's loaded detail lists them.
#include "LarkspireCar/Drives/DrivesStore.h"
#include "LarkspireCar/Drives/DrivesView.h"
#include "LarkspireCar/Drives/SegmentVideo.h"

#include "platform/ui/Screen.h"

#include <memory>
#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

class SegmentDetailView : public ui::Screen {
 public:
  SegmentDetailView(DrivesStore& store, DriveSegmentLink link);

  ui::View body() override;

  // The segment in the drive's loaded detail.
  const DrivesAPI::Segment* segment() const;
  // " (≈ 30 MB)": the drive's preview bytes spread over its segments; empty when unknown.
  std::string sizeHint() const;
  // Road, Wide, Cabin, Preview; any other name as it is.
  static std::string cameraName(const std::string& file);
  platform::Async<void> loadSummary();

 private:
  ui::View videoSection();
  ui::View summarySection();
  ui::View filesSection(const DrivesAPI::Segment& segment) const;
  void play();

  DrivesStore& store_;
  DriveSegmentLink link_;
  ui::State<std::optional<DrivesAPI::SegmentSummary>> summary_;
  ui::State<std::optional<std::string>> summaryError_;
  // Shared with the loads it starts, which outlive the screen.
  std::shared_ptr<SegmentVideo> video_;
};

}  // namespace larkspire::car
