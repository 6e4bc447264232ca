/*
 * Sends the tool screens' reads and JSON POSTs to the device. Each request made through ToolsAPI
 * takes a ToolsDevice from the connection given to use(), and that device hands a copy of its
 * client to one of the coroutines below. Reads go on to the client's own GET calls, while POST
 * bodies are encoded and sent here, with the client checked for staleness around each wait. Until
 * use() has set a connection, requests fail with notConfigured.
 */
#include "LarkspireCar/Tools/ToolsAPI.h"

#include "LarkspireCar/Settings/SettingsStore.h"
#include "LarkspireKit/Text.h"
#include "LarkspireKit/ZavodError.h"
#include "platform/Checked.h"
#include "platform/JsonDecode.h"

#include <cmath>
#include <cstdint>

namespace larkspire::car {
namespace {

// Not owned. client() dereferences it on each call, so the connection must stay alive until use()
// puts another one or null in its place.
ZavodConnection* connectionInUse = nullptr;

// Builds the writer's tree from a JSONValue, calling itself for each array element and object
// member.
platform::json::Value document(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::string: return *value.string();
    case JSONValue::Kind::number: {
      // A whole number in the 64-bit range goes as a JSON integer ("42", not "42.0").
      const double number = *value.doubleValue();
      // 42.0 equals its truncation and fits, so it leaves as 42. 2.5 fails the comparison, and
      // 1e300 is whole but does not fit 64 bits, so both stay doubles. NaN equals nothing, stays a
      // double too and is left for the writer to refuse.
      if (std::trunc(number) == number)
        if (auto whole = platform::checkedTruncate<std::int64_t>(number)) return *whole;
      return number;
    }
    case JSONValue::Kind::boolean: return *value.boolValue();
    case JSONValue::Kind::null: return nullptr;
    case JSONValue::Kind::array: {
      auto out = platform::json::Value::array();
      for (const JSONValue& e : value.array()) out.push_back(document(e));
      return out;
    }
    case JSONValue::Kind::object: {
      auto out = platform::json::Value::object();
      for (const auto& [key, member] : value.object()) out[key] = document(member);
      return out;
    }
  }
  // Reached only by a kind without a case above, which is written as null.
  return nullptr;
}

// The parameters are taken by value because a coroutine keeps them in its own frame: they stay
// valid across the waits even when the caller's variables are gone.
platform::Async<ToolsAPI::RawReply> send(ZavodClient client, std::string path, std::string body,
                                         std::chrono::milliseconds timeout, std::uint64_t maxBytes) {
  platform::net::HttpRequest request = client.request(std::string(ZavodClient::orreryRoot) + path, "POST");
  request.headers.set("Content-Type", "application/json");
  request.timeout = timeout;
  // The same figure bounds each wait and the whole exchange: with 20 s, a reply that still
  // trickles in at 20 s is ended all the same.
  request.deadline = timeout;
  request.body = std::move(body);
  // Must come before the exchange: a client gone stale throws here, and nothing reaches the
  // device.
  client.throwIfStale();
  platform::net::HttpResponse response;
  try {
    response = co_await ZavodClient::exchange(*ZavodSession::shared().http, std::move(request), maxBytes);
  } catch (const ZavodError&) {
    // The device before failing is no failure of the one in use.
    client.throwIfStale();
    // The client is still current, so the failure belongs to the device in use and goes on
    // unchanged.
    throw;
  }
  // The connection may have moved on during the wait, and then even a good reply is dropped.
  client.throwIfStale();
  // A status such as 0 or 1000 is no HTTP status and counts as a transport failure. 101 or 304
  // passes this line and fails on the next one as an HTTP error that carries the reply's body.
  if (response.status < 100 || response.status > 999) throw ZavodError::transport("non-HTTP response");
  if (response.status < 200 || response.status > 299) throw ZavodError::http(response.status, std::move(response.body));
  co_return ToolsAPI::RawReply{std::move(response.body), response.headers.get("Content-Type").value_or("")};
}

platform::Async<JSONValue> sendJson(ZavodClient client, std::string path, std::string body,
                                    std::chrono::milliseconds timeout) {
  auto reply = co_await send(client, std::move(path), std::move(body), timeout, ToolsAPI::documentLimit);
  if (reply.bytes.empty()) co_return JSONValue();
  JSONValue value;
  try {
    value = co_await ZavodClient::decodeReply<JSONValue>(std::move(reply.bytes));
  } catch (const ZavodError&) {
    // The device has already answered with a 2xx, so a body that does not decode becomes null and
    // the POST still counts as done. Exceptions other than ZavodError pass through to the caller.
    value = JSONValue();
  }
  // Decoding is a wait of its own, so the client is checked once more before the value is handed
  // out.
  client.throwIfStale();
  co_return value;
}

std::string encodeBody(const JSONValue::Object& body) {
  try {
    return platform::json::write(document(JSONValue(body)));
  } catch (const std::exception& e) {
    // Whatever the writer throws becomes a ZavodError, the type callers already handle for a
    // failed request.
    throw ZavodError::decoding(std::string("encode: ") + e.what());
  }
}

// The client, or ZavodError::notConfigured.
ZavodClient required(const std::optional<ZavodClient>& client) {
  if (!client) throw ZavodError::notConfigured();
  return *client;
}

// The steps: each holds its own copy of the device's client, and every failure, a missing client
// too, surfaces where the step is awaited.
platform::Async<JSONValue> getOn(std::optional<ZavodClient> client, std::string path, std::uint64_t maxBytes) {
  const ZavodClient c = required(client);
  // A document allowed past the common bound (a log's or a report's text) may be large.
  const auto size = maxBytes > ToolsAPI::documentLimit ? ZavodClient::BodySize::large : ZavodClient::BodySize::small;
  co_return co_await c.orreryGet<JSONValue>(std::move(path), maxBytes, size);
}

platform::Async<std::string> dataOn(std::optional<ZavodClient> client, std::string path, std::uint64_t maxBytes) {
  const ZavodClient c = required(client);
  co_return co_await c.orreryData(std::move(path), maxBytes);
}

platform::Async<ToolsAPI::RawReply> postRawOn(std::optional<ZavodClient> client, std::string path,
                                              JSONValue::Object body, std::chrono::milliseconds timeout,
                                              std::uint64_t maxBytes) {
  ZavodClient c = required(client);
  // Encoding comes after the client check and before send(): without a device the caller hears
  // notConfigured even if the body is bad too, and a bad body stops here with nothing sent.
  std::string bytes = encodeBody(body);
  co_return co_await send(std::move(c), std::move(path), std::move(bytes), timeout, maxBytes);
}

platform::Async<JSONValue> postOn(std::optional<ZavodClient> client, std::string path, JSONValue::Object body,
                                  std::chrono::milliseconds timeout) {
  ZavodClient c = required(client);
  std::string bytes = encodeBody(body);
  co_return co_await sendJson(std::move(c), std::move(path), std::move(bytes), timeout);
}

}  // namespace

// A ToolsDevice taken earlier keeps the client it copied; the change counts for those taken
// afterwards.
void ToolsAPI::use(ZavodConnection* connection) { connectionInUse = connection; }

std::optional<ZavodClient> ToolsAPI::client() { return connectionInUse ? connectionInUse->client() : std::nullopt; }

ZavodClient ToolsAPI::requireClient() { return required(client()); }

platform::Async<JSONValue> ToolsAPI::get(std::string path, std::uint64_t maxBytes) {
  return ToolsDevice::current().get(std::move(path), maxBytes);
}

platform::Async<std::string> ToolsAPI::data(std::string path, std::uint64_t maxBytes) {
  return ToolsDevice::current().data(std::move(path), maxBytes);
}

platform::Async<ToolsAPI::RawReply> ToolsAPI::postRaw(std::string path, JSONValue::Object body,
                                                      std::chrono::milliseconds timeout, std::uint64_t maxBytes) {
  return ToolsDevice::current().postRaw(std::move(path), std::move(body), timeout, maxBytes);
}

platform::Async<JSONValue> ToolsAPI::post(std::string path, JSONValue::Object body, std::chrono::milliseconds timeout) {
  return ToolsDevice::current().post(std::move(path), std::move(body), timeout);
}

std::string ToolsAPI::describe(const std::exception& error) { return SettingsStore::describe(error); }

// A missing client is kept as nullopt rather than thrown, so taking a device does not fail here;
// its steps do.
ToolsDevice ToolsDevice::current() { return ToolsDevice(ToolsAPI::client()); }

platform::Async<JSONValue> ToolsDevice::get(std::string path, std::uint64_t maxBytes) const {
  // The client is copied into the coroutine's parameter, so this ToolsDevice may be destroyed
  // while the request is still under way. The three calls below rely on the same copy.
  return getOn(client_, std::move(path), maxBytes);
}

platform::Async<std::string> ToolsDevice::data(std::string path, std::uint64_t maxBytes) const {
  return dataOn(client_, std::move(path), maxBytes);
}

platform::Async<ToolsAPI::RawReply> ToolsDevice::postRaw(std::string path, JSONValue::Object body,
                                                         std::chrono::milliseconds timeout,
                                                         std::uint64_t maxBytes) const {
  return postRawOn(client_, std::move(path), std::move(body), timeout, maxBytes);
}

platform::Async<JSONValue> ToolsDevice::post(std::string path, JSONValue::Object body,
                                             std::chrono::milliseconds timeout) const {
  return postOn(client_, std::move(path), std::move(body), timeout);
}

std::string ToolsAPI::encode(std::string_view segment) { return text::encodePath(segment, false); }

}  // namespace larkspire::car
