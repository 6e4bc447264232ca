/*
 * Turns the convenience send calls into the one sendParts() that a concrete link supplies, and
 * codes JSON message bodies. sendData() wraps its buffers in views and sendJSON() encodes its body
 * to text; both go through send(), so framing and locking stay with the link. The JSON coder
 * reports failure as nullopt, which sendJSON() turns into JSONWriteError before anything is sent.
 */
#include "TorvaneServer/Wire/MessageLink.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "TorvaneKit/JsonForm.h"

namespace torvane::server {

PayloadTooLong::PayloadTooLong(std::uint64_t length)
    : std::length_error("a payload of " + std::to_string(length) + " bytes does not fit in one frame") {}

void MessageLink::send(Wire::Msg type, std::uint32_t seq, const std::vector<Bytes>& parts, Wire::Flag flags) {
  sendParts(type, seq, std::span<const Bytes>(parts), flags);
}

void MessageLink::sendData(Wire::Msg type, std::uint32_t seq, const std::vector<std::vector<std::uint8_t>>& data,
                           Wire::Flag flags) {
  std::vector<Bytes> views;
  views.reserve(data.size());
  for (const auto& buffer : data) views.emplace_back(buffer.data(), buffer.size());
  send(type, seq, views, flags);
}

void MessageLink::sendJSON(Wire::Msg type, std::uint32_t seq, const platform::json::Value& body, Wire::Flag flags) {
  auto text = JSONLine::encode(body);
  if (!text) throw JSONWriteError("the message body cannot be written as JSON");
  // The view borrows from text, which stays alive until send() returns.
  std::vector<Bytes> parts{Bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size())};
  send(type, seq, parts, flags);
}

namespace JSONLine {

namespace {
// Walks the whole tree because dump() would write a NaN or an infinity as null without an error;
// one such number at any depth refuses the whole body.
bool writable(const platform::json::Value& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_binary() || value.is_discarded()) return false;
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (!writable(element)) return false;
    }
  }
  return true;
}
}  // namespace

std::optional<std::string> encode(const platform::json::Value& object) {
  if (!writable(object)) return std::nullopt;
  try {
    // The strict handler throws on text that is not UTF-8; the catch below turns that into
    // nullopt.
    return object.dump(-1, ' ', false, platform::json::Value::error_handler_t::strict);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<platform::json::Value> decode(Bytes bytes) {
  if (bytes.empty()) return platform::json::Value::object();
  // With exceptions off, bad syntax gives a discarded value, so broken text and a valid [1] both
  // end as nullopt.
  auto value = platform::json::Value::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace JSONLine
}  // namespace torvane::server
