#include "LarkspireKit/ZavodError.h"

#include "LarkspireKit/Text.h"

#include "platform/Utf8.h"

namespace larkspire {

namespace {

// A 501 says what the person meets: the zavod lacks the action, nothing they can mend. The other
// cases carry no sentence of their own (the screens say them in their words): the platform's
// generic text.
std::string localizedText(ZavodError::Case c) {
  if (c == ZavodError::Case::notImplemented) return "The zavod doesn\u2019t offer this action.";
  return "The operation couldn\u2019t be completed. (LarkspireKit.ZavodError error " + std::to_string(static_cast<int>(c)) +
         ".)";
}

}  // namespace

ZavodError::ZavodError(Case c, int status, std::string text)
    : case_(c), status_(status), text_(std::move(text)), localized_(localizedText(c)) {}

ZavodError ZavodError::http(int status, std::string body) {
  if (!platform::utf8::isValid(body)) body.clear();
  return {Case::http, status, std::move(body)};
}
// The texts of the other cases are shown as they are: kept short and valid whatever made them.
ZavodError ZavodError::notImplemented(std::string action) {
  return {Case::notImplemented, 0, platform::utf8::excerpt(action)};
}
ZavodError ZavodError::transport(std::string message) { return {Case::transport, 0, platform::utf8::excerpt(message)}; }
ZavodError ZavodError::decoding(std::string message) { return {Case::decoding, 0, platform::utf8::excerpt(message)}; }
ZavodError ZavodError::badURL() { return {Case::badURL, 0, {}}; }
ZavodError ZavodError::notConfigured() { return {Case::notConfigured, 0, {}}; }

std::string ZavodError::description() const {
  switch (case_) {
    case Case::http:
      return "http(status: " + std::to_string(status_) + ", body: " + text::quoted(platform::utf8::excerpt(text_)) + ")";
    case Case::notImplemented:
      return "notImplemented(action: " + text::quoted(text_) + ")";
    case Case::transport:
      return "transport(" + text::quoted(text_) + ")";
    case Case::decoding:
      return "decoding(" + text::quoted(text_) + ")";
    case Case::badURL:
      return "badURL";
    case Case::notConfigured:
      return "notConfigured";
  }
  return {};
}

}  // namespace larkspire
