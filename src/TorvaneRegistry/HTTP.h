#pragma once
// The registry's plain GET with its status check and the wording of network failures
// ("could not fetch " + address + ": " + cause), as urllib words them.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Async.h"

namespace platform::net {
class HttpClient;
}

namespace torvane::registry {

class HTTP {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  explicit HTTP(std::shared_ptr<platform::net::HttpClient> session) : session_(std::move(session)) {}
  const std::shared_ptr<platform::net::HttpClient>& session() const { return session_; }

  // One GET; `timeout` in seconds, for each wait and for the whole fetch; `limit` reads at most
  // that many body bytes and then drops the connection. Fails only with a network RegistryError.
  platform::Async<std::string> get(std::string url, double timeout, std::optional<std::int64_t> limit,
                                   Headers headers = {}) const;

  // Throws the network RegistryError "could not fetch <url>: HTTP Error …" for a status
  // outside 200 to 299.
  static void check(int status, const std::string& url);
  // The status and "HTTP Error <status>: <reason>" for a status outside 200 to 299.
  static std::optional<std::pair<int, std::string>> statusFailure(int status);
  // A transport failure as "<description> (URLError <code>)"; any other error as its own text.
  static std::string describe(std::exception_ptr error);
  static std::string reasonPhrase(int status);
  // True for an address with a scheme ("x:"), the test urllib makes before sending.
  static bool hasScheme(const std::string& url);
  // True for an http:// or https:// address with a host.
  static bool isWebAddress(const std::string& url);
  // The address without its query, fragment and user information, for logs: pre-signed
  // addresses carry their credentials there.
  static std::string redacted(const std::string& url);

 private:
  std::shared_ptr<platform::net::HttpClient> session_;
};

// Seconds as the client's idle timeout.
std::chrono::milliseconds timeoutFromSeconds(double seconds);

}  // namespace torvane::registry
