/*
 * Accepts links from a listening socket, an outgoing dial and a USB gadget, and serves the newest
 * one. All three feed takeover(), which interrupts the session in place, makes a new one current
 * and runs serve() on a thread of its own. lock_ guards the state they share (current session,
 * link state, listener, dial target, stop flag), and calls that may wait or call back are mostly
 * made after releasing it. stop() only signals; join() then waits for the threads, which look at
 * the stop flag between their steps.
 */
#include "TorvaneServer/Session/Server.h"

#include <csignal>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "TorvaneKit/LinkMedium.h"
#include "TorvaneKit/Pinned.h"
#include "TorvaneServer/Base/WaitLog.h"
#include "TorvaneServer/Session/Session.h"
#include "TorvaneServer/Wire/TCPTransport.h"

namespace torvane::server {

// MARK: dial target

std::optional<DialTarget> DialTarget::parse(std::string_view text) {
  // One split at the first colon; empty pieces are dropped and do not count as the split.
  std::vector<std::string_view> pieces;
  // "host:80" gives two pieces and ":host" one. "host:" leaves nothing after the colon and takes
  // the default port, while "a:b:c" gives "a" and "b:c", which fails the digit check below.
  std::size_t from = 0;
  while (from <= text.size()) {
    if (pieces.size() == 1) {
      if (from < text.size()) pieces.push_back(text.substr(from));
      break;
    }
    std::size_t colon = text.find(':', from);
    std::string_view piece = text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
    if (!piece.empty()) pieces.push_back(piece);
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  if (pieces.empty()) return std::nullopt;
  std::uint16_t port = Pinned::defaultPort;
  if (pieces.size() == 2) {
    std::string_view digits = pieces[1];
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // The number must fit 16 bits: 70000 is reported as out of range and refused, not wrapped
    // round.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  }
  return DialTarget(std::string(pieces[0]), port);
}

std::string DialTarget::description() const { return host + ":" + std::to_string(port); }

// MARK: construction

const std::string Server::usbWaiting =
    fmt::format("waiting for a torvane gadget at {:04x}:{:04x}", Pinned::usbVendorID, Pinned::usbProductID);

// The server has to be owned by a shared_ptr, since its threads take shared_from_this() and its
// callbacks weak_from_this().
std::shared_ptr<Server> Server::create(Configuration configuration, std::shared_ptr<EngineBackend> backend,
                                       std::shared_ptr<GadgetSource> gadget, ServerHooks hooks, Timing timing) {
  return std::shared_ptr<Server>(
      new Server(std::move(configuration), std::move(backend), std::move(gadget), std::move(hooks), std::move(timing)));
}

Server::Server(Configuration configuration, std::shared_ptr<EngineBackend> backend,
               std::shared_ptr<GadgetSource> gadget, ServerHooks hooks, Timing timing)
    : configuration_(std::move(configuration)),
      backend_(std::move(backend)),
      gadget_(std::move(gadget)),
      timing_(std::move(timing)) {
  dial_ = configuration_.dial;
  // Gives the first tick a start for its window.
  lastTick_ = timing_.clock.uptime();
  cache_ = std::make_shared<ServerCache>(configuration_.cacheRoot, backend_, configuration_.keepPlans);
  host_ = EngineHost::create(cache_, std::move(hooks), timing_.clock);
  // Writing to a link whose peer has gone fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

Server::~Server() { join(); }

// MARK: start and stop

void Server::start() {
  // The runtime is prepared before a link can arrive. If listen() throws, start() ends here with
  // started_ still false, so no dialling or ticking begins.
  host_->prepareRuntime();
  if (configuration_.listen) listen();
  {
    std::lock_guard guard(lock_);
    started_ = true;
  }
  if (configuration_.preload) host_->preload();
  // The ticker belongs to the server, so it holds a weak reference; a shared one would keep the
  // server alive for good.
  std::weak_ptr<Server> weak = weak_from_this();
  auto ticker = std::make_unique<Ticker>(timing_.tickInterval, [weak](double) {
    if (auto server = weak.lock()) server->tick();
  });
  {
    std::lock_guard guard(lock_);
    if (!stopped_) ticker_ = std::move(ticker);
  }
  // A ticker made while stop() ran ends here.
  ticker.reset();
  startDialing();
  startUSB();
}

// Signals everything to end and waits for no thread, and may be called again. The listener and
// session are picked up under the lock but closed and interrupted after it, because the session's
// callbacks take lock_ themselves.
void Server::stop() {
  std::shared_ptr<TCPListener> listener;
  std::shared_ptr<Session> session;
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    // Taking the listener out also tells listenerEnded() that its socket was closed on purpose.
    listener = std::move(listener_);
    if (current_) session = current_->session;
    endServing();
    if (ticker_) ticker_->stop();
    stopCondition_.notify_all();
  }
  if (listener) listener->close();
  if (session) session->interrupt();
  host_->stopJobs();
}

// Sessions are interrupted before the engine host and the gadget they use are closed. Waiting for
// the threads is left to join().
void Server::shutdown() {
  stop();
  host_->close();
  if (gadget_) gadget_->close();
}

void Server::join() {
  stop();
  std::unique_ptr<Ticker> ticker;
  {
    std::lock_guard guard(lock_);
    // Moved out first, so that waiting for a tick in progress happens without lock_, which tick()
    // needs.
    ticker = std::move(ticker_);
  }
  if (ticker) ticker->join();
  // A thread being joined may itself start another, as the accept loop does for a session, so the
  // list is taken again until it is empty. The joins run without threadsLock_, or spawn() could
  // not add to the list.
  for (;;) {
    std::vector<Thread> threads;
    {
      std::lock_guard guard(threadsLock_);
      if (threads_.empty()) break;
      threads.swap(threads_);
    }
    for (auto& t : threads) t.thread.join();
  }
  std::vector<std::shared_ptr<Session>> retired;
  {
    // Swapped out so that the sessions are destroyed without lock_ held, as their teardown may
    // wait.
    std::lock_guard guard(lock_);
    retired.swap(retired_);
  }
  retired.clear();
  host_->waitForJobs();
  // What the sessions and jobs counted, once every one of them has ended.
  host_->repeats().flush();
}

bool Server::isStopped() const {
  std::lock_guard guard(lock_);
  return stopped_;
}

void Server::pause(double seconds) {
  // The timing hook may turn the asked time into another real one: if it answers 0.01 for 5
  // seconds, the wait is 10 milliseconds.
  const double real = timing_.pause ? timing_.pause(seconds) : seconds;
  std::unique_lock guard(lock_);
  // stop() cuts the wait short, and after it every pause returns at once, so callers test stopped_
  // again afterwards.
  stopCondition_.wait_for(guard, std::chrono::duration<double>(std::max(real, 0.0)), [&] { return stopped_; });
}

void Server::spawn(std::string name, std::function<void()> body) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The body's captures (the server, a session) are let go on the thread itself, so that a
  // last reference never ends on whoever reaps the thread.
  NamedThread thread(
      std::move(name),
      [body = std::move(body), ended]() mutable {
        body();
        body = nullptr;
        // Set last, so a thread marked as ended has already dropped its captures and can be joined
        // with hardly any wait.
        ended->store(true);
      },
      0, ThreadClass::userInteractive);
  // Declared before the guard and therefore destroyed after it: the ended threads are joined once
  // threadsLock_ is free again.
  std::vector<Thread> finished;
  std::lock_guard guard(threadsLock_);
  // Running threads move to the front in their old order; the ended ones behind them are reaped.
  // Each new thread thus clears away earlier ones, and the list does not grow with every
  // reconnect.
  auto split = std::stable_partition(threads_.begin(), threads_.end(), [](const Thread& t) { return !t.ended->load(); });
  std::move(split, threads_.end(), std::back_inserter(finished));
  threads_.erase(split, threads_.end());
  threads_.push_back({std::move(thread), std::move(ended)});
  // `finished` joins threads that have already returned: nothing waits here.
}

// MARK: listening

void Server::listen() {
  auto listener = std::make_shared<TCPListener>(configuration_.host, configuration_.port, false);
  {
    std::unique_lock guard(lock_);
    // Another call may have installed its listener while this one was being opened; the first
    // stays and this one is closed.
    if (listener_) {
      guard.unlock();
      listener->close();
      return;
    }
    listener_ = listener;
  }
  const std::string text = "listening on " + configuration_.host + ":" + std::to_string(listener->port());
  log_.info(text);
  // Listening again during a live session must not report that session's link as waiting.
  if (currentLink().state != LinkState::connected) setLink({.state = LinkState::waiting, .detail = text});
  // The thread keeps the listener it was started for, so listenerEnded() can tell it from a later
  // one.
  spawn("torvane-accept", [self = shared_from_this(), listener] {
    self->acceptLoop(listener);
    self->listenerEnded(listener);
  });
}

void Server::acceptLoop(const std::shared_ptr<TCPListener>& listener) {
  while (auto link = listener->accept()) takeover(std::move(link));
}

void Server::listenerEnded(const std::shared_ptr<TCPListener>& listener) {
  bool lost = false;
  {
    std::lock_guard guard(lock_);
    // The socket was lost only if it is still the installed one; stop() and reopenListener() take
    // it out before closing it.
    lost = listener_ == listener;
    if (lost) listener_.reset();
    if (!lost || stopped_) return;
  }
  log_.warning("the listening socket went away; listening again");
  listener->close();
  // The pause doubles after each failure: relistenFirst, then two and four times that, up to
  // relistenMax.
  double wait = relistenFirst;
  for (;;) {
    pause(wait);
    {
      std::lock_guard guard(lock_);
      // reopenListener() may have put a new socket in place during the pause, or the server may
      // have stopped.
      if (listener_ || stopped_) return;
    }
    try {
      // Success starts a new accept thread, so this one is finished.
      listen();
      return;
    } catch (const std::exception& e) {
      log_.warning(std::string("cannot listen yet: ") + e.what());
      wait = std::min(wait * 2, relistenMax);
    }
  }
}

void Server::reopenListener() {
  if (!configuration_.listen) return;
  std::shared_ptr<TCPListener> old;
  {
    std::lock_guard guard(lock_);
    // Emptying listener_ first keeps the old accept thread from treating the close as a loss. The
    // old socket is closed before listen() so that its port is free to bind again.
    old = std::move(listener_);
    if (stopped_) return;
  }
  if (old) old->close();
  listen();
}

bool Server::isListening() const {
  std::lock_guard guard(lock_);
  return listener_ != nullptr;
}

std::optional<std::uint16_t> Server::port() const {
  std::lock_guard guard(lock_);
  if (!listener_) return std::nullopt;
  return listener_->port();
}

// MARK: dialling

void Server::setDial(std::optional<DialTarget> target) {
  // A new target takes effect at the dial loop's next pass; a link already dialled is served to
  // its end. Before start() the target is only recorded.
  bool changed = false;
  {
    std::lock_guard guard(lock_);
    if (stopped_) return;  // a stopped server dials nothing
    changed = target != dial_;
    dial_ = target;
  }
  if (changed && target) log_.info("dialing " + target->description());
  if (changed && !target) log_.info("no longer dialing");
  startDialing();
}

std::optional<DialTarget> Server::dialTarget() const {
  std::lock_guard guard(lock_);
  return dial_;
}

void Server::startDialing() {
  {
    std::lock_guard guard(lock_);
    // dialing_ allows one dial thread at a time, so repeated calls are harmless.
    if (!started_ || stopped_ || !dial_ || dialing_) return;
    dialing_ = true;
  }
  spawn("torvane-dial", [self = shared_from_this()] { self->dialLoop(); });
}

void Server::dialLoop() {
  std::optional<DialTarget> reported;
  for (;;) {
    std::optional<DialTarget> target;
    {
      std::lock_guard guard(lock_);
      if (stopped_ || !dial_) {
        // Cleared in the same locked step that finds no target. A concurrent setDial() therefore
        // either stores its target in time for this loop to see it, or finds the flag down and
        // starts a new loop.
        dialing_ = false;
        return;
      }
      target = dial_;
    }
    std::shared_ptr<TCPTransport> link;
    try {
      link = TCPTransport::connect(target->host, target->port, dialTimeout);
    } catch (const std::exception& e) {
      // A failure is logged once for each target, not at each attempt; a successful dial or a
      // change of target allows a new line.
      if (reported != target) {
        reported = target;
        logLinkLine(*host_, log_, Log::Level::info, "cannot reach " + target->description() + " yet: " + e.what());
      }
    }
    if (link) {
      reported.reset();
      logLinkLine(*host_, log_, Log::Level::info, "dialed " + link->peer());
      auto served = takeover(std::move(link));
      // Dialling again before the session ends would make a second link that takes over from the
      // first.
      served.done->wait();
    }
    pause(dialInterval);
  }
}

// MARK: take-over and sessions

Server::Takeover Server::takeover(std::shared_ptr<MessageLink> link) {
  // Held for the whole take-over, the wait for the old session included, so that two arriving
  // links are handled one after the other.
  std::lock_guard serial(takeoverLock_);
  std::optional<Current> old;
  {
    std::lock_guard guard(lock_);
    // Copied, not moved: the old session's serve() looks at current_ to learn whether it still has
    // to report the disconnect.
    old = current_;
  }
  if (old) {
    log_.info("a new connection from " + link->peer() + " takes over from " + old->session->peer());
    old->session->interrupt();
    if (!old->done->waitFor(takeoverGrace)) {
      // The old session is still inside a handler; its link is shut down and it ends on its
      // own. The newest link is served now, and the old one counts as gone.
      log_.info("the session with " + old->session->who() + " is still busy; serving the new connection meanwhile");
      bool wasCurrent = false;
      bool stopped = false;
      {
        std::lock_guard guard(lock_);
        // The old session may have ended just after the wait gave up, and serve() then cleared
        // current_ and reported it. If it is cleared here instead, serve() later finds itself
        // replaced and does not report a second time.
        if (current_ && current_->session == old->session) {
          current_.reset();
          wasCurrent = true;
        }
        stopped = stopped_;
      }
      if (wasCurrent && !stopped && old->session->announced()) {
        setLink({.state = LinkState::disconnected, .detail = "taken over by a newer connection"});
      }
    }
    // The last reference may be this one, and a session's teardown may wait (a power-off
    // action still running): it is let go elsewhere.
    std::lock_guard guard(lock_);
    // Sessions kept here are let go by the next serve() that ends, or by join().
    retired_.push_back(std::move(old->session));
  }

  auto session = std::make_shared<Session>(link, host_);
  // The server holds the session, so shared references in its callbacks would keep both alive. The
  // callbacks are set before the session's thread starts, so no event passes them by.
  std::weak_ptr<Server> weak = weak_from_this();
  session->onLink = [weak](const LinkEvent& event, bool fresh) {
    if (auto server = weak.lock()) server->onLink(event, fresh);
  };
  // The raw pointer only identifies the session when requestChanged() compares it; it is not
  // followed.
  session->onRequest = [weak, asking = session.get()](const LinkEvent& event) {
    if (auto server = weak.lock()) server->requestChanged(asking, event);
  };
  if (gadget_) session->onMessage = [gadget = gadget_] { gadget->sessionHeard(); };
  auto done = std::make_shared<Latch>();
  bool refused = false;
  {
    std::lock_guard guard(lock_);
    refused = stopped_;
    // The stop flag is read and the session installed under one lock: either stop() finds this
    // session and interrupts it, or the session is refused here.
    if (!refused) current_ = Current{session, done};
  }
  if (refused) {
    // stop() came first and would never interrupt this session: the link is not served.
    link->close();
    // The dial and USB loops wait on this latch, so it must open for a refused link too.
    done->release();
    return {done, session};
  }
  spawn("torvane-session", [self = shared_from_this(), session, done] {
    self->serve(session);
    // Opened after serve() has reported the disconnect, so a take-over that waited for it reports
    // its own connection later.
    done->release();
  });
  return {done, session};
}

void Server::serve(const std::shared_ptr<Session>& session) {
  const std::string reason = session->serveForever();
  session->close();
  bool wasCurrent = false;
  bool stopped = false;
  std::optional<Current> ended;
  std::vector<std::shared_ptr<Session>> retired;
  {
    std::lock_guard guard(lock_);
    // A newer session may already be current and must not be cleared by the end of this one.
    if (current_ && current_->session == session) {
      ended = std::move(current_);
      current_.reset();
      wasCurrent = true;
    }
    stopped = stopped_;
    // Older sessions are freed when this function returns, on this thread and without lock_, so
    // their teardown holds up no take-over.
    retired.swap(retired_);
  }
  // A session that never announced itself caused no connected notice, so it gets no disconnected
  // one.
  if (!session->announced()) return;
  if (hooks().gadgetIdle) hooks().gadgetIdle(GadgetIdleEvent::disconnected);
  if (gadget_) gadget_->sessionEnded();
  logLinkLine(*host_, log_, Log::Level::info, "client disconnected: " + reason);
  if (auto summary = session->summary()) log_.info("the session with " + session->who() + " served " + *summary);
  // A session that was replaced, or ended by stop(), leaves the link state alone.
  if (wasCurrent && !stopped) setLink({.state = LinkState::disconnected, .detail = reason});
}

void Server::onLink(const LinkEvent& event, bool fresh) {
  auto medium = event.linkMedium();
  const std::string title = medium ? std::string(linkMedium::title(*medium)) : "an unknown link";
  if (fresh) {
    logLinkLine(*host_, log_, Log::Level::info, "client connected from " + event.peer.value_or("?") + " over " + title);
  } else {
    logLinkLine(*host_, log_, Log::Level::info, "the zavod's hello says its link is " + title);
  }
  setLink(event);
  // A later event for the same session only updates the link state. The connected notices go out
  // once, to pair with the disconnected ones in serve().
  if (!fresh) return;
  if (hooks().gadgetIdle) hooks().gadgetIdle(GadgetIdleEvent::connected);
  if (gadget_) gadget_->sessionStarted();
}

// MARK: link state

void Server::setLink(const LinkEvent& event) {
  {
    std::lock_guard guard(lock_);
    link_ = event;
    if (event.state == LinkState::connected) {
      beginServing();
    } else {
      endServing();
    }
  }
  // Sent without lock_, so a receiver may call currentLink() or isServing(), which take it.
  host_->emit(HostEvent{event});
}

void Server::requestChanged(const Session* session, const LinkEvent& event) {
  {
    std::lock_guard guard(lock_);
    // A late event from a replaced session must not overwrite the new one's state, nor turn a
    // disconnected link back into a connected one.
    if (!current_ || current_->session.get() != session || link_.state != LinkState::connected) return;
    link_ = event;
  }
  host_->emit(HostEvent{event});
}

// Linux has no process activity; the server's serving state stands in for it.
void Server::beginServing() { serving_ = true; }
// Like beginServing(), it needs lock_ held by the caller.
void Server::endServing() { serving_ = false; }

bool Server::isServing() const {
  std::lock_guard guard(lock_);
  return serving_;
}

LinkEvent Server::currentLink() const {
  std::lock_guard guard(lock_);
  return link_;
}

// Counts the current session only, so it falls to 0 between sessions and starts anew with each.
std::int64_t Server::framesServed() const {
  std::lock_guard guard(lock_);
  return current_ ? current_->session->frames() : 0;
}

// The comparison is written as a negation so that a NaN window is refused along with zero and
// negative ones.
std::optional<StatsEvent> Server::recentStats(double window) const {
  // A window of no length would give an infinite frame rate, which no event can carry.
  if (!(window > 0) || !std::isfinite(window)) return std::nullopt;
  return host_->frameStats().summary(window, framesServed());
}

// MARK: tick

void Server::tick() {
  const double now = timing_.clock.uptime();
  double window = 0;
  {
    std::lock_guard guard(lock_);
    // The window is the measured time since the last tick, not the configured interval: ticks at
    // 100.0 and 102.5 give 2.5 seconds. It moves on even without a link, so the first figures
    // after a connection do not reach back over the idle time before the last tick.
    window = now - lastTick_;
    lastTick_ = now;
  }
  // The host is called between the two locked blocks, so its work does not block sessions that
  // need lock_.
  host_->warmIfIdle(now);
  host_->repeats().flushDue();
  LinkState state = LinkState::waiting;
  std::int64_t frames = 0;
  {
    std::lock_guard guard(lock_);
    state = link_.state;
    if (current_) frames = current_->session->frames();
  }
  if (state != LinkState::connected || window <= 0) return;
  if (auto stats = host_->frameStats().summary(window, frames)) host_->emit(HostEvent{*stats});
}

// MARK: gadget links

void Server::startUSB() {
  if (!configuration_.usb) return;
  if (!gadget_) {
    log_.warning("serving over USB needs a gadget this platform can open; this server only listens and dials");
    return;
  }
  // Reported before the thread starts, so that it cannot overwrite a state set by the loop itself.
  setLink({.state = LinkState::waiting, .detail = usbWaiting});
  spawn("torvane-usb", [self = shared_from_this()] { self->usbLoop(); });
}

void Server::usbLoop() {
  WaitLog wait(log_);
  int failures = 0;
  auto failed = [&](const std::string& line) {
    ++failures;
    wait.say(line);
    // Failures in a row are retried quickly at first, then slowly. If usbQuickRetries were 3, the
    // first three would pause for usbPoll and the fourth and later ones for usbQuietRetry.
    pause(failures <= usbQuickRetries ? usbPoll : usbQuietRetry);
  };
  while (!isStopped()) {
    if (gadget_->isPresent()) {
      if (hooks().gadgetIdle) hooks().gadgetIdle(GadgetIdleEvent::present);
      std::shared_ptr<MessageLink> link;
      try {
        link = gadget_->open();
        // An empty link goes through the same handler as a failed open, and takeover() gets a real
        // one.
        if (!link) throw std::runtime_error("the gadget gave no link");
      } catch (const std::exception& e) {
        failed(std::string("could not open the gadget: ") + e.what());
        continue;
      }
      auto served = takeover(std::move(link));
      served.done->wait();
      const bool announced = served.session->announced();
      // Lets go of the session before the pauses below, so that a finished one is not kept alive
      // through them.
      served = {};
      // The link did reach a client, so the failure count starts over and the gadget is tried
      // again without a pause.
      if (announced) {
        wait.reset();
        failures = 0;
        continue;
      }
      // The gadget opened but no session was announced. This counts as a failure, or the loop
      // would reopen it without rest.
      failed("the zavod's gadget is on the bus, but nothing on the zavod is serving it yet");
      continue;
    }
    // An absent gadget clears the count, so plugging it in again starts with the quick retries.
    failures = 0;
    wait.say(usbWaiting);
    const LinkState state = currentLink().state;
    // The disconnected state gives way to waiting once the gadget is seen to be gone.
    if (state == LinkState::disconnected) {
      setLink({.state = LinkState::waiting, .detail = usbWaiting});
    }
    // While another link is being served the hook is not told of the missing gadget, and the loop
    // just polls. Otherwise a hook that returns true has done the waiting itself, and pausing as
    // well would delay the next look.
    if (state == LinkState::connected) {
      pause(usbPoll);
    } else if (!(hooks().gadgetIdle && hooks().gadgetIdle(GadgetIdleEvent::absent))) {
      pause(usbPoll);
    }
  }
}

}  // namespace torvane::server
