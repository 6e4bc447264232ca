// The app and the widgets started as people start programs: twice for the same user's folders
// (the second says where the first serves and changes nothing of its files), again with any
// folder of the first's shared, over notes that tell nothing, on a damaged settings file (kept
// aside, never written over), on a port another program holds (said before anything starts),
// with a standard stream closed (put on /dev/null, never on a file or socket of the app's),
// ended by the terminal closing (SIGHUP) as cleanly as by SIGTERM, an upload in flight taken
// away, ended at once by a signal while still starting, and started under nohup, where SIGHUP
// ends neither.
#include "platform/web/WebFront.h"
#include "support/AppProcess.h"
#include "support/KeptAside.h"
#include "support/OtherUsers.h"
#include "support/PausePipe.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::AppLaunch;
using testing_support::AppPage;
using testing_support::AppProcess;
using testing_support::TempFolder;

// Every file under `folder` with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// The program started once more with the same folders, to its end; its standard output and
// error together.
testing_support::ProcessResult startAgain(const std::string& exe, const TempFolder& home,
                                          const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing_support::runProcess(
      argv, {.deadline = 60s, .environment = testing_support::appEnvironment(home), .withStandardError = true});
}

// The program's environment in `home`, on loopback only.
std::vector<std::string> loopbackEnvironment(const TempFolder& home) {
  auto environment = testing_support::appEnvironment(home);
  environment.push_back("LARKSPIRE_LOOPBACK_ONLY=1");
  return environment;
}

std::vector<std::string> withAppPeers(std::vector<std::string> arguments) {
  auto all = testing_support::loopbackAppArguments();
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

struct Program {
  const char* name;
  std::string exe;
  bool appPeers;
};

const Program programs[] = {{"larkspire-car", LARKSPIRE_CAR_EXE, true}, {"dovrin-widgets", DOVRIN_WIDGETS_EXE, false}};

TEST(AppStart, ASecondStartForTheSameFoldersSaysWhereTheFirstServesAndChangesNothing) {
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    TempFolder home("larkspire-app-twice");
    std::optional<AppProcess> first(std::in_place, program.exe, home, AppLaunch{.appPeers = program.appPeers});
    const std::string address = "http://127.0.0.1:" + std::to_string(first->port()) + "/?t=" + first->token();
    // The settings, the saved places and the tokens.
    const auto before = filesUnder(home / "config");
    ASSERT_FALSE(before.empty());

    // On a port of its own and on the first's: either way the first runs, and the second
    // gives none of its settings and makes no new token.
    std::vector<std::string> settings{"--new-token"};
    if (program.appPeers)
      settings.insert(settings.end(), {"--routing-server", "http://127.0.0.1:1/second", "--map-tiles", ""});
    for (const std::string& port : {std::string("0"), std::to_string(first->port())}) {
      SCOPED_TRACE("--port " + port);
      auto arguments = settings;
      arguments.insert(arguments.end(), {"--port", port});
      const auto second = startAgain(program.exe, home, program.appPeers ? withAppPeers(arguments) : arguments);
      EXPECT_FALSE(second.killedAtDeadline) << "the second start still ran after 60 s";
      EXPECT_EQ(second.exitCode, 1) << second.output;
      EXPECT_NE(second.output.find("already running for this user (process " + std::to_string(first->pid()) + ")"),
                std::string::npos)
          << second.output;
      EXPECT_NE(second.output.find(address + "\n"), std::string::npos) << "where the first serves: " << second.output;
      EXPECT_EQ(second.output.find("Open "), std::string::npos) << "the second serves nothing: " << second.output;
      EXPECT_EQ(filesUnder(home / "config"), before) << "the second start changed the first's files";
    }
    AppPage page(first->port(), first->token());
    EXPECT_TRUE(page.resync(20s)) << "the first serves on";

    // Once the first has ended, a start with the same folders runs.
    const auto ended = first->terminate(5s);
    ASSERT_TRUE(ended);
    first.reset();
    AppProcess next(program.exe, home, AppLaunch{.appPeers = program.appPeers});  // throws unless it serves
    EXPECT_NE(next.port(), 0);
  }
}

// A person told that the app already runs removes what looks like its lock: every file in its
// folder goes (the lock file older versions kept among them), and a second start is still refused
// while the first runs.
TEST(AppStart, ASecondStartIsRefusedWhileTheFirstRunsWhateverWasRemovedFromItsFolder) {
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    TempFolder home("larkspire-app-removed-lock");
    AppProcess first(program.exe, home, AppLaunch{.appPeers = program.appPeers});
    std::size_t removed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home / "config"))
      if (entry.is_regular_file()) removed += fs::remove(entry.path()) ? 1 : 0;
    ASSERT_GT(removed, 0u);
    std::vector<std::string> argv{program.exe};
    for (const auto& argument : program.appPeers ? withAppPeers({"--port", "0"}) : std::vector<std::string>{"--port", "0"})
      argv.push_back(argument);
    const auto second = testing_support::runProcess(argv, {.deadline = 60s,
                                                           .environment = testing_support::appEnvironment(home),
                                                           .withStandardError = true,
                                                           .killOncePrinted = "Open http"});
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_NE(second.output.find("already running for this user"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("Open "), std::string::npos) << "a second instance serves: " << second.output;
    AppPage page(first.port(), first.token());
    EXPECT_TRUE(page.resync(20s)) << "the first serves on";
  }
}

TEST(AppStart, APortAnotherProgramHoldsIsToldWithHowToChooseAnotherBeforeAnythingStarts) {
  // Another program's listener (the web front's own kind, at a port of the system's choice).
  const platform::web::LoopbackListener other(0);
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    TempFolder home("larkspire-app-port");
    const std::vector<std::string> port{"--port", std::to_string(other.port())};
    const auto run = startAgain(program.exe, home, program.appPeers ? withAppPeers(port) : port);
    EXPECT_FALSE(run.killedAtDeadline);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("port " + std::to_string(other.port()) + " of 127.0.0.1 is in use by another program"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("--port PORT"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("--port 0"), std::string::npos) << run.output;
    // Nothing had started: no model server, no raw system text.
    EXPECT_EQ(run.output.find("serving"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("bind"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Open "), std::string::npos) << run.output;
  }
}

// A port below 1024 is for the system's own services: a start that may not serve there is told
// what to give --port, as for a port another program holds, before anything starts. The
// programs run in a user namespace of the test's own, which may take no such port whoever runs
// the tests.
TEST(AppStart, APortBelow1024ThatCannotBeServedIsToldWithWhatToGivePort) {
  int least = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> least;
  if (least <= 80) GTEST_SKIP() << "any user may serve on port 80 here";
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    TempFolder home("larkspire-app-low-port");
    std::vector<std::string> argv{program.exe};
    const std::vector<std::string> port{"--port", "80"};
    for (const auto& a : program.appPeers ? withAppPeers(port) : port) argv.push_back(a);
    const auto run = testing_support::runProcess(
        argv, {.deadline = 60s,
               .environment = loopbackEnvironment(home),
               .withStandardError = true,
               .prepare = [] { return testing_support::becomeInNewUserNamespace(1000); },
               .killOncePrinted = "Open http"});
    if (run.exitCode == 125) GTEST_SKIP() << "this system makes no user namespace";
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output, std::string(program.name) +
                              ": cannot serve on 127.0.0.1:80: a port below 1024 is for the system's own services; "
                              "start with --port PORT from 1024 to 65535, or --port 0 for any free one\n");
  }
}

// What a person reads first is where the page is: a warning of the start (a token file that
// holds no token) follows the line that says it, where it came before.
TEST(AppStart, AWarningOfTheStartComesAfterTheLineThatSaysWhereThePageIs) {
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    TempFolder home("larkspire-app-warning");
    const fs::path folder = home / "config" / "larkspire";
    fs::create_directories(folder);
    std::ofstream(folder / (program.appPeers ? "web-token" : "widgets-token")) << "not a token\n";
    std::vector<std::string> argv{program.exe};
    const std::vector<std::string> port{"--port", "0"};
    for (const auto& a : program.appPeers ? withAppPeers(port) : port) argv.push_back(a);
    const auto run = testing_support::runProcess(argv, {.deadline = 60s,
                                                        .environment = loopbackEnvironment(home),
                                                        .withStandardError = true,
                                                        .killOncePrinted = "a new token takes its place"});
    ASSERT_TRUE(run.killedOncePrinted) << run.output;
    // The token file is kept aside, and the log says so.
    const auto open = run.output.find("Open http"), warning = run.output.find("The web token file ");
    ASSERT_NE(open, std::string::npos) << run.output;
    EXPECT_LT(open, warning) << run.output;
    EXPECT_EQ(run.output.substr(0, open).find("INFO "), std::string::npos) << run.output;
  }
}

TEST(AppStart, AClosedStandardStreamIsOpenedOnDevNullAndTheAppServes) {
  for (const Program& program : programs) {
    for (int closed = 0; closed <= 2; ++closed) {
      SCOPED_TRACE(std::string(program.name) + " without descriptor " + std::to_string(closed));
      TempFolder home("larkspire-app-closed");
      AppProcess app(program.exe, home, AppLaunch{.closedDescriptor = closed, .appPeers = program.appPeers});
      std::error_code ec;
      const fs::path stream = "/proc/" + std::to_string(app.pid()) + "/fd/" + std::to_string(closed);
      EXPECT_EQ(fs::read_symlink(stream, ec).string(), "/dev/null")
          << "the app's first file or socket took the closed stream's place";
      AppPage page(app.port(), app.token());
      EXPECT_TRUE(page.resync(20s)) << "the page got no window";
      const auto ended = app.terminate(5s);
      ASSERT_TRUE(ended);
      EXPECT_TRUE(ended->status == 0 || ended->status == 1) << "exit status " << ended->status;
    }
  }
}

// Asks for the window until its HTML holds `text`; whether it did within 30 s.
bool shows(AppPage& page, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (page.html().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !page.resync(20s)) return false;
  }
  return true;
}

// The node a person taps to act on `text`: the last tappable one before it in the window.
std::string tapTarget(const std::string& html, const std::string& text) {
  const auto at = html.find(text);
  if (at == std::string::npos) return {};
  static const std::regex tappable("data-id=\"([^\"]+)\" data-ev=\"tap\"");
  std::string id;
  for (std::sregex_iterator it(html.begin(), html.begin() + static_cast<std::ptrdiff_t>(at), tappable), end; it != end; ++it)
    id = (*it)[1];
  return id;
}

// The upload folders ("larkspire-import-…") in `folder`, with the bytes their files hold; none
// while the folder is not there.
std::map<std::string, std::uintmax_t> uploadsIn(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> uploads;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) {
    if (!entry.path().filename().string().starts_with("larkspire-import-")) continue;
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(entry.path(), ec)) bytes += file.file_size(ec);
    uploads[entry.path().filename()] = bytes;
  }
  return uploads;
}

TEST(AppStart, ClosingTheTerminalEndsTheAppInOrderAndTakesAnUploadInFlightAway) {
  TempFolder home("larkspire-app-hangup");
  AppProcess app(LARKSPIRE_CAR_EXE, home);
  AppPage page(app.port(), app.token());
  // The model server's Models tab, and its file importer.
  const struct {
    const char* tap;
    const char* then;
  } steps[] = {{"Torvane · ", "<span class=\"tab-title\">Models</span>"},
               {"<span class=\"tab-title\">Models</span>", "Add Model File"},
               {"Add Model File", "type=\"file\""}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.tap);
    ASSERT_TRUE(shows(page, step.tap)) << page.html();
    const std::string id = tapTarget(page.html(), step.tap);
    ASSERT_FALSE(id.empty()) << page.html();
    page.tap(id);
    ASSERT_TRUE(shows(page, step.then)) << page.html();
  }
  std::smatch importer;
  static const std::regex input("type=\"file\"[^>]*data-id=\"([^\"]+)\" data-ev=\"upload\"");
  ASSERT_TRUE(std::regex_search(page.html(), importer, input)) << page.html();

  // A 37 MB model on its way, as the page sends one: the first megabyte, and the rest to come.
  const std::string host = "127.0.0.1:" + std::to_string(app.port());
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket upload(io);
  upload.connect({boost::asio::ip::address_v4::loopback(), app.port()});
  const std::string head = "POST /upload?id=" + importer[1].str() + "&name=tuned.onnx HTTP/1.1\r\nHost: " + host +
                           "\r\nOrigin: http://" + host + "\r\nAuthorization: Bearer " + app.token() +
                           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(37u << 20) + "\r\n\r\n";
  boost::asio::write(upload, boost::asio::buffer(head));
  boost::asio::write(upload, boost::asio::buffer(std::string(1u << 20, 'x')));
  // Uploads come in where the Models tab stages its imports.
  const fs::path staging = home / "cache" / "larkspire" / "imports";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  const auto received = [&] {
    const auto uploads = uploadsIn(staging);
    return uploads.size() == 1 && uploads.begin()->second == (1u << 20);
  };
  while (!received() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(received()) << "the app holds no part of the upload";

  const auto ended = app.terminate(5s, SIGHUP);
  ASSERT_TRUE(ended) << "the app did not end within 5 s of SIGHUP";
  // 0 for an orderly end; 1 when the app ended itself after 1.5 s of it (a machine so busy
  // that the orderly end is late); 129 is the signal's own.
  EXPECT_TRUE(ended->status == 0 || ended->status == 1) << "exit status " << ended->status;
  EXPECT_EQ(uploadsIn(staging), (std::map<std::string, std::uintmax_t>{})) << "the cut-off upload stayed";
}

TEST(AppStart, ClosingTheTerminalEndsTheWidgetsInOrderToo) {
  TempFolder home("larkspire-widgets-hangup");
  AppProcess widgets(DOVRIN_WIDGETS_EXE, home, AppLaunch{.appPeers = false});
  AppPage page(widgets.port(), widgets.token());
  const auto ended = widgets.terminate(5s, SIGHUP);
  ASSERT_TRUE(ended) << "the widgets did not end within 5 s of SIGHUP";
  EXPECT_EQ(ended->status, 0);
}

// The program started with the environment of `home` changed by `changes` ("NAME=value"), to its
// end; its standard output and error together.
testing_support::ProcessResult startWith(const Program& program, const TempFolder& home,
                                         const std::vector<std::string>& changes) {
  auto environment = testing_support::appEnvironment(home);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('=') + 1);
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
    environment.push_back(change);
  }
  std::vector<std::string> argv{program.exe};
  for (const auto& argument : program.appPeers ? withAppPeers({"--port", "0"}) : std::vector<std::string>{"--port", "0"})
    argv.push_back(argument);
  return testing_support::runProcess(argv, {.deadline = 60s,
                                            .environment = environment,
                                            .withStandardError = true,
                                            .killOncePrinted = "Open http"});
}

// The folders a program locks in `home`, each with the first's note in it.
std::vector<fs::path> lockedFolders(const Program& program, const TempFolder& home) {
  const fs::path config = home / "config" / "larkspire", data = home / "data" / "larkspire",
                 cache = home / "cache" / "larkspire";
  if (std::string(program.name) == "larkspire-car") return {config, data, cache, cache / "run"};
  return {config / program.name, cache / "run" / program.name};
}

// Every folder the first holds is its alone: a start after its configuration folder was moved
// away, or with a configuration folder of its own over the same other folders, is refused, told
// which of the first's folders it holds and where its page is, and the first serves on.
TEST(AppStart, AStartThatSharesAnyFolderWithTheFirstIsRefusedAndToldWhichItHolds) {
  for (const Program& program : programs) {
    for (const bool movedAway : {true, false}) {
      SCOPED_TRACE(std::string(program.name) + (movedAway ? ", its configuration moved away" : ", another configuration"));
      TempFolder home("larkspire-app-shared-folders");
      AppProcess first(program.exe, home, AppLaunch{.appPeers = program.appPeers});
      const std::string address = "http://127.0.0.1:" + std::to_string(first.port()) + "/?t=" + first.token();
      std::vector<std::string> changes;
      if (movedAway)
        fs::rename(home / "config" / "larkspire", home / "config" / "larkspire.away");
      else
        changes.push_back("XDG_CONFIG_HOME=" + (home / "other-config").string());

      const auto second = startWith(program, home, changes);
      EXPECT_EQ(second.exitCode, 1) << second.output;
      EXPECT_EQ(second.output.find("Open "), std::string::npos) << "a second instance serves: " << second.output;
      const std::string running = "already running for this user (process " + std::to_string(first.pid()) +
                                  ") and holding the folder ";
      const auto named = second.output.find(running);
      ASSERT_NE(named, std::string::npos) << second.output;
      const std::string folder = second.output.substr(named + running.size(), second.output.find(';', named) - named - running.size());
      const auto held = lockedFolders(program, home);
      EXPECT_NE(std::find(held.begin() + 1, held.end(), fs::path(folder)), held.end())
          << "not one of the first's folders beside its configuration: " << folder;
      EXPECT_NE(second.output.find("its page is at\n" + address + "\n"), std::string::npos) << second.output;
      AppPage page(first.port(), first.token());
      EXPECT_TRUE(page.resync(20s)) << "the first serves on";
    }
  }
}

// Whatever became of the first's notes (gone, replaced by another's, bytes that are no note, a
// folder, a link), a second start says the first runs, and which process it is as its lock
// tells, but never "still starting" of a program that serves, nor any of those bytes.
TEST(AppStart, ASecondStartOverNotesThatTellNothingSaysTheFirstRunsAndPrintsNoneOfTheirBytes) {
  TempFolder home("larkspire-app-notes");
  const Program& program = programs[0];
  AppProcess first(program.exe, home, AppLaunch{.appPeers = program.appPeers});
  const std::string note = std::string(program.name) + ".instance";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"no note", [](const fs::path&) {}},
      {"another's note", [](const fs::path& at) { std::ofstream(at) << "1\nhttp://127.0.0.1:1/?t=theirs\n"; }},
      {"bytes that are no note", [](const fs::path& at) { std::ofstream(at) << "\x1b[2J\x1b]0;theirs\x07\xff\n"; }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"a link to /etc/shadow", [](const fs::path& at) { fs::create_symlink("/etc/shadow", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& folder : lockedFolders(program, home)) {
      fs::remove_all(folder / note);
      c.make(folder / note);
    }
    const auto second = startWith(program, home, {});
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_NE(second.output.find("already running for this user (process " + std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.output;
    EXPECT_NE(second.output.find("where its page is can't be told"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("still starting"), std::string::npos) << second.output;
    for (const char* theirs : {"theirs", "\x1b", "\xff", "root:"})
      EXPECT_EQ(second.output.find(theirs), std::string::npos) << "printed their bytes: " << second.output;
  }
}

// A settings file a person edited by hand and left a stray comma in: the app starts and keeps the
// options it was given as settings, but first keeps the person's file aside, with its bytes as
// they were, under a name with the time, and says so naming both by their own paths.
TEST(AppStart, ADamagedSettingsFileIsKeptAsideWithItsBytesBeforeOptionsAreKeptAsSettings) {
  TempFolder home("larkspire-app-damaged-settings");
  const fs::path folder = home / "config" / "larkspire";
  fs::create_directories(folder);
  const std::string persons = "{\n  \"values\": {\n    \"keepScreenOn\": false,\n    \"zavod.port\": 8781,\n  }\n}\n";
  std::ofstream(folder / "defaults.json") << persons;
  const fs::path log = home / "app.log";
  AppProcess app(LARKSPIRE_CAR_EXE, home,
                 AppLaunch{.arguments = {"--routing-server", "http://127.0.0.1:1/route", "--map-tiles",
                                         "http://127.0.0.1:1/{z}/{x}/{y}.png"},
                           .errorOutput = log});
  const auto kept = testing_support::keptAside(folder / "defaults.json");
  ASSERT_EQ(kept.size(), 1u) << "the person's file was not kept aside";
  EXPECT_EQ(kept.begin()->second, persons) << "the person's bytes changed";
  std::ifstream settings(folder / "defaults.json", std::ios::binary);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(settings), {}).find("http://127.0.0.1:1/{z}/{x}/{y}.png"),
            std::string::npos)
      << "the options were not kept as settings";
  // The log's lines come out once the page's address is.
  const std::string said = "The settings file " + (folder / "defaults.json").string() + " can't be read (";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::string text;
  while (text.find(said) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    std::ifstream logged(log, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(logged), {});
  }
  EXPECT_NE(text.find(said), std::string::npos) << text;
  EXPECT_NE(text.find("it is kept as " + kept.begin()->first.string()), std::string::npos) << text;
  EXPECT_EQ(text.find("/proc/self/fd"), std::string::npos) << text;
}

// The program started in `home` with `extra` in its environment and `ignored` ignored, its output
// dropped; its process.
pid_t startQuietly(const Program& program, const TempFolder& home, const std::string& extra,
                   const std::vector<int>& ignored = {}) {
  std::vector<std::string> args{program.exe, "--port", "0"};
  if (program.appPeers)
    for (const auto& a : testing_support::loopbackAppArguments()) args.push_back(a);
  auto environment = testing_support::appEnvironment(home);
  environment.push_back(extra);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int nowhere = ::open("/dev/null", O_WRONLY);
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
    for (int signal : ignored) ::signal(signal, SIG_IGN);
    testing_support::execProgram(args, environment);
  }
  return pid;
}

// How process `pid` ended, waited for up to `limit`: its wait status; none (and it is killed)
// when it still ran.
std::optional<int> endOf(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
  return status;
}

// A start held up before it serves (here at the pause once its folders are held, where a settings
// file on a slow or stuck disk would hold it) is ended at once by Ctrl-C, SIGTERM or its terminal
// closing, by that signal, as a program that set no handler is; where they waited for the loop
// that the app serves from, and a start that never got there could not be ended but by SIGKILL.
// One the program was started with ignored (SIGHUP under nohup) still leaves it waiting: the
// SIGTERM after it is what ends it.
TEST(AppStart, ASignalBeforeTheProgramServesEndsItAtOnceByThatSignal) {
  struct Case {
    int signal;
    std::vector<int> ignored;
    int endsBy;
  };
  const Case cases[] = {{SIGINT, {}, SIGINT}, {SIGTERM, {}, SIGTERM}, {SIGHUP, {}, SIGHUP}, {SIGHUP, {SIGHUP}, SIGTERM}};
  for (const Program& program : programs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ", signal " + std::to_string(c.signal) +
                   (c.ignored.empty() ? "" : ", started with it ignored"));
      TempFolder home("larkspire-app-signal-at-start");
      testing_support::PausePipe pause("LARKSPIRE_TEST_PAUSE_AFTER_FOLDERS", home / "pause");
      const pid_t pid = startQuietly(program, home, pause.environment(), c.ignored);
      ASSERT_TRUE(pause.waitForPause(60s)) << "it never came to the pause";
      ASSERT_EQ(::kill(pid, c.signal), 0);
      if (c.endsBy != c.signal) ASSERT_EQ(::kill(pid, c.endsBy), 0);
      const auto status = endOf(pid, 5s);
      ASSERT_TRUE(status) << "it still ran 5 s after the signal";
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.endsBy)
          << (WIFSIGNALED(*status) ? "ended by signal " + std::to_string(WTERMSIG(*status))
                                   : "exit status " + std::to_string(WEXITSTATUS(*status)));
    }
  }
}

// The signals a field of /proc/PID/status ("SigIgn", "SigCgt", "SigBlk") holds `signal` in.
bool inSignalField(pid_t pid, const std::string& field, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with(field + ":")) continue;
    const unsigned long long mask = std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return (mask >> (signal - 1) & 1) != 0;
  }
  ADD_FAILURE() << "no " << field << " in the status of process " << pid;
  return false;
}

// Started under nohup, neither program ends when its terminal closes: the kernel drops the
// signal (ignored, caught by no handler, not held back by the thread it goes to, so no thread
// waits for it either), each serves on after it, and each still ends in order on SIGTERM.
TEST(AppStart, StartedWithTheHangupIgnoredBothProgramsKeepIgnoringIt) {
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    TempFolder home("larkspire-app-nohup");
    AppProcess app(program.exe, home, AppLaunch{.appPeers = program.appPeers, .ignoredSignals = {SIGHUP}});
    EXPECT_TRUE(inSignalField(app.pid(), "SigIgn", SIGHUP)) << "the hangup is no longer ignored";
    EXPECT_FALSE(inSignalField(app.pid(), "SigCgt", SIGHUP)) << "a handler takes the hangup";
    EXPECT_FALSE(inSignalField(app.pid(), "SigBlk", SIGHUP)) << "the hangup is held for a thread to wait for";
    ASSERT_EQ(::kill(app.pid(), SIGHUP), 0);
    AppPage page(app.port(), app.token());
    EXPECT_TRUE(page.resync(20s)) << "it stopped serving after the hangup";
    const auto ended = app.terminate(5s);
    ASSERT_TRUE(ended) << "it did not end within 5 s of SIGTERM";
    EXPECT_TRUE(ended->status == 0 || ended->status == 1) << "exit status " << ended->status;
  }
}

}  // namespace
}  // namespace larkspire::car
