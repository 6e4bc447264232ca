#pragma once
// The device's recordings API on a FakeDevice (under /v1/orrery/api/recordings/):
//   GET  local                       the drives' list fields, with the list flags
//   GET  detail?routeId=ID           {"route": the drive}, 404 {"error":...} for an unknown id
//   GET  segment-summary?segmentName=NAME   the summary set for it, 404 when none
//   POST action                      rename, preserve and delete change the drives; {"ok":true}
//   GET  media/NAME                  `preparing` replies of 202, then the clip set for it (206
//                                    for a Range), 404 when none
// The ids in queries are percent-decoded. Scripted replies (FakeDevice::script) on an exact
// path take the place of these.
#include "fakes/FakeDevice.h"

#include <memory>
#include <string>

namespace fakes {

class FakeDrives {
 public:
  // Adds the routes to `device` with no drives; the fake keeps its state while the device
  // serves, also when this object is gone.
  explicit FakeDrives(FakeDevice& device);

  // The drives as a JSON array of detail objects ("routeId", "displayName", "segmentCount",
  // "startTime", "fileTime", "preserved", "availability", "segments", ...), each with an
  // optional "connectUrl" that only the list shows. The list answers each drive's list fields.
  void setDrives(std::string jsonArray);
  // Members added to the list's reply ({"partialHistory":true}, ...).
  void setListFlags(std::string jsonObject);
  void setSummary(std::string segmentName, std::string json);
  // The clip of a segment, after `preparing` replies of 202 (counted per segment).
  void setClip(std::string segmentName, std::string bytes, int preparing = 0);

  // Three drives (one preserved and named, one with four segments with a preview each, one
  // outside the sample statistics) with summaries; the clip bytes go to every segment with a
  // preview, after `preparing` replies of 202.
  void loadSample(std::string clip = {}, int preparing = 0);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fakes
