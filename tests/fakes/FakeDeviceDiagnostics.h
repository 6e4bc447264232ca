#pragma once
// The device's diagnostics endpoints, for the diagnostics screens: the drive state with its
// override (GET drive-state/status, POST drive-state/action: a stale revision answers 409, an
// unknown mode 400), the troubleshooting summary, crash reports and one report by its id, the
// projection-session logs and one file by its name (among them "wrenholt.log", 70 MiB made as
// it is sent and never held), and the tmux console, whose text grows by a line at every read.
// Ids and names are looked up decoded, so a test can check what an escaped segment reached.
// Any thread.
#include "fakes/FakeDevice.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fakes {

class FakeDiagnostics {
 public:
  // The size of "wrenholt.log" and the width of each of its lines ("%010u" line number, text,
  // newline): line n starts at byte 64 * n.
  static constexpr std::uint64_t bigLogBytes = 70ull << 20;
  static constexpr std::uint64_t bigLogLineBytes = 64;
  static std::string bigLogLine(std::uint64_t n);

  explicit FakeDiagnostics(FakeDevice& device);

  // The drive state the status reports: the requested mode, what the car does in "auto"
  // ("offroad" at first), and the revision (a counter, raised by every accepted action).
  std::string mode() const;
  void setCarState(std::string effective);
  // Replaces the whole status reply (the action still checks and raises the revision).
  void setDriveStatus(std::string json);
  // The next action answers this in place of the built-in handling.
  void scriptAction(Reply reply);

  void setTroubleshoot(std::string json);
  void setCrashReports(std::string json);
  // The reply for GET crash-reports/<id> (the id decoded).
  void setCrashReport(std::string id, std::string json);
  void setWrenholtLogs(std::string json);
  // The bytes of GET wrenholt/logs/file/<name> (the name decoded).
  void setWrenholtFile(std::string name, std::string bytes);
  // Replaces the console reply; without it the pane grows by one line per read.
  void setTmux(std::string json);

  // A monitor reply with cores and processes (kernel threads, equal CPUs, odd values).
  static std::string sampleMonitor();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The diagnostics endpoints with their samples, for the fake zavod program: the monitor gains
// cores and processes. The fake returned serves them.
FakeDiagnostics addDiagnosticsEndpoints(FakeDevice& device);

}  // namespace fakes
