// libFuzzer target over the device's recordings replies (the drive list, a drive's detail, a
// segment's summary): each is a ZavodError or a value whose figures go through the formatting
// the screens give them, and whose segment names become a cache file name that stays in its
// folder and a request path no "." or ".." segment can climb out of.
#include "FuzzDecode.h"
#include "FuzzInput.h"
#include "FuzzLogs.h"

#include "LarkspireCar/Design/DriveFormat.h"
#include "LarkspireCar/Drives/DrivesModels.h"
#include "LarkspireCar/Drives/SegmentDetailView.h"
#include "LarkspireCar/Drives/SegmentVideo.h"
#include "LarkspireKit/ZavodClient.h"
#include "LarkspireKit/ZavodError.h"

#include <map>
#include <optional>
#include <string>

using namespace larkspire;
using namespace larkspire::car;

namespace {

// An absent map is read as an empty one, so a reply without sizes draws nothing. The results are
// dropped: what is tested is that formatting any name and any decoded figure returns at all.
void showBytes(const std::optional<std::map<std::string, double>>& sizes) {
  for (const auto& [name, bytes] : sizes.value_or(std::map<std::string, double>{})) {
    (void)SegmentDetailView::cameraName(name);
    (void)DriveFormat::bytes(bytes);
  }
}

// Holds both strings made from a device-supplied segment name to their rules, trapping on the
// first breach so that libFuzzer keeps the input.
void checkNames(const std::string& segmentName) {
  const std::string file = SegmentVideo::cacheName(segmentName);
  // A slash would lead into another folder and a NUL would end the name early in C file calls. The
  // 210 bytes allowed include the ".mp4" ending.
  if (file.find('/') != std::string::npos || file.find('\0') != std::string::npos || file.size() > 210 ||
      !file.ends_with(".mp4"))
    __builtin_trap();
  const std::string path = SegmentVideo::mediaPath(segmentName);
  std::string_view rest = path;
  // Walks the path part by part: "a/../b" gives "a", then "..", which traps. Empty parts, as in
  // "a//b", pass.
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "." || part == "..") __builtin_trap();
    // Must come before the remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end. The last part has been compared by then, since substr with npos takes
    // all that remains.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
}

void show(const DrivesAPI::Route& route) {
  (void)DriveFormat::when(route.date());
  (void)route.customName();
  (void)route.hash();
}

void show(const DrivesAPI::Detail& detail) {
  (void)DriveFormat::when(DriveFormat::date(detail.startTime));
  (void)DriveFormat::when(DriveFormat::date(detail.fileTime));
  showBytes(detail.videoBytes);
  for (const auto& segment : detail.segments.value_or(std::vector<DrivesAPI::Segment>{})) {
    (void)segment.hasVideo();
    (void)segment.cameras();
    (void)segment.hash();
    showBytes(segment.logBytes);
    (void)DriveFormat::duration(segment.endTime && segment.startTime ? std::optional(*segment.endTime - *segment.startTime)
                                                                     : std::nullopt);
    // Runs for each segment, with or without video, so even a name no screen would play is
    // checked.
    checkNames(segment.segmentName);
  }
}

void show(const DrivesAPI::SegmentSummary& summary) {
  for (auto n : {summary.observedCarSpanSeconds, summary.observedLatActiveSeconds, summary.observedLongActiveSeconds})
    (void)DriveFormat::duration(n);
  (void)DriveFormat::distance(summary.estimatedDistanceMeters, true);
  for (const auto& [name, seconds] : summary.gaps.value_or(std::map<std::string, double>{}))
    (void)DriveFormat::duration(seconds);
  // Here the name is optional, and a summary without one skips the path checks.
  if (summary.segmentName) checkNames(*summary.segmentName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t which = in.byte();
  std::string_view body = in.rest();
  // The first byte picks the reply type and the rest is its body: 4 % 3 is 1, a drive's detail. A
  // body that decodes to no value shows nothing and counts as a normal run.
  switch (which % 3) {
    case 0:
      if (auto local = fuzz::decoded<DrivesAPI::Local>(body))
        for (const auto& route : local->routes) show(route);
      break;
    case 1:
      if (auto detail = fuzz::decoded<DrivesAPI::DetailReply>(body)) show(detail->route);
      break;
    default:
      if (auto summary = fuzz::decoded<DrivesAPI::SegmentSummary>(body)) show(*summary);
      break;
  }
  return 0;
}
