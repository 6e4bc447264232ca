/*
 * Checks the form of a link, records it and passes it on. open runs classify first; an accepted
 * link joins the bounded queue, then goes to the onOpen listeners, and changed() tells the
 * observers last. openURL goes through shared(), so its links land in the one process-wide queue.
 */
#include "platform/OpenURL.h"

#include "platform/Logger.h"

#include <cctype>

namespace platform {

namespace {

const Logger& log() {
  static const Logger logger("io.tarnwick.larkspire", "open-url");
  return logger;
}

// Folds the case of `text` alone, so `lower` must already be lowercase: "HTTPS" matches "https".
bool lowerEquals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  return true;
}

}  // namespace

URLOpener& URLOpener::shared() {
  static URLOpener opener;
  return opener;
}

std::optional<URLOpener::Request> URLOpener::classify(std::string_view url) {
  if (url.empty() || url.size() > maxLength) return std::nullopt;
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so a link may hold UTF-8 text.
    if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  // A web link needs its authority: "https:foo" is not one the browser would open as a page.
  const std::string_view rest = url.substr(colon + 1);
  const bool web = (lowerEquals(scheme, "http") || lowerEquals(scheme, "https")) && rest.starts_with("//") &&
                   rest.size() > 2 && rest[2] != '/';
  return Request{std::string(url), web};
}

bool URLOpener::open(std::string url) {
  auto request = classify(url);
  if (!request) {
    log().warning("not a link, not opened: {}", url.substr(0, 200));
    return false;
  }
  log().info("{} {}", request->web ? "opening in the browser:" : "no handler on this machine, shown:", request->url);
  requests_.push_back(*request);
  while (requests_.size() > kept) requests_.pop_front();
  // Calls go over a copy, so a listener may add or remove listeners; one removed during this round
  // is still called. Each gets the local request, not the queue's entry, so calling clear() from a
  // listener leaves it valid.
  auto listeners = listeners_;
  for (auto& [token, listener] : listeners) listener(*request);
  changed();
  return true;
}

void URLOpener::clear() {
  if (requests_.empty()) return;
  requests_.clear();
  changed();
}

Observable::Token URLOpener::onOpen(Listener listener) {
  Token token = next_++;
  listeners_.emplace(token, std::move(listener));
  return token;
}

void URLOpener::removeOnOpen(Token token) { listeners_.erase(token); }

bool openURL(std::string url) { return URLOpener::shared().open(std::move(url)); }

}  // namespace platform
