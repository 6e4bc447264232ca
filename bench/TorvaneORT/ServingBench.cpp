// Serving latency of one driving-model frame on the CPU, on the same prepared model and inputs:
// (a) a bare loop of the runtime's run with I/O binding, (b) the engine's run(), (c) the whole
// frame path: a client sending INFER_REQ frames over loopback TCP to the server in this process
// and timing each INFER_RESP, (d) the floor any server pays: the same request and reply bytes
// over a loopback TCP connection to a thread that reads the request and writes the reply, with
// no model and no engine, and (e) the same floor with that thread reading and writing through the
// server's own transport code, and (f) the least server there is: the floor's thread running (a)'s
// bare run between reading the request and writing the reply (nothing staged, nothing read back).
// The columns run interleaved, one frame each per round (a, b, c, d, e, f, then b, c, d, e, f, a,
// ...), so that a machine drifting during the run moves all of them alike. Flat out and at 20 Hz
// (a frame starts every 50 ms), with p50/p99/max, the ratios to (a) both of the percentiles and
// as the median of per-round ratios, and our overhead two ways: (c) - (a) - (d), and (c) - (f),
// whose floor also pays whatever a reply as late as a run's costs more than a prompt one (on a
// virtual machine whose idle cores halt, waking a thread that waited a millisecond can cost more
// than one that waited a tenth of it). The server's own timing of each (c) frame splits it into
// staging, the engine's run, the output and what lies outside (the sockets and the wake-ups).
//
// (c)'s frames go over the connection that uploaded the model. With --fresh-link they go over a
// second connection that finds the model in the server's cache, as on every drive after the
// model's first: its client then starts like the floors' clients, without the upload's history
// in its congestion control.
//
// One run's figures move from run to run by more than the margins they are read against (the
// runtime's own run, the machine's other work), so they are read as the median of runs: with
// --runs R the program runs itself R times, each run in a process of its own, and prints each
// run's overheads and (c) p99 / (a) p99 and their medians over the runs. With --against OTHER,
// the same program built from other code runs R times too, its runs alternating with this
// build's (this, other, other, this, ...), so that both see the same machine.
//
//   torvane_ort_serving_bench [--seconds S] [--client-cpu K] [--threads N] [--fresh-link]
//                             [--runs R] [--against OTHER]
//     S: 100·S rounds flat out and 20·S rounds at 20 Hz (default 2: about 3 s and 8 s)
//     K: the client's side of (c) to (f) runs on a thread of its own on processor K, and
//        everything else (the server, the runtime, the floors' threads) on the process's other
//        processors, as on the device, where the zavod's client runs on a machine of its own.
//        Without it the client is the main thread, which also runs (a) and (b).
//     N: the runtime's intra-op threads in every column (default: as the server plans them, half
//        the machine's processors).
//     R: runs, each in a fresh process, read as their medians (default 1: one run, in this one)
//     OTHER: this benchmark as built from other code: R runs of it between this build's runs
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <onnxruntime_cxx_api.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TorvaneORT/OrtEngine.h"
#include "TorvaneORT/ServedModel.h"
#include "TorvaneServer/Engine/HostChip.h"
#include "TorvaneServer/Wire/TCPTransport.h"
#include "TorvaneServer/Wire/WireProtocol.h"
#include "support/ProgramHelp.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
using torvane::server::ElementType;
using torvane::server::TensorSpec;
namespace t = torvane::ort::testing;
namespace Wire = torvane::server::Wire;

struct Figures {
  double p50, p99, max;
};

double at(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {at(us, 0.50), at(us, 0.99), us.back()};
}

// The median of x[i] / a[i] over the rounds.
double medianRatio(const std::vector<double>& x, const std::vector<double>& a) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < x.size(); ++i) ratios.push_back(x[i] / a[i]);
  std::sort(ratios.begin(), ratios.end());
  return at(ratios, 0.50);
}

void sendAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

// False when the peer closed the connection first.
bool readAll(int fd, std::uint8_t* into, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::read(fd, into, count);
    if (n <= 0) return false;
    into += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// One whole frame as it goes on the wire: header, payload and the pad byte when one is due.
std::vector<std::uint8_t> wireFrame(Wire::Msg type, std::uint32_t seq, const std::vector<std::uint8_t>& payload) {
  const bool padded = Wire::needsPad(static_cast<std::int64_t>(payload.size()));
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(Wire::headerSize) + payload.size() + (padded ? 1 : 0));
  Wire::packHeader({static_cast<std::uint16_t>(type), seq, padded ? Wire::Flag::paddedBit : 0u,
                    static_cast<std::uint32_t>(payload.size())},
                   frame.data());
  std::memcpy(frame.data() + Wire::headerSize, payload.data(), payload.size());
  return frame;
}

// The client's side of a frame exchange on a connected socket: a request prepared once (only its
// sequence number and frame id change), written with one send loop; the reply's header and body
// are read into a buffer kept across frames. (c) and (d) time exactly this.
class FrameClient {
 public:
  FrameClient(int fd, std::vector<std::uint8_t> request) : fd_(fd), request_(std::move(request)), reply_(1 << 20) {}

  // Sends the request as frame `frameID` with sequence number `seq`; gives the reply's header.
  Wire::Header exchange(std::uint32_t seq, std::uint32_t frameID) {
    Wire::putU32(request_.data() + 8, seq);
    Wire::putU32(request_.data() + Wire::headerSize, frameID);
    auto t0 = Clock::now();
    sendAll(fd_, request_.data(), request_.size());
    sendUs_ = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (!readAll(fd_, reply_.data(), static_cast<std::size_t>(Wire::headerSize))) throw std::runtime_error("no reply");
    Wire::Header header = Wire::unpackHeader(reply_.data());
    std::size_t body = header.length + static_cast<std::size_t>(Wire::pad(header));
    if (Wire::headerSize + body > reply_.size()) throw std::runtime_error("reply too long");
    if (!readAll(fd_, reply_.data() + Wire::headerSize, body)) throw std::runtime_error("short reply");
    replyBytes_ = static_cast<std::size_t>(Wire::headerSize) + body;
    return header;
  }
  // How long the last request's send took: until the kernel had taken all of it.
  double lastSendUs() const { return sendUs_; }
  // The last reply as it came off the wire.
  std::vector<std::uint8_t> lastReply() const { return {reply_.begin(), reply_.begin() + replyBytes_}; }
  // The status word of the last INFER_RESP.
  std::uint32_t lastStatus() const { return lastField(4); }
  // The 32-bit word at `offset` in the last reply's payload.
  std::uint32_t lastField(int offset) const { return Wire::getU32(reply_.data() + Wire::headerSize + offset); }

 private:
  int fd_;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> reply_;
  std::size_t replyBytes_ = 0;
  double sendUs_ = 0;
};

// The floor columns' server: a loopback listener whose one connection, on a thread of its own,
// reads each request (header, then payload and pad) and answers with the same reply bytes the
// model server sent, socket options as the model server sets them. `plain` reads and writes
// with bare system calls; `serverTransport` through the model server's TCP transport (its frame
// reader, its socket options and its gathered send), so that (e) - (d) is that code's own cost.
class Floor {
 public:
  enum class Code { plain, serverTransport };

  // `between`, when given, runs on the floor's thread after each request is read and before the
  // reply is written (plain code only). `name` names the thread, for profiles and traces.
  Floor(std::vector<std::uint8_t> reply, Code code, const char* name, std::function<void()> between = {})
      : reply_(std::move(reply)), code_(code), between_(std::move(between)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the floor's listener failed");
    }
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client_ < 0 || ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("the floor's connect failed");
    }
    setOption(client_, IPPROTO_TCP, TCP_NODELAY, 1);
    server_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (server_ < 0) throw std::runtime_error("the floor's accept failed");
    setOption(server_, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(server_, SOL_SOCKET, SO_SNDBUF, 4194304);
    setOption(server_, SOL_SOCKET, SO_RCVBUF, 4194304);
    thread_ = std::thread([this] { code_ == Code::plain ? serve() : serveThroughTransport(); });
    pthread_setname_np(thread_.native_handle(), name);
  }
  ~Floor() {
    ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    for (int fd : {client_, server_, listener_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  int clientSocket() const { return client_; }

 private:
  static void setOption(int fd, int level, int option, int value) { ::setsockopt(fd, level, option, &value, sizeof value); }

  void serve() {
    std::vector<std::uint8_t> request(1 << 20);
    for (;;) {
      if (!readAll(server_, request.data(), static_cast<std::size_t>(Wire::headerSize))) return;
      Wire::Header header = Wire::unpackHeader(request.data());
      std::size_t body = header.length + static_cast<std::size_t>(Wire::pad(header));
      if (body > request.size() || !readAll(server_, request.data(), body)) return;
      if (between_) between_();
      sendAll(server_, reply_.data(), reply_.size());
    }
  }

  void serveThroughTransport() {
    torvane::server::TCPTransport link(server_, "floor");
    server_ = -1;  // the transport closes it
    const Wire::Header header = Wire::unpackHeader(reply_.data());
    const torvane::server::Bytes payload(reply_.data() + Wire::headerSize, header.length);
    try {
      for (;;) {
        auto request = link.recv();
        link.sendParts(Wire::Msg::inferResp, request.seq, std::span<const torvane::server::Bytes>(&payload, 1), {});
      }
    } catch (const std::exception&) {
      // the client closed its end
    }
  }

  std::vector<std::uint8_t> reply_;
  Code code_;
  std::function<void()> between_;
  int listener_ = -1;
  int client_ = -1;
  int server_ = -1;
  std::thread thread_;
};

// The processors this thread may run on.
cpu_set_t allowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_getaffinity failed");
  return set;
}

void runOn(const cpu_set_t& set) {
  if (::sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_setaffinity failed");
}

// A thread of its own pinned to one processor that runs the steps it is given one at a time and
// times each where it runs (the hand-off to it and back is not timed).
class ClientThread {
 public:
  explicit ClientThread(int cpu) : thread_([this, cpu] { serve(cpu); }) {
    pthread_setname_np(thread_.native_handle(), "client");  // for profiles
  }
  ~ClientThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ClientThread(const ClientThread&) = delete;
  ClientThread& operator=(const ClientThread&) = delete;

  // Runs `step` on the thread; its time in microseconds there. Rethrows what it threw.
  double timed(const std::function<void()>& step) {
    std::unique_lock lock(mutex_);
    step_ = &step;
    done_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return us_;
  }

 private:
  void serve(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::unique_lock lock(mutex_);
    try {
      runOn(one);
    } catch (...) {
      failure_ = std::current_exception();
    }
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || step_ != nullptr; });
      if (stop_) return;
      const std::function<void()>& step = *std::exchange(step_, nullptr);
      lock.unlock();
      std::exception_ptr failure;
      auto t0 = Clock::now();
      try {
        step();
      } catch (...) {
        failure = std::current_exception();
      }
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      lock.lock();
      us_ = us;
      if (failure) failure_ = failure;
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* step_ = nullptr;
  bool done_ = false;
  bool stop_ = false;
  double us_ = 0;
  std::exception_ptr failure_;
  std::thread thread_;
};

struct Column {
  const char* name;
  std::function<void()> step;
  std::vector<double> us;
  ClientThread* client = nullptr;  // where the step runs and is timed; null: this thread

  double timedStep() {
    if (client) return client->timed(step);
    auto t0 = Clock::now();
    step();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
};

// The server's own account of each (c) frame, from its INFER_RESP: staging, the engine's run,
// and its whole handling (staging, run, output read back); the rest of (c) is the sockets and
// the wake-ups. And how long the client's send of each request took in (c), (d) and (f).
struct ServerSplit {
  std::vector<double> staging, run, handling, outside;
  std::vector<double> sendC, sendD, sendF;
  void clear() {
    for (auto* v : {&staging, &run, &handling, &outside, &sendC, &sendD, &sendF}) v->clear();
  }
};

// `rounds` rounds of one timed frame per column; back to back (period 0) or each frame on an
// absolute grid of `period`. Round i starts with column i mod n and goes on in column order, so
// every column runs as often in every place of a round: a frame runs slower right after another
// frame of the runtime (on two cores by about 5 to 10 %), whichever column that is.
void measure(std::vector<Column>& columns, int rounds, std::chrono::microseconds period, ServerSplit& split) {
  for (int i = 0; i < 20; ++i) {
    for (auto& column : columns) column.timedStep();  // warm-up
  }
  split.clear();
  for (auto& column : columns) {
    column.us.clear();
    column.us.reserve(static_cast<std::size_t>(rounds));
  }
  auto next = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
      Column& column = columns[(static_cast<std::size_t>(i) + k) % columns.size()];
      if (period.count() > 0) {
        next += period;
        std::this_thread::sleep_until(next);
      }
      column.us.push_back(column.timedStep());
    }
  }
}

void print(const char* what, const Figures& f) {
  std::printf("  %-38s p50 %8.0f us   p99 %8.0f us   max %8.0f us\n", what, f.p50, f.p99, f.max);
}

void printRatio(const char* what, const Column& x, const Column& a) {
  Figures fx = figures(x.us), fa = figures(a.us);
  std::printf("  %-38s p50 %8.3f      p99 %8.3f      max %8.3f      median of rounds %6.3f\n", what, fx.p50 / fa.p50,
              fx.p99 / fa.p99, fx.max / fa.max, medianRatio(x.us, a.us));
}

// (c) - (a) - (d) and (c) - (f): per round, and from the columns' own percentiles.
void printOverhead(const Column& a, const Column& c, const Column& d, const Column& f) {
  const Figures fa = figures(a.us);
  auto line = [&](const char* what, double p50, double p99) {
    std::printf("  %-38s p50 %8.0f us   p99 %8.0f us   p50 %5.1f %% of (a) p50\n", what, p50, p99, 100.0 * p50 / fa.p50);
  };
  std::vector<double> overAD, overF;
  for (std::size_t i = 0; i < a.us.size(); ++i) {
    overAD.push_back(c.us[i] - a.us[i] - d.us[i]);
    overF.push_back(c.us[i] - f.us[i]);
  }
  const Figures rAD = figures(overAD), rF = figures(overF);
  const Figures fc = figures(c.us), fd = figures(d.us), ff = figures(f.us);
  line("our overhead (c)-(a)-(d), per round", rAD.p50, rAD.p99);
  line("our overhead from the percentiles", fc.p50 - fa.p50 - fd.p50, fc.p99 - fa.p99 - fd.p99);
  line("our overhead (c)-(f), per round", rF.p50, rF.p99);
  line("(c)-(f) from the percentiles", fc.p50 - ff.p50, fc.p99 - ff.p99);
}

// Every element 1, in the tensor's own type: what a frame of all-one pixels and floats stages.
void fillOnes(void* into, const TensorSpec& spec) {
  auto count = static_cast<std::size_t>(spec.count());
  switch (spec.type) {
    case ElementType::uint8: std::memset(into, 1, count); break;
    case ElementType::float16: std::fill_n(static_cast<std::uint16_t*>(into), count, std::uint16_t{0x3C00}); break;
    case ElementType::float_: std::fill_n(static_cast<float*>(into), count, 1.0f); break;
    default: std::memset(into, 0, static_cast<std::size_t>(spec.byteCount())); break;
  }
}

// MARK: runs read as their medians

// One run's printed figures: by pace ("flat out", "20 Hz") and by the label a line starts with,
// the numbers on that line in order (a column: p50, p99, max; a ratio: p50, p99, max, median of
// rounds; an overhead: p50 us, p99 us, p50 as a share of (a) p50).
using RunFigures = std::map<std::string, std::map<std::string, std::vector<double>>>;

RunFigures readRun(const std::string& output) {
  RunFigures figures;
  std::string pace;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    for (const char* name : {"flat out (", "20 Hz ("}) {
      if (line.starts_with(name)) pace = std::string(name, std::strlen(name) - 2);
    }
    const auto labelEnd = line.find(" p50 ");
    if (pace.empty() || !line.starts_with("  ") || labelEnd == std::string::npos) continue;
    std::string label = line.substr(2, labelEnd - 2);
    label.erase(label.find_last_not_of(' ') + 1);
    std::vector<double> numbers;
    std::istringstream words(line.substr(labelEnd));
    for (std::string word; words >> word;) {
      char* end = nullptr;
      const double value = std::strtod(word.c_str(), &end);
      if (end != word.c_str() && *end == '\0') numbers.push_back(value);
    }
    figures[pace][label] = std::move(numbers);
  }
  return figures;
}

// What the runs are read for: one number of one line of each pace, printed with `decimals`.
struct Reading {
  const char* name;
  const char* label;
  std::size_t index;
  int decimals;
};
constexpr Reading overheadAD{"(c)-(a)-(d) per round p50, % of (a)", "our overhead (c)-(a)-(d), per round", 2, 1};
constexpr Reading overheadF{"(c)-(f) per round p50, % of (a)", "our overhead (c)-(f), per round", 2, 1};
constexpr Reading tails{"(c) p99 / (a) p99", "(c)/(a)", 1, 2};
constexpr Reading readings[] = {
    {"(a) p50, us", "(a) runtime + binding", 0, 0},
    {"(b) p50, us", "(b) engine run()", 0, 0},
    {"(c) p50, us", "(c) INFER_REQ over TCP", 0, 0},
    {"(d) p50, us", "(d) the same bytes over TCP, no model", 0, 0},
    {"(f) p50, us", "(f) the same with (a)'s run between", 0, 0},
    {"(c) in the server: staging p50, us", "(c) in the server: staging", 0, 0},
    {"(c) in the server: engine run p50, us", "(c) in the server: engine run", 0, 0},
    {"(c) outside the server's handling p50, us", "(c) outside the server's handling", 0, 0},
    overheadAD,
    overheadF,
    tails,
};

double valueOf(const RunFigures& run, const std::string& pace, const Reading& reading) {
  const auto paceAt = run.find(pace);
  if (paceAt == run.end()) return std::nan("");
  const auto line = paceAt->second.find(reading.label);
  if (line == paceAt->second.end() || line->second.size() <= reading.index) return std::nan("");
  return line->second[reading.index];
}

// The median, least and greatest of what the runs read (a run that printed no such line aside).
std::string spread(std::vector<double> values, int decimals) {
  std::erase_if(values, [](double v) { return std::isnan(v); });
  if (values.empty()) return "none";
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  char text[96];
  std::snprintf(text, sizeof text, "%7.*f (%.*f to %.*f)", decimals, median, decimals, values.front(), decimals,
                values.back());
  return text;
}

// `runs` runs of this program, and as many of `other` when given, in turn; each run's overheads
// as it goes, then every reading's median over each build's runs.
int medianOfRuns(int runs, const std::optional<std::string>& other, const std::vector<std::string>& arguments,
                 double seconds) {
  std::vector<std::string> builds{std::filesystem::read_symlink("/proc/self/exe").string()};
  if (other) builds.push_back(*other);
  const auto deadline = std::chrono::seconds(300 + static_cast<int>(60 * seconds));
  std::vector<std::vector<RunFigures>> seen(builds.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < builds.size(); ++k) {
      // this, other, then other, this: each build as often first and second
      const std::size_t b = i % 2 == 0 ? k : builds.size() - 1 - k;
      std::vector<std::string> command{builds[b]};
      command.insert(command.end(), arguments.begin(), arguments.end());
      const auto result = testing_support::runProcess(command, deadline);
      if (result.exitCode != 0) throw std::runtime_error("a run of " + builds[b] + " failed");
      seen[b].push_back(readRun(result.output));
      const RunFigures& run = seen[b].back();
      std::printf("run %d of %d, %s: (c)-(f) %5.1f %% flat out, %5.1f %% at 20 Hz; (c)-(a)-(d) %5.1f %%, %5.1f %%; "
                  "(c) p99 / (a) p99 at 20 Hz %.2f\n",
                  i + 1, runs, b == 0 ? "this build" : "the other build", valueOf(run, "flat out", overheadF),
                  valueOf(run, "20 Hz", overheadF), valueOf(run, "flat out", overheadAD),
                  valueOf(run, "20 Hz", overheadAD), valueOf(run, "20 Hz", tails));
      std::fflush(stdout);
    }
  }
  std::printf("\nmedians over %d runs of each build (least to greatest)\n", runs);
  if (other) std::printf("the other build: %s\n", other->c_str());
  for (const char* pace : {"flat out", "20 Hz"}) {
    std::printf("%s%*s%s\n", pace, 44 - static_cast<int>(std::strlen(pace)), "",
                other ? "this build                  the other build" : "");
    for (const Reading& reading : readings) {
      std::printf("  %-42s", reading.name);
      for (const auto& build : seen) {
        std::vector<double> values;
        for (const RunFigures& run : build) values.push_back(valueOf(run, pace, reading));
        std::printf("%-28s", spread(values, reading.decimals).c_str());
      }
      std::printf("\n");
    }
  }
  return 0;
}

constexpr std::string_view usage =
    "Usage: torvane_ort_serving_bench [--seconds S] [--client-cpu K] [--threads N] [--fresh-link]\n"
    "                                 [--runs R] [--against OTHER]\n"
    "Serving latency of one driving-model frame on the CPU, six ways interleaved: (a) the runtime's\n"
    "bare run, (b) the engine's run(), (c) the whole path over loopback TCP, (d) the TCP floor,\n"
    "(e) the floor through the server's transport, (f) the floor with (a)'s run; flat out and at 20 Hz.\n"
    "  --seconds S     100*S rounds flat out and 20*S at 20 Hz (default 2)\n"
    "  --client-cpu K  the client's side of (c) to (f) on processor K, everything else on the others\n"
    "  --threads N     the runtime's intra-op threads in every column (default: the server's plan)\n"
    "  --fresh-link    (c)'s frames over a second connection that finds the model in the cache\n"
    "  --runs R        R runs, each in a fresh process, and the medians of their figures\n"
    "  --against OTHER this benchmark built from other code: R runs of it between this build's\n";

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(argc, argv, usage);
  double seconds = 2;
  std::optional<int> clientCpu;
  std::optional<int> intraOpThreads;
  bool freshLink = false;
  int runs = 1;
  std::optional<std::string> against;
  std::vector<std::string> runArguments;  // what each run of --runs is given
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = i + 1 < argc;
    if (arg == "--runs" && valued) {
      runs = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    if (arg == "--against" && valued) {
      against = std::filesystem::absolute(argv[++i]).string();
      continue;
    }
    if (arg == "--seconds" && valued) {
      seconds = std::max(0.5, std::atof(argv[i + 1]));
    } else if (arg == "--client-cpu" && valued) {
      clientCpu = std::atoi(argv[i + 1]);
    } else if (arg == "--threads" && valued) {
      intraOpThreads = std::max(1, std::atoi(argv[i + 1]));
    } else if (arg == "--fresh-link") {
      freshLink = true;
    } else {
      std::fprintf(stderr, "%.*s", static_cast<int>(usage.size()), usage.data());
      return 2;
    }
    runArguments.push_back(arg);
    if (arg != "--fresh-link") runArguments.push_back(argv[++i]);
  }
  if (runs > 1 || against) {
    try {
      return medianOfRuns(runs, against, runArguments, seconds);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  // The client's processor is taken away from everything else before any thread starts, so that
  // the server's and the runtime's threads inherit the rest.
  cpu_set_t others = allowedProcessors();
  if (clientCpu) {
    if (*clientCpu < 0 || *clientCpu >= CPU_SETSIZE || !CPU_ISSET(*clientCpu, &others) || CPU_COUNT(&others) < 2) {
      std::fprintf(stderr, "--client-cpu %d: not one of two or more processors this process may run on\n", *clientCpu);
      return 2;
    }
    CPU_CLR(*clientCpu, &others);
    runOn(others);
  }
  std::optional<ClientThread> clientThread;
  if (clientCpu) clientThread.emplace(*clientCpu);
  ClientThread* zavodSide = clientThread ? &*clientThread : nullptr;
  // The server plans half the active processors as intra-op threads; so do (a) and (b).
  std::optional<torvane::server::ScopedReadings> readings;
  torvane::server::PlatformReadings chosen = torvane::server::PlatformReadings::fromSystem();
  if (intraOpThreads) {
    chosen.activeProcessorCount = [n = *intraOpThreads] { return std::int64_t{2} * n; };
    readings.emplace(chosen);
  }
  testing_support::TempFolder folder("torvane-serving-bench");
  auto modelFile = folder / "driving.onnx";
  try {
    t::makeDrivingModel(modelFile, false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  auto modelBytes = t::readBytes(modelFile);
  auto threads = static_cast<int>(torvane::server::HostChip::cpuThreads());

  // (c) the server: the zavod's client uploads the model and waits for its engine; with a fresh
  // link it then connects again and asks for the same engine, which the cache holds.
  t::ServedModel served(folder / "cache");
  auto client = served.connect();
  std::uint32_t seq = 0;
  try {
    seq = t::requestEngine(*client, modelBytes, 1);
    if (freshLink) {
      client = served.connect();  // the server serves the newest connection
      seq = t::requestEngine(*client, modelBytes, 1);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Everything below runs the part model the server prepared and loaded.
  auto model = served.loadedPartModel(t::sha256Of(modelBytes));

  // (b) the engine, as the backend plans a CPU session.
  torvane::ort::SessionPlan plan{model, std::nullopt, {}, threads, "CPU", false, false};
  torvane::ort::OrtEngine engine({plan}, "cpu-bench", false, false);
  for (const auto& [name, spec] : engine.inputs()) fillOnes(engine.hostInput(name), spec);

  // (a) the bare runtime: same options, same inputs, buffers bound once.
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "bench");
  Ort::Session session(env, model.c_str(), t::cpuSessionOptions());
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::IoBinding binding(session);
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<Ort::Value> values;
  auto bind = [&](const TensorSpec& spec, bool output) {
    auto& bytes = buffers.emplace_back(static_cast<std::size_t>(spec.byteCount()));
    fillOnes(bytes.data(), spec);
    values.push_back(Ort::Value::CreateTensor(memory, bytes.data(), bytes.size(), spec.shape.data(), spec.shape.size(),
                                              static_cast<ONNXTensorElementDataType>(torvane::server::rawValue(spec.type))));
    if (output) {
      binding.BindOutput(spec.name.c_str(), values.back());
    } else {
      binding.BindInput(spec.name.c_str(), values.back());
    }
  };
  buffers.reserve(engine.inputs().size() + engine.outputs().size());
  for (const auto& [name, spec] : engine.inputs()) bind(spec, false);
  for (const auto& [name, spec] : engine.outputs()) bind(spec, true);
  Ort::RunOptions runOptions{nullptr};

  // One frame of all-one pixels and packed floats (desire, traffic_convention, action_t).
  std::vector<std::uint8_t> warped(2 * 6 * 128 * 256, 1);
  std::vector<float> packed(8 + 2 + 2, 1.0f);
  auto request = wireFrame(Wire::Msg::inferReq, 0, t::inferBody(0, 0, warped, packed));
  FrameClient servedClient(client->fd(), request);
  std::uint32_t frameID = 0;
  bool failed = false;
  ServerSplit split;
  std::function<void()> served_ = [&] {
    auto t0 = Clock::now();
    Wire::Header reply = servedClient.exchange(seq++, ++frameID);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (reply.msgType != static_cast<std::uint16_t>(Wire::Msg::inferResp) || servedClient.lastStatus() != 0) failed = true;
    auto field = [&](int at) { return static_cast<double>(servedClient.lastField(at)); };
    split.run.push_back(field(8));
    split.staging.push_back(field(12));
    split.handling.push_back(field(16));
    split.outside.push_back(us - field(16));
    split.sendC.push_back(servedClient.lastSendUs());
  };
  if (zavodSide) {
    zavodSide->timed(served_);
  } else {
    served_();
  }
  if (failed) {
    std::fprintf(stderr, "a frame over TCP was not served\n");
    return 1;
  }
  // (d) the floor: the same request bytes out, the same reply bytes back.
  Floor floor(servedClient.lastReply(), Floor::Code::plain, "floor-d");
  FrameClient floorClient(floor.clientSocket(), request);
  std::uint32_t floorSeq = 0;
  // (e) the floor through the server's transport.
  Floor transportFloor(servedClient.lastReply(), Floor::Code::serverTransport, "floor-e");
  FrameClient transportClient(transportFloor.clientSocket(), request);
  std::uint32_t transportSeq = 0;
  // (f) the floor with the bare run between the request and the reply.
  Floor runningFloor(servedClient.lastReply(), Floor::Code::plain, "floor-f",
                     [&] { session.Run(runOptions, binding); });
  FrameClient runningClient(runningFloor.clientSocket(), request);
  std::uint32_t runningSeq = 0;

  std::vector<Column> columns{
      {"(a) runtime + binding", [&] { session.Run(runOptions, binding); }, {}},
      {"(b) engine run()", [&] { engine.run(); }, {}},
      {"(c) INFER_REQ over TCP", served_, {}, zavodSide},
      {"(d) the same bytes over TCP, no model", [&] {
         ++floorSeq;
         floorClient.exchange(floorSeq, floorSeq);
         split.sendD.push_back(floorClient.lastSendUs());
       }, {}, zavodSide},
      {"(e) the same, the server's transport", [&] {
         ++transportSeq;
         transportClient.exchange(transportSeq, transportSeq);
       }, {}, zavodSide},
      {"(f) the same with (a)'s run between", [&] {
         ++runningSeq;
         runningClient.exchange(runningSeq, runningSeq);
         split.sendF.push_back(runningClient.lastSendUs());
       }, {}, zavodSide},
  };

  std::printf("driving-model frame on the CPU, %d intra-op threads, onnxruntime %s\n", threads,
              torvane::ort::OrtRuntime::version().c_str());
  std::printf("request %zu bytes, reply %zu bytes on the wire; engine inputs:", request.size(),
              servedClient.lastReply().size());
  for (const auto& [name, spec] : engine.inputs()) {
    std::printf(" %s %s", name.c_str(), torvane::server::elementName(spec.type).c_str());
  }
  std::printf("\n");
  if (clientCpu) {
    std::printf("the client's side of (c) to (f) on processor %d; the rest on %d others\n", *clientCpu,
                CPU_COUNT(&others));
  }
  struct Pace {
    const char* name;
    int rounds;
    std::chrono::microseconds period;
  };
  for (const auto& pace : {Pace{"flat out", static_cast<int>(100 * seconds), std::chrono::microseconds(0)},
                           Pace{"20 Hz", static_cast<int>(20 * seconds), std::chrono::microseconds(50'000)}}) {
    measure(columns, pace.rounds, pace.period, split);
    std::printf("%s (%d rounds of a, b, c, d, e, f in turn)\n", pace.name, pace.rounds);
    for (const auto& column : columns) print(column.name, figures(column.us));
    print("(c) in the server: staging", figures(split.staging));
    print("(c) in the server: engine run", figures(split.run));
    print("(c) in the server: staging, run, output", figures(split.handling));
    print("(c) outside the server's handling", figures(split.outside));
    print("the client's send of a request: (c)", figures(split.sendC));
    print("the client's send of a request: (d)", figures(split.sendD));
    print("the client's send of a request: (f)", figures(split.sendF));
    printRatio("(b)/(a)", columns[1], columns[0]);
    printRatio("(c)/(a)", columns[2], columns[0]);
    printRatio("(d)/(a)", columns[3], columns[0]);
    printRatio("(e)/(d)", columns[4], columns[3]);
    printRatio("(f)/(a)", columns[5], columns[0]);
    printOverhead(columns[0], columns[2], columns[3], columns[5]);
  }
  engine.close();
  if (failed) {
    std::fprintf(stderr, "a frame over TCP was not served\n");
    return 1;
  }
  return 0;
}
