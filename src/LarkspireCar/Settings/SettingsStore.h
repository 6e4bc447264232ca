#pragma once
// The device settings browser's store: the settings home's sections (the device's hub merged
// with a built-in table of sections), every settings page fetched so far, a bounded crawl of
// all reachable pages for search, and the change flow (preview, decision, confirm) with its
// notices. It also holds the app-wide text of device errors, which every screen that calls the
// device shows. Main thread only; the device client is read afresh from the connection at the
// start of every operation. A new device setting (a save, a clear) drops the sections, the
// pages and the notices at once, so the settings home fetches the new device's hub; an
// operation begun before it (a load, a crawl, a change) leaves the store alone from then on.
#include "LarkspireKit/OrreryPage.h"
#include "LarkspireKit/ZavodConnection.h"

#include "platform/Async.h"
#include "platform/Observable.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

class SettingsStore : public platform::Observable {
 public:
  // One search result: a row of a held page.
  struct Hit {
    std::string page;       // the page's name (its key in pages())
    std::string pageTitle;  // that page's title
    std::string label;
    std::string value;
    std::string id() const { return page + "|" + label; }
    bool operator==(const Hit&) const = default;
  };
  // Puts a question to the person; true when they accept.
  using Ask = std::function<platform::Async<bool>(std::string question)>;
  using Pages = std::map<std::string, OrreryPage, std::less<>>;

  // The crawl stops once it knows more than this many page names.
  static constexpr std::size_t crawlLimit = 80;
  // The notice after a change the device refused because the page had changed under it.
  static constexpr std::string_view conflictText = "Settings changed on the zavod. Reloaded; try again.";

  explicit SettingsStore(ZavodConnection& connection);
  using platform::Observable::set;

  // The device client now; none while the device's address or token is missing.
  std::optional<ZavodClient> client() const { return connection_.client(); }
  // Whether the device in use is still the one of `generation` (ZavodConnection::generation).
  bool current(std::uint64_t generation) const { return connection_.generation() == generation; }
  std::uint64_t generation() const { return connection_.generation(); }

  const std::vector<OrrerySection>& sections() const { return sections_; }
  const Pages& pages() const { return pages_; }
  // The page held under `name`, or nullptr.
  const OrreryPage* page(std::string_view name) const;
  bool loadingHub() const { return loadingHub_; }
  bool crawling() const { return crawling_; }
  const std::optional<std::string>& toast() const { return toast_; }
  void setToast(std::optional<std::string> text) { set(toast_, std::move(text)); }
  const std::optional<std::string>& error() const { return error_; }
  // Why the last change made on the page held under `name` failed, for that page to show; none
  // once the page is loaded again or a later change on it succeeds.
  std::optional<std::string> changeError(std::string_view name) const;

  // Fetches the hub while no sections are held (once per process once it succeeds); a second
  // call while one runs returns at once.
  platform::Async<void> loadHub();
  // Fetches one page and holds it under `name`; nullopt (and `error` set) on failure. Clears
  // the page's change error first.
  platform::Async<std::optional<OrreryPage>> load(std::string name);
  // Fetches, one at a time and breadth-first, the pages reachable from the sections that are not
  // held yet, until it knows more than crawlLimit names. One crawl at a time; cancelling the
  // awaiting task ends it.
  platform::Async<void> crawl();
  // The rows of the held pages (the hub's apart) whose label or reason holds `query` (trimmed,
  // at least 2 characters), ignoring case in the user's locale; label matches first.
  std::vector<Hit> search(std::string_view query) const;

  // The change flow on the page held under `page`: preview, decide, confirm, then hold the
  // page the device returns and set the notice. A conflict (409) reloads the page with the
  // conflict notice; any other failure (a missing device included) becomes the page's change
  // error, and the page is reloaded. A failure is the page's own: it never shows on another.
  // A new value, confirmed at once.
  platform::Async<void> set(OrreryRow row, std::string value, std::string page);
  // An action row: confirmed only when `ask` answers true for the device's question.
  platform::Async<void> press(OrreryRow row, std::string page, Ask ask);
  // Back to the default value, confirmed at once.
  platform::Async<void> reset(OrreryRow row, std::string page);

  // The notice after a confirmed change: "Saved", or "Saved. " and the question with its "?"
  // made "." when the question speaks of the next drive, a restart, start-up or going offroad.
  static std::string savedText(const OrreryIntent& intent);
  // The sections of the settings home: the hub's, each gaining the built-in links it lacks
  // under its own id, then the built-in sections that still bring new links.
  static std::vector<OrrerySection> merge(std::vector<OrrerySection> hub);
  // The built-in sections.
  static const std::vector<OrrerySection>& extras();

  // The sentence shown for a failed device call. For an HTTP failure the reply's "error" text
  // (a short excerpt of it) when its body is a JSON object that has one, else "The zavod
  // answered <status>."; for a redirect (3xx, never followed) that it is one; for a transport failure "Can't reach the zavod: " and the reason; for
  // an unreadable reply "Unexpected reply: " and what was wrong in the app's words; for a
  // missing device address or token the set-up sentence; for anything else the error's general
  // description. Never fails; the text is always short, valid UTF-8.
  static std::string describe(const std::exception& error);

 private:
  using Preview = std::function<platform::Async<OrreryIntent>(const ZavodClient&, std::string view)>;
  using Decide = std::function<platform::Async<bool>(const OrreryIntent&)>;
  platform::Async<void> change(std::string page, Preview preview, Decide decide);
  platform::Async<std::optional<OrreryPage>> fetch(std::string name);
  void fail(const std::exception& error);
  void setChangeError(const std::string& page, std::optional<std::string> text);
  // The device changed: nothing held is about the one in use.
  void forgetDevice();

  ZavodConnection& connection_;
  std::vector<OrrerySection> sections_;
  Pages pages_;
  bool loadingHub_ = false;
  bool crawling_ = false;
  std::optional<std::string> toast_;
  std::optional<std::string> error_;
  std::map<std::string, std::string, std::less<>> changeErrors_;
  ConnectionFollower follower_{connection_, [this] { forgetDevice(); }};
};

// Whether `text` holds `part`, ignoring case as the user's locale does; false for an empty part.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part);

}  // namespace larkspire::car
