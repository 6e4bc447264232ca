// The app end to end: larkspire-car dials a zavod listening on loopback, which greets it, has
// its driving model uploaded and prepared on the CPU, and gets a frame answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "TorvaneORT/ServedModel.h"
#include "support/TempFolder.h"

namespace larkspire::car {
namespace {

using namespace torvane::ort::testing;
using torvane::server::testing::Frame;
namespace Zavod = torvane::server::testing::Zavod;

// The app as a child process with its own folders; stopped with SIGTERM at the end.
class AppProcess {
 public:
  AppProcess(const std::filesystem::path& home, const std::vector<std::string>& arguments) {
    std::vector<std::string> environment{"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                         "XDG_CONFIG_HOME=" + (home / "config").string(),
                                         "XDG_CACHE_HOME=" + (home / "cache").string(), "PATH=/usr/bin:/bin"};
    const std::string log = (home / "app.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      std::FILE* out = std::freopen(log.c_str(), "w", stdout);
      if (out) ::dup2(::fileno(stdout), 2);
      std::vector<char*> argv;
      for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~AppProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // SIGTERM, then the exit status within `seconds` (-1 when it did not end in time).
  int stop(int seconds) {
    ::kill(pid_, SIGTERM);
    for (int waited = 0; waited < seconds * 10; ++waited) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

TEST(AppServesZavodTest, DialledZavodIsGreetedServedAnEngineAndAFrame) {
  testing_support::TempFolder home("larkspire-app-zavod");
  const auto modelFile = home / "driving.onnx";
  makeDrivingModel(modelFile, true);
  const auto model = readBytes(modelFile);

  // The zavod listens on loopback; the app is told to dial it.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const auto port = std::to_string(ntohs(address.sin_port));

  // Every other address the app may use points at loopback too.
  AppProcess app(home.path(), {LARKSPIRE_CAR_EXE, "--port", "0", "--cable-address", "127.0.0.2", "--hotspot-address",
                               "127.0.0.3", "--torvane-index", "http://127.0.0.1:9/index.json", "--torvane-model-hub",
                               "http://127.0.0.1:9", "--torvane-code-host", "http://127.0.0.1:9", "--torvane-dial",
                               "127.0.0.1:" + port});
  std::unique_ptr<TestClient> zavod;
  ASSERT_NO_THROW(zavod = TestClient::accept(listener, 60));
  std::uint32_t seq = 0;
  ASSERT_NO_THROW(seq = requestEngine(*zavod, model, 2, 180));
  std::vector<std::uint8_t> warped(2 * 6 * 8 * 16, 7);
  std::vector<float> packed(12, 0.25f);
  zavod->send(Zavod::inferReq, seq, inferBody(41, Zavod::resetQueues, warped, packed));
  const Frame reply = zavod->receive(30);
  ASSERT_EQ(reply.type, Zavod::inferResp);
  EXPECT_EQ(reply.word(0), 41u);
  EXPECT_EQ(reply.word(1), 0u) << "status";

  zavod->close();
  const int status = app.stop(20);
  EXPECT_EQ(status, 0) << "the app stops its server and ends";
  ::close(listener);
  if (status != 0 || HasFailure()) {
    std::ifstream log(home / "app.log");
    std::cerr << std::string(std::istreambuf_iterator<char>(log), {});
  }
}

}  // namespace
}  // namespace larkspire::car
