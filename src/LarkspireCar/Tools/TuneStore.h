#pragma once
// The tune screen's store: the device's last Auto Learn report, the findings derived from its
// recorded tables, and the accept flow, which reads the report again and sends a steering change
// only when that read succeeded, the finding is unchanged and the car is parked. Main loop only;
// loads may overlap and the last to finish wins; one accept at a time, all of it on the device
// the person accepted the finding for.
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/TuneText.h"
#include "LarkspireKit/JSONValue.h"
#include "platform/Async.h"
#include "platform/Observable.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

class TuneStore : public platform::Observable {
 public:
  static constexpr std::string_view findingsChanged =
      "The drive findings changed. Review the latest finding before accepting it.";
  static constexpr std::string_view parkFirst = "Park the car to accept a finding.";
  static constexpr std::string_view notConfirmed = "Couldn't confirm the finding was saved. Check the tuning settings.";

  std::optional<JSONValue> report;
  std::optional<std::string> error;
  std::optional<std::string> toast;
  bool accepting = false;
  std::set<std::string> accepted;

  std::optional<JSONValue> current() const;
  std::optional<JSONValue> preference() const;
  std::optional<JSONValue> details() const;
  bool canAccept() const;
  std::vector<TuneFinding> findings() const;

  // Whether `reply` is a report: an object whose latest analysis ("current") is an object. Any
  // other JSON (`{}`, `[]`, a string, null, a number, a bool) tells nothing of the tune.
  static bool isReport(const JSONValue& reply);

  // Reads the report; on failure, and on a reply that is no report (one the app can't read),
  // keeps the old one and sets `error`. Whether it succeeded.
  platform::Async<bool> load();
  // Every step on `device`, the one the finding was confirmed for; once another device is in
  // use, the accept ends as cancelled.
  platform::Async<void> accept(TuneFinding finding, ToolsDevice device = ToolsDevice::current());

 private:
  platform::Async<bool> load(ToolsDevice device);
};

}  // namespace larkspire::car
