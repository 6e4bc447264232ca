#pragma once
// The one road from the tool screens to the device's Orrery API ("/v1/orrery/api/"): reads
// through the device client, JSON POSTs built here, the user's sentence for any failure, and the
// encoding of one path segment. It keeps no state but the connection it asks: every call of
// ToolsAPI takes the current client afresh, so a new address, token or route counts from the
// next call. An action of several steps takes its device once instead (ToolsDevice), so that all
// of it goes to the zavod it was meant for. Main loop only; calls may overlap.
#include "LarkspireKit/JSONValue.h"
#include "LarkspireKit/ZavodClient.h"
#include "LarkspireKit/ZavodConnection.h"
#include "platform/Async.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace larkspire::car {

struct ToolsAPI {
  // The default wait of a POST for the connection or the next bytes, and the longest it takes
  // as a whole.
  static constexpr std::chrono::seconds postTimeout{20};
  // The most bytes of a reply a tool reads unless it names its own bound: more than any tool
  // document the screens draw. A reply past its bound is refused before the rest of it is
  // read ("Unexpected reply: The zavod's reply is over 1 MB, more than this screen can use.").
  static constexpr std::uint64_t documentLimit = 1u << 20;
  // The bound of the documents that carry a log's or a report's text.
  static constexpr std::uint64_t textLimit = 4u << 20;
  // The bound of a picture's bytes.
  static constexpr std::uint64_t pictureLimit = 16u << 20;

  // The connection every call asks for its client: the live link's, set at start (tests set
  // their own). Without one no device is configured.
  static void use(ZavodConnection* connection);

  // The current device client; nullopt when no device is configured.
  static std::optional<ZavodClient> client();
  // The current client, or ZavodError::notConfigured.
  static ZavodClient requireClient();

  // The calls below go to the device in use when they are made (ToolsDevice::current()): for a
  // read, and for an action that is one request.
  //
  // GET of "/v1/orrery/api/" + `path` (which may carry its own query; data segments encoded by
  // the caller with encode()), read as JSON (off the main loop when large). Fails with a
  // ZavodError; a cancelled task's GET ends with platform::CancellationError. A bound past
  // documentLimit makes the reply a large body, whose deadline follows its progress.
  static platform::Async<JSONValue> get(std::string path, std::uint64_t maxBytes = documentLimit);
  // The same GET; the reply's bytes as they came.
  static platform::Async<std::string> data(std::string path, std::uint64_t maxBytes = pictureLimit);

  struct RawReply {
    std::string bytes;
    std::string contentType;  // "" when the reply has none
  };
  // POST of `body` as a JSON object with "Content-Type: application/json", waiting at most
  // `timeout` for the connection or the next bytes and taking at most `timeout` in all. A 2xx
  // reply gives its bytes and content type (refused past `maxBytes`); any other status (501
  // too) fails with http(status, body). Whole numbers go as JSON integers. A body the JSON
  // writer refuses (a number that is not finite) fails with decoding("encode: ...") and
  // nothing is sent.
  static platform::Async<RawReply> postRaw(std::string path, JSONValue::Object body,
                                           std::chrono::milliseconds timeout = postTimeout,
                                           std::uint64_t maxBytes = documentLimit);
  // postRaw, the reply read as JSON: null for an empty reply or one that is not JSON.
  static platform::Async<JSONValue> post(std::string path, JSONValue::Object body,
                                         std::chrono::milliseconds timeout = postTimeout);

  // The user's sentence for a failure, as everywhere in the app.
  static std::string describe(const std::exception& error);
  // `segment` percent-encoded so that it stays one path segment: "/" and everything outside the
  // path's characters is escaped, and "." or ".." are escaped whole, so no identifier from the
  // device can climb to another endpoint with the token.
  static std::string encode(std::string_view segment);
};

// The device one thing the person did is for. An action of several steps (a write and the read
// after it, a read and the write it decides on) takes it once, when it starts, or when the
// person is asked to confirm it for the zavod the screen shows, and sends every step through it:
// its calls are ToolsAPI's, on that device. Once the connection has moved on (another address
// or token saved, or the device forgotten), its client is stale: a step sends nothing, and a
// step on its way ends as cancelled (platform::CancellationError) whether its reply came or its
// zavod failed, so nothing of the action reaches the zavod now in use and the action ends there.
// Taken without a device configured, every step fails with ZavodError::notConfigured. A small
// value: copy it into the action.
class ToolsDevice {
 public:
  // The device in use now.
  static ToolsDevice current();

  platform::Async<JSONValue> get(std::string path, std::uint64_t maxBytes = ToolsAPI::documentLimit) const;
  platform::Async<std::string> data(std::string path, std::uint64_t maxBytes = ToolsAPI::pictureLimit) const;
  platform::Async<ToolsAPI::RawReply> postRaw(std::string path, JSONValue::Object body,
                                              std::chrono::milliseconds timeout = ToolsAPI::postTimeout,
                                              std::uint64_t maxBytes = ToolsAPI::documentLimit) const;
  platform::Async<JSONValue> post(std::string path, JSONValue::Object body,
                                  std::chrono::milliseconds timeout = ToolsAPI::postTimeout) const;

 private:
  explicit ToolsDevice(std::optional<ZavodClient> client) : client_(std::move(client)) {}

  std::optional<ZavodClient> client_;
};

}  // namespace larkspire::car
