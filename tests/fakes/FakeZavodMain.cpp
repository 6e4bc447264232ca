// The fake zavod as a program, for tests that run the app as a whole (the usage below says
// what it serves).
#include "fakes/FakeDevice.h"
#include "fakes/FakeDeviceDiagnostics.h"
#include "fakes/FakeDeviceDrives.h"
#include "fakes/FakeDeviceModels.h"
#include "fakes/FakeDeviceNavigation.h"
#include "fakes/FakeDeviceSentry.h"
#include "fakes/FakeDeviceSettings.h"
#include "fakes/FakeDeviceSoftware.h"
#include "fakes/FakeDeviceStatusTools.h"
#include "support/ProgramHelp.h"
#include "support/TerminationSignals.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Half an hour of a drive at `perSecond` lines a second, the speed (in m/s on the wire) one MPH
// up at each line from 10 to 69 MPH, so every line a page is given reads differently from the last.
std::vector<fakes::Piece> drivingFeed(int perSecond) {
  perSecond = std::clamp(perSecond, 1, 100);
  constexpr double metresPerSecondPerMph = 0.44704;
  std::vector<fakes::Piece> lines;
  const int count = perSecond * 30 * 60;
  lines.reserve(static_cast<std::size_t>(count));
  const auto pause = std::chrono::milliseconds(1000 / perSecond);
  for (int i = 0; i < count; ++i) {
    const double mph = 10 + i % 60;
    char line[96];
    std::snprintf(line, sizeof line, "{\"onroad\":true,\"en\":true,\"act\":true,\"v\":%.4f}\n", mph * metresPerSecondPerMph);
    lines.push_back({line, i == 0 ? std::chrono::milliseconds(0) : pause});
  }
  return lines;
}

// A device whose texts and numbers are at the ends of what JSON carries: a settings page of a
// 3,000-character label beside a 500-character value, a sentry event a thousand years past the
// end of time and counts below zero, a log modified "at -1", a monitor of 1e308 GiB free and
// -1e300 V, a model summary of -3 models, a controller term of 1e60 and an Auto Learn report of
// suggestions no parameter can be and a long status beside its stale mark.
void makeHostile(fakes::FakeDevice& device, fakes::FakeDiagnostics& diagnostics, fakes::FakeSentry& sentry,
                 fakes::FakeModels& models, fakes::FakeSoftware& software) {
  software.setReport(fakes::FakeSoftware::hostileReport());
  std::string label, value;
  for (int i = 0; label.size() < 3000; ++i) label += "Hostile label " + std::to_string(i) + " ";
  for (int i = 0; value.size() < 500; ++i) value += "value" + std::to_string(i) + " ";
  label.resize(3000);
  value.resize(500);
  device.setPage("hub", R"({"page":"hub","title":"Settings","view":"hub","rows":[],"sections":[
    {"id":"device","title":"Device & System","pages":[{"id":"huge","title":"Huge"}]}]})");
  device.setPage("huge", R"({"page":"huge","title":"Huge","view":"huge","rows":[{"label":")" + label + R"(","value":")" + value +
                             R"("},{"label":"Short","value":"On"}]})");
  sentry.setEvents(R"({"events":[{"eventId":"evt-far","kind":"bump","systemTimeMs":1e300,"images":["cabin"]}],)"
                   R"("storageBytes":-5,"capacity":-5})");
  diagnostics.setWrenholtLogs(R"({"sessions":[{"name":"session-1.log","modifiedAt":-1,"outcome":"projected","size":-1}],)"
                              R"("others":[{"name":"wrenholt.log","size":-5}]})");
  device.setDashboard("system/monitor", R"({"cpuPercent":1e300,"memory":{"percent":-3},"storage":{"freeGiB":1e308},)"
                                        R"("batteryVoltage":-1e300,"uptimeSeconds":-1e300,"processCount":-4,)"
                                        R"("cores":[{"name":"cpu0","percent":1e300}],)"
                                        R"("processes":[{"pid":1,"name":"hostile","user":"root","cpu":1e300,"memoryMiB":1e308}]})");
  nlohmann::json manager = nlohmann::json::parse(models.manager());
  manager["summary"] = {{"installed", -1}, {"total", -3}};
  models.setManager(manager.dump());
  models.setLive(R"({"state":"current","bootStabilizing":false,"sessionId":"hostile","sampleIndex":1,"values":{)"
                 R"("desiredLateralAccel":0.1,"actualLateralAccel":0.1,"desiredLongitudinalAccel":0,"actualLongitudinalAccel":0,)"
                 R"("speedMps":20,"controlsActive":true,"controlsFresh":true,"poseFresh":true,)"
                 R"("lateralP":1e60,"lateralI":-1e300,"lateralD":0.125,"lateralF":1e7,)"
                 R"("longitudinalP":1e300,"longitudinalI":0,"longitudinalF":-2}})");
}

// `count` drives, the newest first, one an hour back from a day in December 2026, each named
// "Drive NNNN" by its place from the oldest.
std::string manyDrives(int count) {
  nlohmann::json drives = nlohmann::json::array();
  for (int i = count - 1; i >= 0; --i) {
    char id[32], name[32];
    std::snprintf(id, sizeof id, "2026-%02d-%02d--%02d-00", 1 + i / 672 % 12, 1 + i / 24 % 28, i % 24);
    std::snprintf(name, sizeof name, "Drive %04d", i);
    drives.push_back({{"routeId", std::string(id) + "-" + std::to_string(i)},
                      {"displayName", name},
                      {"startTime", 1797400800 - (count - i) * 3600},
                      {"segmentCount", 1 + i % 5},
                      {"availability", "ready"},
                      {"segments", nlohmann::json::array()}});
  }
  return drives.dump();
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: fake-zavod TOKEN [ADDRESS [PORT [SOURCE JSON]...]]\n"
      "The zavod device on loopback, for tests that run the app as a whole: serves on ADDRESS\n"
      "(127.0.0.1) and PORT (a free one), wants TOKEN as the API token, prints \"Serving ADDRESS:PORT\"\n"
      "and runs until SIGTERM or SIGINT, printing \"Deleted sentry ID\" (\"all\" for every event)\n"
      "for each sentry deletion. Each SOURCE JSON pair replaces what a dashboard source\n"
      "(\"software/status\", \"drives/stats\"...) answers, or, for a SOURCE of\n"
      "\"settings/pages/NAME\", the settings page NAME (\"hub\" for the settings home).\n"
      "It serves a small set of settings pages, three sample drives, three sample sentry events with\n"
      "their stills, a snapshot of each camera, a model manager, a moving live control sample, the\n"
      "sound packs (a download moves on at every read), networks and Bluetooth.\n"
      "Environment: FAKE_ZAVOD_CLIP names a video file that the drives' segment clips are, each\n"
      "after one reply of 202; FAKE_ZAVOD_SOFTWARE set serves the updater's status;\n"
      "FAKE_ZAVOD_LIVE=N drives at N live lines a second (1 to 100) for half an hour, engaged, the\n"
      "speed climbing by 1 MPH a line from 10 to 69 and round again; FAKE_ZAVOD_HOSTILE set sends\n"
      "texts and numbers at the ends of what JSON carries (a settings page \"Huge\", sentry, the\n"
      "Wrenholt logs, the system monitor, the models' summary, the live plots, the Auto Learn\n"
      "report); FAKE_ZAVOD_DRIVES=N lists N drives (1 to 100000) in place of the samples.\n");
  // Before the server's threads start, so only the wait below sees them.
  testing_support::TerminationSignals signals;

  fakes::FakeDevice::Options options;
  if (argc > 1) options.token = argv[1];
  if (argc > 2) options.address = argv[2];
  if (argc > 3) options.port = testing_support::portArgument(argv[3], "fake-zavod");
  fakes::FakeDevice device(options);
  fakes::addSampleSettings(device);
  fakes::FakeDiagnostics diagnostics = fakes::addDiagnosticsEndpoints(device);
  constexpr std::string_view settingsPage = "settings/pages/";
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string_view source = argv[i];
    if (source.starts_with(settingsPage)) device.setPage(std::string(source.substr(settingsPage.size())), argv[i + 1]);
    else device.setDashboard(argv[i], argv[i + 1]);
  }
  fakes::addNavigationEndpoints(device);
  // The updater's actions and the Auto Learn report always; its status only with
  // FAKE_ZAVOD_SOFTWARE set, so the dashboard's software/status stays as given otherwise.
  fakes::FakeSoftware software(device, {.serveStatus = std::getenv("FAKE_ZAVOD_SOFTWARE") != nullptr});
  fakes::FakeSentry sentry(device);
  sentry.onDelete([](const std::string& removed) {
    std::printf("Deleted sentry %s\n", removed.c_str());
    std::fflush(stdout);
  });
  fakes::FakeModels models(device);
  // Sound packs (three, a download that moves on at every read), networks and Bluetooth.
  fakes::FakeStatusTools statusTools(device);
  fakes::FakeDrives drives(device);
  std::string clip;
  if (const char* file = std::getenv("FAKE_ZAVOD_CLIP")) {
    std::ifstream in(file, std::ios::binary);
    clip.assign(std::istreambuf_iterator<char>(in), {});
  }
  drives.loadSample(clip, 1);
  if (const char* count = std::getenv("FAKE_ZAVOD_DRIVES")) drives.setDrives(manyDrives(std::clamp(std::atoi(count), 1, 100000)));
  if (std::getenv("FAKE_ZAVOD_HOSTILE")) makeHostile(device, diagnostics, sentry, models, software);
  if (const char* rate = std::getenv("FAKE_ZAVOD_LIVE")) device.setLive(drivingFeed(std::atoi(rate)), fakes::Reply::Ending::hold);
  std::printf("Serving %s:%u\n", device.address().c_str(), static_cast<unsigned>(device.port()));
  std::fflush(stdout);
  signals.wait();
  return 0;
}
