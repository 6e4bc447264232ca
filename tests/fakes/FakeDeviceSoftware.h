#pragma once
// The device's software updater and its steering Auto Learn report, for the software and tune
// screens: GET software/status (with its commit history unless "history=0" is asked), POST
// software/action that checks, downloads, and installs or rolls back through a scripted
// restart (the service answers 503 for a number of reads, then comes back as a new instance on
// a new commit, or never comes back), GET flm/training-results (a report with findings and a
// steering response of several thousand points) and POST settings/flm-finding/accept.
#include "fakes/FakeDevice.h"

#include <memory>
#include <string>

namespace fakes {

class FakeSoftware {
 public:
  struct Options {
    bool history = true;       // the full document carries operations.history
    bool parked = true;
    int restartOutage = 3;     // reads answered 503 after an install; -1: never back
    int commits = 14;          // commits in the recent history
    bool serveStatus = true;   // false: GET software/status stays the device's dashboard reply
  };

  explicit FakeSoftware(FakeDevice& device);
  FakeSoftware(FakeDevice& device, Options options);

  // The status document as a GET of "software/status" (with history) would get it now.
  std::string status(bool withHistory) const;
  // Replaces the whole status document (operations.history included) until the next action.
  void setStatus(std::string json);
  void setParked(bool parked);

  // The tune report answered for GET flm/training-results.
  void setReport(std::string json);
  // The sample report: two coordinate recommendations (one acceptable), parked, a steering
  // response of `points` points.
  static std::string sampleReport(bool parked = true, int points = 4000);
  // A report of a hostile device: a status code of 80 characters beside a stale mark, targets and
  // baselines no fraction can be (1e-300, 1e300), counts below zero, figures of 1e300 and "nan"
  // and "inf" as the fit and the details, parked.
  static std::string hostileReport();
  // The reply to accepts: by default {"status":"saved","parameter": the posted parameter}.
  void setAcceptReply(Reply reply);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fakes
