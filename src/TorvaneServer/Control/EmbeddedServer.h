#pragma once
// The one object through which a host application runs the model server in its own process:
// it makes the cache folder, the server, the model registry and the control plane, starts and
// stops them in order, passes control commands through and hands out the control events.
#include <memory>
#include <string>

#include "TorvaneKit/ControlCommand.h"
#include "TorvaneKit/ControlEvent.h"
#include "TorvaneKit/ReplyEvent.h"
#include "TorvaneRegistry/Registry.h"
#include "TorvaneServer/Base/ServerLog.h"
#include "TorvaneServer/Control/ModelRegistry.h"
#include "TorvaneServer/Control/ServerController.h"
#include "TorvaneServer/Session/Server.h"
#include "platform/Async.h"
#include "platform/AsyncStream.h"

namespace torvane::server {

class EmbeddedServer {
 public:
  // Makes `configuration.cacheRoot` (and its parents), the server and a registry over the
  // platform's shared HTTP client with `settings`, then the control plane. Throws the file
  // system's error or the server's; nothing runs then. Background work of the control plane
  // runs on the current main loop.
  static std::unique_ptr<EmbeddedServer> create(Server::Configuration configuration,
                                                std::shared_ptr<EngineBackend> backend,
                                                std::shared_ptr<GadgetSource> gadget = nullptr,
                                                ServerHooks hooks = ServerHooks(),
                                                registry::RegistrySettings settings = {});
  // Over a server already made and the model registry the control plane should use.
  EmbeddedServer(std::shared_ptr<Server> server, std::shared_ptr<ModelRegistry> registry);
  EmbeddedServer(const EmbeddedServer&) = delete;
  EmbeddedServer& operator=(const EmbeddedServer&) = delete;

  // Starts the server, then publishes the initial state; the server's start error is passed
  // on and nothing is published then.
  void start();
  // Runs one control command; never fails (a failure is a reply that is not ok).
  platform::Async<ReplyEvent> handle(ControlCommand command);
  // Ends the control plane's events ("stopping" first), then stops the server, unloading the
  // engine and closing the gadget source when `releasingEngine`. Waits for no thread.
  void stop(bool releasingEngine);
  platform::AsyncStream<ControlEvent> events() const;

  const std::shared_ptr<Server>& server() const { return server_; }
  const std::shared_ptr<ServerController>& controller() const { return controller_; }

  // A log line laid out like the ring's, with a comma before the milliseconds:
  // "2026-03-01 14:05:09,042 INFO    torvane.session: message".
  static std::string logLine(Log::Level level, const std::string& category, const std::string& message, double date);

 private:
  std::shared_ptr<Server> server_;
  std::shared_ptr<ServerController> controller_;
};

}  // namespace torvane::server
