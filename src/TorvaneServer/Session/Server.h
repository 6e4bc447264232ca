#pragma once
// The model server's hold on the zavod's link: it listens for TCP connections, dials a target
// the host may change at any time, opens USB gadget links when a gadget source is given, and
// serves exactly one session at a time: whatever link arrives last takes over. It publishes the
// link's state, ticks once a second to keep the engine warm and publish frame statistics, and
// owns the engine host and the server cache.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TorvaneKit/StatsEvent.h"
#include "TorvaneKit/StatusEvents.h"
#include "TorvaneServer/Base/Latch.h"
#include "TorvaneServer/Base/NamedThread.h"
#include "TorvaneServer/Base/ServerLog.h"
#include "TorvaneServer/Engine/ArtifactFiles.h"
#include "TorvaneServer/Host/EngineHost.h"
#include "TorvaneServer/Host/ServerCache.h"
#include "TorvaneServer/Host/ServerHooks.h"
#include "TorvaneServer/Wire/TCPListener.h"
#include "TorvaneServer/Wire/USBTransport.h"

namespace torvane::server {

class Session;

// The address the server dials: a dotted IPv4 address and a port.
struct DialTarget {
  std::string host;
  std::uint16_t port = 0;

  DialTarget(std::string host, std::uint16_t port) : host(std::move(host)), port(port) {}
  // "host" or "host:port" (port 5599 when absent); nothing for an empty host, a second colon
  // or a port that is not a decimal 16-bit number.
  static std::optional<DialTarget> parse(std::string_view text);
  // "host:port".
  std::string description() const;
  bool operator==(const DialTarget&) const = default;
};

// What the server is made with; fixed for its life.
struct ServerConfiguration {
  std::string host = "0.0.0.0";  // the address the listener binds
  std::uint16_t port = 0;
  std::filesystem::path cacheRoot;
  bool preload = true;  // load the engine loaded last at start
  std::optional<DialTarget> dial;
  bool listen = false;
  bool usb = false;  // run the gadget loop (needs a gadget source)
  int keepPlans = 3;
};

// Time as the server reads and spends it. Tests shorten the pauses (and see which were asked
// for) and keep the ticker quiet to call tick() themselves.
struct ServerTiming {
  HostClock clock = HostClock::system();
  // Real seconds to wait for a pause of the given seconds; by default the pause itself.
  std::function<double(double)> pause;
  double tickInterval = 1;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  using Configuration = ServerConfiguration;
  using Timing = ServerTiming;

  static constexpr double statsInterval = 1;
  static constexpr double dialTimeout = 1;
  static constexpr double dialInterval = 0.5;
  static constexpr double relistenFirst = 0.5;
  static constexpr double relistenMax = 5;
  static constexpr double usbPoll = 0.5;
  static constexpr double usbQuietRetry = 2;
  static constexpr int usbQuickRetries = 5;
  // How long a take-over waits for the session it replaces to end before serving the new link
  // anyway; a session busy in a handler must not hold the newest link up.
  static constexpr double takeoverGrace = 0.5;
  // "waiting for a torvane gadget at 1209:0001".
  static const std::string usbWaiting;

  // Builds the server cache and the engine host; throws the cache's errors. The
  // broken-pipe signal is ignored from here on.
  static std::shared_ptr<Server> create(Configuration configuration, std::shared_ptr<EngineBackend> backend,
                                        std::shared_ptr<GadgetSource> gadget = nullptr,
                                        ServerHooks hooks = ServerHooks(), Timing timing = Timing());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens, preloads, ticks, dials and runs the gadget loop as configured; throws the
  // listener's LinkError before anything else has started.
  void start();
  // Stops listening, dialling, the gadget loop and the tick and interrupts the session; waits
  // for no thread. A stopped server is not started again.
  void stop();
  // stop(), then closes the engine host and the gadget source.
  void shutdown();
  // Stops the server if it still runs, then waits until every thread it started (and every
  // engine job) has ended, so that nothing outlives it. Tests and the process's end use it;
  // a session stuck in a handler is waited for here.
  void join();

  // Dials `target` from now on (nothing stops dialling); a stopped server ignores it.
  void setDial(std::optional<DialTarget> target);
  std::optional<DialTarget> dialTarget() const;
  // Closes and opens the listener again (when listening is configured); throws its LinkError.
  void reopenListener();
  bool isListening() const;
  std::optional<std::uint16_t> port() const;
  LinkEvent currentLink() const;
  std::int64_t framesServed() const;
  // The frames of the last `window` seconds (none for a window that is not above 0).
  std::optional<StatsEvent> recentStats(double window) const;
  // True while a connected link is published (the process is kept in its serving state).
  bool isServing() const;

  struct Takeover {
    std::shared_ptr<Latch> done;  // released when the session's thread has finished
    std::shared_ptr<Session> session;
  };
  // Makes `link` the one served, ending the session served so far.
  Takeover takeover(std::shared_ptr<MessageLink> link);

  // The ticker's body: keeps the engine warm and publishes the last second's statistics.
  void tick();

  const Configuration& configuration() const { return configuration_; }
  const std::shared_ptr<EngineHost>& host() const { return host_; }
  const std::shared_ptr<ServerCache>& cache() const { return cache_; }
  const std::shared_ptr<EngineBackend>& backend() const { return backend_; }
  // The engine host's hooks.
  const ServerHooks& hooks() const { return host_->hooks(); }

 private:
  struct Current {
    std::shared_ptr<Session> session;
    std::shared_ptr<Latch> done;
  };

  Server(Configuration configuration, std::shared_ptr<EngineBackend> backend, std::shared_ptr<GadgetSource> gadget,
         ServerHooks hooks, Timing timing);

  void listen();
  void acceptLoop(const std::shared_ptr<TCPListener>& listener);
  void listenerEnded(const std::shared_ptr<TCPListener>& listener);
  void startDialing();
  void dialLoop();
  void serve(const std::shared_ptr<Session>& session);
  void onLink(const LinkEvent& event, bool fresh);
  void setLink(const LinkEvent& event);
  // The connected link anew, as `session` asks for another model; nothing once it is not current.
  void requestChanged(const Session* session, const LinkEvent& event);
  void beginServing();  // under lock_
  void endServing();    // under lock_
  bool isStopped() const;
  void startUSB();
  void usbLoop();
  // Sleeps `seconds` (as Timing shortens it) unless the server stops first.
  void pause(double seconds);
  // Starts a server thread and keeps it for join(), forgetting threads that have ended.
  void spawn(std::string name, std::function<void()> body);

  const Configuration configuration_;
  const std::shared_ptr<EngineBackend> backend_;
  std::shared_ptr<ServerCache> cache_;
  std::shared_ptr<EngineHost> host_;
  const std::shared_ptr<GadgetSource> gadget_;
  const Timing timing_;
  ServerLog log_{"server"};

  mutable std::mutex lock_;
  std::condition_variable stopCondition_;  // with lock_: wakes pauses at stop()
  std::shared_ptr<TCPListener> listener_;
  std::optional<Current> current_;
  LinkEvent link_ = LinkEvent::waiting;
  std::unique_ptr<Ticker> ticker_;
  bool started_ = false;
  bool stopped_ = false;
  std::optional<DialTarget> dial_;
  bool dialing_ = false;
  bool serving_ = false;
  double lastTick_ = 0;

  std::mutex takeoverLock_;
  // Sessions that a take-over let go of; released on a session thread or by join(), so that a
  // take-over never waits for a session's teardown.
  std::vector<std::shared_ptr<Session>> retired_;

  struct Thread {
    NamedThread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex threadsLock_;
  std::vector<Thread> threads_;
};

}  // namespace torvane::server
