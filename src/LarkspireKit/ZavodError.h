#pragma once
// The one error of every device call.
#include <exception>
#include <string>

namespace larkspire {

class ZavodError : public std::exception {
 public:
  // The cases, in this order.
  enum class Case { http, notImplemented, transport, decoding, badURL, notConfigured };

  // The device replied with a status outside 200 to 299 that is not 501; `body` is the whole
  // reply as UTF-8 text, "" when it is not valid UTF-8 (or longer than the call's bound,
  // ZavodClient::documentLimit unless it names its own).
  static ZavodError http(int status, std::string body);
  // The device replied 501; `action` is the last path segment of the request.
  static ZavodError notImplemented(std::string action);
  // No HTTP reply: the platform's description of the failure, or "non-HTTP response".
  static ZavodError transport(std::string message);
  // A reply that does not read as the expected record (ZavodClient::unreadableReply), one past
  // the caller's bound, or "encode: " and the writer's description for a body that cannot be
  // written.
  static ZavodError decoding(std::string message);
  // The texts of notImplemented, transport and decoding are kept as a short excerpt of valid
  // UTF-8 (platform::utf8::excerpt), so any of them can be shown as it is.
  // The request path does not make a URL against the base URL.
  static ZavodError badURL();
  // No client: the device address or token is missing (raised by the client's users).
  static ZavodError notConfigured();

  Case kind() const { return case_; }
  // The status of `http`; 0 for the other cases.
  int status() const { return status_; }
  // The body of `http`, the action of `notImplemented`, the message of `transport` and
  // `decoding`; "" for the cases without text.
  const std::string& text() const { return text_; }

  // The default textual form: the case name, then its values in parentheses, labelled ones
  // with their label and texts quoted: http(status: 401, body: "unauthorized"),
  // transport("non-HTTP response"), badURL. A body is quoted as a short excerpt.
  std::string description() const;

  // A 501 says the zavod doesn't offer the action; the other cases carry no sentence of their
  // own: this is the platform's generic text.
  const char* what() const noexcept override { return localized_.c_str(); }

  bool operator==(const ZavodError& other) const {
    return case_ == other.case_ && status_ == other.status_ && text_ == other.text_;
  }

 private:
  ZavodError(Case c, int status, std::string text);

  Case case_;
  int status_ = 0;
  std::string text_;
  std::string localized_;
};

}  // namespace larkspire
