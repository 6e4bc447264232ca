#pragma once
// Opening a link "through the system" (the phone's openURL). The system here is the browser
// that shows the app:
//   - an http or https link opens in a new browser tab, in the page the person last acted in
//     (the web front forwards it; see WebFront);
//   - a link of any other scheme (sms:, shortcuts:, geo:, tel:, ...) has no handler on this
//     machine: it is shown to the person as a notice on the page, with the link's text, and
//     nothing is run.
// Every link asked for is recorded, in order (the last 256), and logged, so the person and the
// tests can see what the app tried to open.
//
//   platform::openURL("https://example.org/drive/1");      // a new tab
//   platform::openURL("sms:+15550100&body=wake");          // shown and recorded
//
// Main loop only.
#include "platform/Observable.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <deque>
#include <optional>

namespace platform {

class URLOpener : public Observable {
 public:
  struct Request {
    std::string url;
    // True for an http or https link with a host (the browser opens it); false for any other
    // scheme (only shown).
    bool web = false;
    bool operator==(const Request&) const = default;
  };
  using Listener = std::function<void(const Request&)>;
  static constexpr std::size_t kept = 256;
  static constexpr std::size_t maxLength = 8192;

  // The process's opener.
  static URLOpener& shared();

  // Opens `url` as above and returns true; false, with nothing recorded or forwarded, when the
  // text is not a link: empty, longer than `maxLength`, holding a control character or a blank,
  // or without a scheme ("name:" with a letter first, then letters, digits, "+", "-", ".").
  bool open(std::string url);

  // The links asked for, oldest first.
  const std::deque<Request>& requests() const { return requests_; }
  void clear();

  // Told of every link as it is asked for (the web front forwards it to a page).
  Token onOpen(Listener listener);
  void removeOnOpen(Token token);

  // What `open` would make of `url`: nothing when it is not a link.
  static std::optional<Request> classify(std::string_view url);

 private:
  std::deque<Request> requests_;
  std::map<Token, Listener> listeners_;
  Token next_ = 1;
};

// URLOpener::shared().open(url).
bool openURL(std::string url);

}  // namespace platform
