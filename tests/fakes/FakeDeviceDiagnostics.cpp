/*
 * Adds diagnostics routes to a FakeDevice: drive state, troubleshooting, crash reports, logs and a
 * console. The FakeDiagnostics constructor fills a State with samples and registers handlers that
 * share it through a shared_ptr, so they go on working after the object itself is gone, and a
 * setter changes the next reply. Handlers and setters lock the State's mutex; only the big log is
 * streamed without it, from a counter of its own. Drive-state actions can carry a revision, so
 * that one based on an old status is turned down.
 */
#include "fakes/FakeDeviceDiagnostics.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace fakes {

namespace {

const std::string orrery = "/v1/orrery/api/";

Reply json(std::string body, int status = 200) { return Reply::text(status, std::move(body), "application/json"); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The segment after `prefix` in the request's path, percent-decoded.
std::string segment(const RecordedRequest& request, const std::string& prefix) {
  // `prefix` must be the start of the path, as it is for the routes registered with it. After
  // crash-reports/, planner%20crash%2F2 gives "planner crash/2", the key used in State::reports; a
  // decoded slash does not split the name.
  const std::string raw = request.path().substr(prefix.size());
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Two characters must follow the percent sign: "%2F" passes at i = 0 since 2 < 3, while a
    // trailing "%2" is copied as it stands.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int hi = hexDigit(raw[i + 1]);
      const int lo = hexDigit(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

constexpr const char* sampleTroubleshoot = R"({
  "vehicle": {"fingerprint": "HYUNDAI_ELANTRA_2021", "brand": "hyundai", "longitudinal": true, "steering": "torque_based"},
  "device": {"state": "offroad"},
  "snapshot": [{"label": "Panda", "value": "connected"}, {"label": "Uptime", "value": 5400}, {"label": "Calibrated", "value": true}],
  "sections": [{"title": "Controls", "rows": [{"label": "Engaged", "value": false}, {"label": "Last alert", "value": ""}]}],
  "note": "Collected by the zavod when asked."
})";

// Two ids need escaping or care in a URL: one has a blank and a slash, the other is two dots. Each
// id here has a matching entry in State::reports, filled in the constructor.
constexpr const char* sampleCrashReports = R"({
  "reports": [
    {"id": "ui_crash_20261217", "name": "ui_crash_20261217.log", "modifiedAt": 1797500000, "size": 18234},
    {"id": "planner crash/2", "name": "planner_crash", "modifiedAt": 1797400000, "size": 2048},
    {"id": "..", "name": "..", "size": 12}
  ],
  "reportCount": 3,
  "storageBytes": 40960
})";

// The size of wrenholt.log is 70 * 1024 * 1024 bytes, for the 70 MiB its route generates, so it
// must change together with bigLogBytes.
constexpr const char* sampleWrenholtLogs = R"({
  "sessions": [
    {"name": "session-20261217-0800.log", "started": "2026-12-17T08:00:00Z", "outcome": "projected",
     "car": "Elantra", "transport": "usb_c", "trigger": "ignition-on", "size": 48213},
    {"name": "session-20261216-1900.log", "modifiedAt": 1797400000, "outcome": "no_car-found", "size": 1200}
  ],
  "others": [{"name": "wrenholt.log", "size": 73400320}, {"name": "odd/name log", "size": 12}]
})";

std::string crashText() {
  std::string text = "Thread 0 crashed:\n";
  for (int i = 0; i < 40; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "  #%02d 0x%012x in ui::Renderer::frame() renderer.cc:%d\n", i, 0x7f00a000 + i * 64, 120 + i);
    text += line;
  }
  return text + "Aborted (core dumped)\n";
}

}  // namespace

// Shared by the handlers and the setters. status() and console() take no lock, so the caller must
// hold the mutex; console() also changes tmuxReads.
struct FakeDiagnostics::State {
  std::mutex mutex;
  std::string mode = "auto";
  std::string carState = "offroad";
  int revision = 1;
  std::optional<std::string> driveStatus;
  std::optional<Reply> actionScript;
  std::string troubleshoot = sampleTroubleshoot;
  std::string crashReports = sampleCrashReports;
  std::map<std::string, std::string> reports;
  std::string wrenholtLogs = sampleWrenholtLogs;
  std::map<std::string, std::string> files;
  std::optional<std::string> tmux;
  int tmuxReads = 0;

  std::string status() const {
    if (driveStatus) return *driveStatus;
    // In "auto" the effective state is the car's, otherwise the chosen mode: at the start that is
    // "offroad" with "r1", and after one action for "onroad" it is "onroad" with "r2".
    nlohmann::json s{{"mode", mode},
                     {"effective", mode == "auto" ? carState : mode},
                     {"revision", "r" + std::to_string(revision)},
                     {"overrideAllowed", true},
                     {"available", true}};
    return s.dump();
  }

  std::string console() {
    if (tmux) return *tmux;
    // Each read makes one line more than the last: 31 ticks on the first, 32 on the second. The
    // text is rebuilt from tick 1, so earlier lines stay the same; tick 61 is stamped 08:01:01.
    ++tmuxReads;
    std::string text = "larkspire@zavod:~$ journalctl -f -u larkspire\n";
    for (int i = 1; i <= tmuxReads + 30; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "Dec 17 08:%02d:%02d zavod larkspire[812]: tick %d: controls ok\n", (i / 60) % 60, i % 60, i);
      text += line;
    }
    return nlohmann::json{{"available", true}, {"pane", "larkspire:0.0"}, {"text", text}}.dump();
  }
};

std::string FakeDiagnostics::bigLogLine(std::uint64_t n) {
  char line[bigLogLineBytes + 1];
  std::snprintf(line, sizeof line, "%010llu wrenholt: frame sent, latency 12 ms, queue 0", static_cast<unsigned long long>(n));
  std::string text(line);
  // Pads with blanks to one byte short and the newline fills it, so each line has exactly
  // bigLogLineBytes bytes. The generator below counts on this when it takes n * bigLogLineBytes as
  // the offset of line n.
  text.resize(bigLogLineBytes - 1, ' ');
  return text + "\n";
}

FakeDiagnostics::FakeDiagnostics(FakeDevice& device) : state_(std::make_shared<State>()) {
  auto state = state_;
  state->reports["ui_crash_20261217"] = nlohmann::json{{"text", crashText()}, {"truncated", true}}.dump();
  state->reports["planner crash/2"] = nlohmann::json{{"text", "planner: assertion failed: lane count > 0\n"}}.dump();
  state->reports[".."] = nlohmann::json{{"text", "a report whose id is two dots"}}.dump();
  std::string session;
  for (int i = 0; i < 400; ++i) session += "08:00:" + std::to_string(i % 60) + " wrenholt: projecting frame " + std::to_string(i) + "\n";
  state->files["session-20261217-0800.log"] = session;
  state->files["session-20261216-1900.log"] = "19:00:00 wrenholt: no car found\n";
  state->files["odd/name log"] = "a log with an odd name\n";

  device.route("GET", orrery + "drive-state/status", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return json(state->status());
  });
  device.route("POST", orrery + "drive-state/action", [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    // Used once: the reply is moved out and cleared, so the next action is handled normally. A
    // scripted reply skips the checks and leaves mode and revision as they were.
    if (state->actionScript) {
      Reply reply = std::move(*state->actionScript);
      state->actionScript.reset();
      return reply;
    }
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("mode") || !body["mode"].is_string())
      return json(R"({"error":"mode is required"})", 400);
    const std::string mode = body["mode"];
    if (mode != "auto" && mode != "offroad" && mode != "onroad") return json(R"({"error":"unknown mode"})", 400);
    // The revision is optional, but one that is sent must be the current string. After one
    // accepted action "r1" gets a 409 and "r2" passes; the number 2 is turned down as well.
    if (body.contains("revision") &&
        (!body["revision"].is_string() || body["revision"] != "r" + std::to_string(state->revision)))
      return json(R"({"error":"The drive state changed. Reload and try again."})", 409);
    state->mode = mode;
    ++state->revision;
    return json(R"({"ok":true})");
  });
  device.route("GET", orrery + "troubleshoot", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return json(state->troubleshoot);
  });
  device.route("GET", orrery + "crash-reports", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return json(state->crashReports);
  });
  device.routePrefix("GET", orrery + "crash-reports/", [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    auto found = state->reports.find(segment(request, orrery + "crash-reports/"));
    if (found == state->reports.end()) return json(R"({"error":"No such report."})", 404);
    return json(found->second);
  });
  device.route("GET", orrery + "wrenholt/logs", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return json(state->wrenholtLogs);
  });
  device.routePrefix("GET", orrery + "wrenholt/logs/file/", [state](const RecordedRequest& request) {
    const std::string name = segment(request, orrery + "wrenholt/logs/file/");
    if (name == "wrenholt.log") {
      // 70 MiB, made 64 KiB at a time as it is sent.
      Reply reply;
      reply.headers.push_back({"Content-Type", "text/plain"});
      auto next = std::make_shared<std::uint64_t>(0);
      reply.generate = [next]() -> std::optional<std::string> {
        // Ends the body once the next line would start at or past bigLogBytes; the last line may
        // run over that limit, as lines are kept whole.
        if (*next * bigLogLineBytes >= bigLogBytes) return std::nullopt;
        // Whole lines are added until the chunk holds at least 64 KiB or the log ends, so the full
        // text is never built in one string.
        std::string chunk;
        chunk.reserve(64 * 1024);
        while (chunk.size() < 64 * 1024 && *next * bigLogLineBytes < bigLogBytes) chunk += bigLogLine((*next)++);
        return chunk;
      };
      return reply;
    }
    std::lock_guard lock(state->mutex);
    auto found = state->files.find(name);
    if (found == state->files.end()) return json(R"({"error":"No such log."})", 404);
    return Reply::text(200, found->second, "text/plain");
  });
  device.route("GET", orrery + "tmux/live", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return json(state->console());
  });
}

std::string FakeDiagnostics::mode() const {
  std::lock_guard lock(state_->mutex);
  return state_->mode;
}

void FakeDiagnostics::setCarState(std::string effective) {
  std::lock_guard lock(state_->mutex);
  state_->carState = std::move(effective);
}

void FakeDiagnostics::setDriveStatus(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->driveStatus = std::move(json);
}

void FakeDiagnostics::scriptAction(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->actionScript = std::move(reply);
}

void FakeDiagnostics::setTroubleshoot(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->troubleshoot = std::move(json);
}

void FakeDiagnostics::setCrashReports(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->crashReports = std::move(json);
}

// `id` is the decoded form. This does not add to the list reply, which setCrashReports() sets on
// its own.
void FakeDiagnostics::setCrashReport(std::string id, std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->reports[std::move(id)] = std::move(json);
}

void FakeDiagnostics::setWrenholtLogs(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->wrenholtLogs = std::move(json);
}

void FakeDiagnostics::setWrenholtFile(std::string name, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->files[std::move(name)] = std::move(bytes);
}

void FakeDiagnostics::setTmux(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->tmux = std::move(json);
}

std::string FakeDiagnostics::sampleMonitor() {
  // A braced list of pairs whose first items are strings becomes a JSON object. The figures agree
  // with each other: 1558 of 3800 MiB is 41 percent, and 40 + 88 is 128 GiB.
  nlohmann::json monitor{{"cpuPercent", 23.5},
                         {"memory", {{"percent", 41}, {"totalMiB", 3800}, {"usedMiB", 1558}}},
                         {"batteryVoltage", 12.6},
                         {"storage", {{"usedGiB", 40}, {"totalGiB", 128}, {"freeGiB", 88}}},
                         {"uptimeSeconds", 5400},
                         {"processCount", 214}};
  nlohmann::json cores = nlohmann::json::array();
  const double loads[] = {34.2, 71.5, 12.0, 92.4};
  for (int i = 0; i < 4; ++i) cores.push_back({{"name", "cpu" + std::to_string(i)}, {"percent", loads[i]}});
  monitor["cores"] = cores;
  // The entries are uneven: they are not in order of cpu, two tie at 2.0, the kernel one has no
  // memoryMiB, and one gives cpu as the string "nan".
  nlohmann::json processes = nlohmann::json::array();
  processes.push_back({{"pid", 812}, {"name", "/usr/bin/python3 -u /data/larkspire/selfdrive/controlsd.py"}, {"user", "comma"}, {"cpu", 31.4}, {"memoryMiB", 212.5}});
  processes.push_back({{"pid", 901}, {"name", "./ui --fullscreen"}, {"user", "comma"}, {"cpu", 18.2}, {"memoryMiB", 148.0}});
  processes.push_back({{"pid", 77}, {"name", "[kworker/0:1]"}, {"user", "root"}, {"cpu", 2.0}, {"kernel", true}});
  processes.push_back({{"pid", 640}, {"name", "/bin/sh -c /data/start.sh"}, {"user", "comma"}, {"cpu", 2.0}, {"memoryMiB", 1.2}});
  processes.push_back({{"pid", 655}, {"name", "camerad"}, {"user", "comma"}, {"cpu", "nan"}, {"memoryMiB", 64.0}});
  processes.push_back({{"pid", 700}, {"name", "modeld"}, {"user", "comma"}, {"cpu", 24.9}, {"memoryMiB", 530.1}});
  monitor["processes"] = processes;
  return monitor.dump();
}

FakeDiagnostics addDiagnosticsEndpoints(FakeDevice& device) {
  FakeDiagnostics diagnostics(device);  // its routes keep their state
  // This route is already built into the device, so only its reply is replaced, by one that also
  // lists cores and processes.
  device.setDashboard("system/monitor", FakeDiagnostics::sampleMonitor());
  return diagnostics;
}

}  // namespace fakes
