/*
 * Builds the server and its control plane and keeps them in step. Commands and events pass through
 * the controller, which works on the engine host taken from the server. start() brings up the
 * server before anything is published, and stop() ends the events before the server goes down.
 */
#include "TorvaneServer/Control/EmbeddedServer.h"

#include <filesystem>

#include <fmt/format.h>

#include "TorvaneLog/LogRing.h"
#include "TorvaneRegistry/CacheLayout.h"
#include "platform/Files.h"
#include "platform/net/HttpClient.h"

namespace torvane::server {

namespace {
// The HTTP client that every registry of the process shares.
std::shared_ptr<platform::net::HttpClient> sharedHttpClient() {
  // Made on first use; the initialisation of a local static is thread-safe.
  static const auto client = std::make_shared<platform::net::HttpClient>();
  return client;
}
}  // namespace

std::unique_ptr<EmbeddedServer> EmbeddedServer::create(Server::Configuration configuration,
                                                       std::shared_ptr<EngineBackend> backend,
                                                       std::shared_ptr<GadgetSource> gadget, ServerHooks hooks,
                                                       registry::RegistrySettings settings) {
  platform::ensurePrivateFolder(configuration.cacheRoot);
  // Copied now because `configuration` is moved into the server before the registry needs the
  // root.
  const auto root = configuration.cacheRoot;
  auto server = Server::create(std::move(configuration), std::move(backend), std::move(gadget), std::move(hooks));
  auto registry = std::make_shared<registry::Registry>(registry::CacheLayout(root), sharedHttpClient(), std::move(settings));
  return std::make_unique<EmbeddedServer>(std::move(server), std::make_shared<RegistryBridge>(std::move(registry)));
}

EmbeddedServer::EmbeddedServer(std::shared_ptr<Server> server, std::shared_ptr<ModelRegistry> registry)
    : server_(std::move(server)), controller_(ServerController::create(server_->host(), std::move(registry), true)) {}

void EmbeddedServer::start() {
  server_->start();
  controller_->publishInitialState();
}

platform::Async<ReplyEvent> EmbeddedServer::handle(ControlCommand command) {
  co_return co_await controller_->handle(std::move(command));
}

void EmbeddedServer::stop(bool releasingEngine) {
  // Must come first, so that observers get "stopping" before the server stops.
  controller_->finish();
  if (releasingEngine) {
    server_->shutdown();
  } else {
    server_->stop();
  }
}

platform::AsyncStream<ControlEvent> EmbeddedServer::events() const { return controller_->events(); }

std::string EmbeddedServer::logLine(Log::Level level, const std::string& category, const std::string& message,
                                    double date) {
  // The level is padded to seven characters, the length of "WARNING", so the text after it lines
  // up.
  return fmt::format("{} {:<7} torvane.{}: {}", log::logTimestamp(date, ","), Log::name(level), category, message);
}

}  // namespace torvane::server
