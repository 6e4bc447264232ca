#pragma once
// The routing engine's one network exchange: asks a Valhalla server for routes and returns them
// as plans, or throws an error whose what() is the user's sentence.
#include "LarkspireCar/Navigation/RoutePlan.h"
#include "platform/Async.h"
#include "platform/location/Location.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {
struct HttpRequest;
struct HttpResponse;
}

namespace larkspire::car {

// Valhalla's JSON error body ("error_code", "error").
class ValhallaError : public std::exception {
 public:
  ValhallaError(std::optional<std::int64_t> error_code, std::optional<std::string> error);

  // The error a response body carries, or nullopt when the body is not JSON, has a field of
  // the wrong type, or has neither field.
  static std::optional<ValhallaError> decode(std::string_view body);

  const std::optional<std::int64_t> error_code;
  const std::optional<std::string> error;

  std::string errorDescription() const;
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

class ValhallaClient {
 public:
  // The client's own failures.
  class Failure : public std::exception {
   public:
    enum class Kind {
      badResponse,  // a status outside 200-299 without a Valhalla error body
      noRoute,      // the reply decoded but gave no plan
    };

    static Failure badResponse(std::int64_t status) { return Failure(Kind::badResponse, status); }
    static Failure noRoute() { return Failure(Kind::noRoute, std::nullopt); }

    Kind kind() const { return kind_; }
    std::optional<std::int64_t> status() const { return status_; }
    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    Failure(Kind kind, std::optional<std::int64_t> status);
    Kind kind_;
    std::optional<std::int64_t> status_;
    std::string description_;
  };

  // The longest wait for the connection or the next bytes, and for the whole exchange.
  static constexpr std::chrono::seconds timeout{20};
  // The most bytes of a reply read: past it the exchange fails (TransportError tooLarge).
  static constexpr std::uint64_t maxReplyBytes = 16u << 20;
  // The text of the DecodingError of a 2xx reply that is not a route reply.
  static constexpr const char* unreadableReply = "The routing server sent a reply this app can't read.";

  // `baseURL`: http or https with a host, maybe a port and a path, no trailing slash.
  explicit ValhallaClient(std::string baseURL, std::string token = "");

  const std::string& baseURL() const { return baseURL_; }

  // True when the host (letter case and a trailing dot ignored) is the public community
  // server's, which never receives the token.
  static bool isPublicHost(std::string_view host);
  static bool isPublicServer(std::string_view baseURL);
  // The relay token; sent only when not empty, and never to the public community server.
  std::string token;

  // Routes from `from` (with the course `heading` when known) to `to`: a non-empty list,
  // "Fastest" first; a large reply is read off the main loop. Throws ValhallaError, Failure,
  // platform::net::TransportError, platform::json::DecodingError (unreadableReply, what was
  // wrong in the log), or the JSON writer's error.
  platform::Async<std::vector<RoutePlan>> routes(platform::location::Coordinate from, std::optional<double> heading,
                                                 platform::location::Coordinate to) const;

  // The plans of a reply, or the error it stands for (the steps after the exchange).
  static std::vector<RoutePlan> plansOf(const platform::net::HttpResponse& response);

  // The POST that routes() sends.
  platform::net::HttpRequest request(platform::location::Coordinate from, std::optional<double> heading,
                                     platform::location::Coordinate to) const;

 private:
  std::string baseURL_;
};

}  // namespace larkspire::car
