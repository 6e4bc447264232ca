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

ZavodConnection* current = nullptr;

platform::json::Value document(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::string: return *value.string();
    case JSONValue::Kind::number: {
      // A whole number in the 64-bit range goes as a JSON integer ("42", not "42.0").
      const double number = *value.doubleValue();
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
  return nullptr;
}

platform::Async<ToolsAPI::RawReply> send(ZavodClient client, std::string path, std::string body,
                                         std::chrono::milliseconds timeout, std::uint64_t maxBytes) {
  platform::net::HttpRequest request = client.request(std::string(ZavodClient::orreryRoot) + path, "POST");
  request.headers.set("Content-Type", "application/json");
  request.timeout = timeout;
  request.deadline = timeout;
  request.body = std::move(body);
  client.throwIfStale();
  auto response = co_await ZavodClient::exchange(*ZavodSession::shared().http, std::move(request), maxBytes);
  client.throwIfStale();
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
    co_return JSONValue();
  }
  client.throwIfStale();
  co_return value;
}

std::string encodeBody(const JSONValue::Object& body) {
  try {
    return platform::json::write(document(JSONValue(body)));
  } catch (const std::exception& e) {
    throw ZavodError::decoding(std::string("encode: ") + e.what());
  }
}

}  // namespace

void ToolsAPI::use(ZavodConnection* connection) { current = connection; }

std::optional<ZavodClient> ToolsAPI::client() { return current ? current->client() : std::nullopt; }

ZavodClient ToolsAPI::requireClient() {
  auto c = client();
  if (!c) throw ZavodError::notConfigured();
  return std::move(*c);
}

// Every failure, a missing client too, surfaces where the call is awaited.
platform::Async<JSONValue> ToolsAPI::get(std::string path, std::uint64_t maxBytes) {
  ZavodClient c = requireClient();
  // A document allowed past the common bound (a log's or a report's text) may be large.
  const auto size = maxBytes > documentLimit ? ZavodClient::BodySize::large : ZavodClient::BodySize::small;
  co_return co_await c.orreryGet<JSONValue>(std::move(path), maxBytes, size);
}

platform::Async<std::string> ToolsAPI::data(std::string path, std::uint64_t maxBytes) {
  ZavodClient c = requireClient();
  co_return co_await c.orreryData(std::move(path), maxBytes);
}

platform::Async<ToolsAPI::RawReply> ToolsAPI::postRaw(std::string path, JSONValue::Object body,
                                                      std::chrono::milliseconds timeout, std::uint64_t maxBytes) {
  ZavodClient c = requireClient();
  std::string bytes = encodeBody(body);
  co_return co_await send(std::move(c), std::move(path), std::move(bytes), timeout, maxBytes);
}

platform::Async<JSONValue> ToolsAPI::post(std::string path, JSONValue::Object body, std::chrono::milliseconds timeout) {
  ZavodClient c = requireClient();
  std::string bytes = encodeBody(body);
  co_return co_await sendJson(std::move(c), std::move(path), std::move(bytes), timeout);
}

std::string ToolsAPI::describe(const std::exception& error) { return SettingsStore::describe(error); }

std::string ToolsAPI::encode(std::string_view segment) { return text::encodePath(segment, false); }

}  // namespace larkspire::car
