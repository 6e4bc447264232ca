#pragma once
// Where the zavod device is and whether the app holds what it needs to reach it: host, port and
// token as one keychain item (so that a save is one write, and a restart sees the new pair or
// the old one, never half of each), and the route host chosen by the route finder. What older
// versions kept (host and port in the user defaults, the token as an item of its own) is read
// while no record is saved, and removed once one is. Hands out a fresh ZavodClient for every
// request; keeps none. Main loop only.
//
// Every kept save and every clear moves the connection's generation on: the device in use is
// another one (or the same one under another token), and what was loaded from it before is
// stale. The stores that hold device data follow it (ConnectionFollower) and start afresh; a
// client handed out before is stale too, so a reply to a request made before the change never
// reaches the stores (ZavodGeneration). A change of route is no change of device.
#include "LarkspireKit/DeviceStatus.h"
#include "LarkspireKit/ZavodClient.h"
#include "LarkspireKit/ZavodError.h"

#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Logger.h"
#include "platform/Observable.h"
#include "platform/UserDefaults.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace larkspire {

class ZavodConnection : public platform::Observable {
 public:
  static constexpr std::int64_t defaultPort = 8781;

  // Which of the writes of configure() or clear() reached their store. configure() makes one
  // write, so both are set together; clear() also removes what older versions kept.
  struct Saved {
    bool address = true;  // host and port
    bool token = true;    // the token
    // configure(): the sentence a person reads when the write failed (the cause goes to the log).
    std::optional<std::string> failure;
    bool ok() const { return address && token; }
  };

  // The outcome of test(): the device's status, or the error of the first step that failed.
  using TestResult = std::variant<DeviceStatus, ZavodError>;

  explicit ZavodConnection(platform::UserDefaults& defaults = platform::UserDefaults::standard());
  ~ZavodConnection() override;

  const std::string& host() const { return host_; }
  std::int64_t port() const { return port_; }
  bool isConfigured() const { return isConfigured_; }
  const std::optional<std::string>& routeHost() const { return routeHost_; }
  // Set by the route finder: the host of the route in use; nullopt means `host`.
  void setRouteHost(std::optional<std::string> host);
  // Moves on at every kept configure() and every clear(), after the new settings are in place.
  std::uint64_t generation() const { return *generation_; }

  // Saves the host (trimmed of tabs and spaces), the port and the token (trimmed the same way,
  // also when empty). Configured when the trimmed host and token are both non-empty. A write
  // the keychain refuses changes nothing: the saved device stays the one in use, and the
  // result says why.
  Saved configure(std::string_view host, std::int64_t port, std::string_view token);
  // Forgets the device: removes host, port and token; host "", port 8781, not configured.
  Saved clear();

  // A client for the route host (even when empty) or else the host, with the current port and
  // the stored token; nullopt when not configured.
  std::optional<ZavodClient> client() const;
  // A client for `host` with the current port and the stored token; nullopt when the host is
  // empty, no token is stored, or host and port do not form a URL. With a timeout the client
  // gets an ephemeral session of its own whose every wait is capped by it.
  std::optional<ZavodClient> client(std::string_view host, std::optional<platform::Duration> timeout) const;

  // Asks the device for its status through client().
  platform::Async<TestResult> test() const;

 private:
  friend class ConnectionFollower;
  // The device in use changed: what was loaded from the one before is stale.
  void moveOn();

  // The keychain item of the saved device: {"host", "port", "token"}.
  static constexpr std::string_view recordKey = "zavod.connection";
  // Where older versions kept them: host and port in the user defaults, the token in the keychain.
  static constexpr std::string_view hostKey = "zavod.host";
  static constexpr std::string_view portKey = "zavod.port";
  static constexpr std::string_view tokenKey = "zavod.token";

  struct Record {
    std::string host;
    std::int64_t port = 0;  // 0: the default
    std::optional<std::string> token;
  };
  // The saved record, else what older versions kept.
  Record stored() const;

  std::string host_;
  std::int64_t port_ = defaultPort;
  bool isConfigured_ = false;
  platform::UserDefaults& defaults_;
  platform::Logger log_;
  std::optional<std::string> routeHost_;
  // Shared with the clients handed out, which tell by it that they are stale.
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
  // False once the connection is gone, for the followers that outlive it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Runs `onNewDevice` each time the connection's generation moves on, for as long as it lives:
// how a store that holds what it loaded from the device drops it when the device in use
// changes. It may outlive the connection, which then calls nothing more. Main loop only.
class ConnectionFollower {
 public:
  ConnectionFollower(ZavodConnection& connection, std::function<void()> onNewDevice);
  ~ConnectionFollower();
  ConnectionFollower(const ConnectionFollower&) = delete;
  ConnectionFollower& operator=(const ConnectionFollower&) = delete;

 private:
  ZavodConnection& connection_;
  std::shared_ptr<const bool> alive_;
  platform::Observable::Token token_;
};

}  // namespace larkspire
