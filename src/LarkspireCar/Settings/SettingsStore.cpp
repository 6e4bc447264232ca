/*
 * Holds the settings pages fetched from the device and carries out every change to them. loadHub()
 * fills the section list, load() and fetch() bring in single pages, crawl() follows links to the
 * rest, and search() works on what is held. set(), press() and reset() all go through change(),
 * which previews, decides, confirms and then stores the page the device returns. Failures become
 * sentences through describe() and end in either the general error or the text kept for one page.
 * Work that spans a wait compares the device generation, since forgetDevice() may have emptied the
 * store meanwhile.
 */
#include "LarkspireCar/Settings/SettingsStore.h"

#include "LarkspireKit/ZavodClient.h"
#include "LarkspireKit/ZavodError.h"
#include "platform/JsonDecode.h"
#include "platform/Utf8.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <set>
#include <utility>

namespace larkspire::car {

namespace {

// The "error" text of a JSON object body, if it has one, as a short excerpt: a device that
// answers with a huge or malformed text never fills the screen with it.
std::optional<std::string> errorMember(const std::string& body) {
  // A body that is not JSON, not an object or has no text under "error" gives nullopt, so
  // describe() can fall back to the status number.
  try {
    platform::json::Value document = platform::json::parse(body);
    if (!document.is_object()) return std::nullopt;
    auto it = document.find("error");
    if (it == document.end() || !it->is_string()) return std::nullopt;
    return platform::utf8::excerpt(it->get_ref<const std::string&>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Sets `flag` for as long as it lives, notifying on both edges; once the device has changed
// the flag is the new device's, and is left alone.
class Running {
 public:
  // The generation is noted at the start so that the destructor can tell whether the flag still
  // belongs to the same device.
  Running(SettingsStore& store, bool& flag) : store_(store), flag_(flag), device_(store.generation()) {
    store_.set(flag_, true);
  }
  ~Running() {
    // If the device changed meanwhile, a new run may already have raised the flag, and lowering it
    // here would let a second one start beside it.
    if (store_.current(device_)) store_.set(flag_, false);
  }
  // A copy would lower the flag a second time, possibly while another run holds it.
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  SettingsStore& store_;
  bool& flag_;
  std::uint64_t device_;
};

// Lowercases by the rules of the user's locale, then case-folds what lowercasing leaves distinct:
// "Straße" and "STRASSE" both end as "strasse".
icu::UnicodeString folded(std::string_view text) {
  icu::UnicodeString out = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  out.toLower(icu::Locale::getDefault());
  out.foldCase();
  return out;
}

// HTTP 409 is handled apart from other failures in change(): the page is reloaded and a toast is
// shown instead of a lasting error.
bool isConflict(const ZavodError& error) { return error.kind() == ZavodError::Case::http && error.status() == 409; }

}  // namespace

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part) {
  // An empty part matches nothing, so it can't turn every row into a hit.
  if (part.empty()) return false;
  return folded(text).indexOf(folded(part)) >= 0;
}

SettingsStore::SettingsStore(ZavodConnection& connection) : connection_(connection) {}

// The pointer leads into pages_, so it must not be kept across a wait: a reload overwrites the
// page and forgetDevice() removes it. Callers copy what they need first.
const OrreryPage* SettingsStore::page(std::string_view name) const {
  auto it = pages_.find(name);
  return it == pages_.end() ? nullptr : &it->second;
}

// Pages to offer even when the hub doesn't list them. Each link's id is the page name that load()
// asks the device for, and a section's id decides in merge() whether it joins a hub section.
const std::vector<OrrerySection>& SettingsStore::extras() {
  using Link = OrrerySection::Link;
  static const std::vector<OrrerySection> table{
      {"lateral",
       "Lateral (Steering)",
       {Link{"aol", "Always On Lateral"}, Link{"lane_change", "Lane Changes"}, Link{"lane", "Lane Centering"},
        Link{"torque", "Steering & Torque"}, Link{"torque/developer", "Developer Parameters"}}},
      {"longitudinal",
       "Longitudinal (Speed & Following)",
       {Link{"profiles", "Long Planner"}, Link{"conditional", "Driving Modes"}, Link{"curve", "Curve Speed Controller"},
        Link{"slc", "Speed Limit Controller"}, Link{"personalities", "Driving Personalities"}}},
      {"wheel", "Wheel Controls", {Link{"wheel", "Wheel Controls"}}},
      {"visual",
       "Visual (Display & UI)",
       {Link{"display", "Display"}, Link{"appearance", "Appearance"}, Link{"pip", "Picture in Picture"}}},
      {"cameras", "Cameras & Monitoring", {Link{"sentry", "Sentry Mode"}, Link{"vasm", "V-ASM"}}},
      {"sounds", "Sounds & Alerts", {Link{"sounds", "Sounds"}}},
      {"vehicle", "Vehicle", {Link{"vehicle", "Vehicle"}}},
      {"device",
       "Device & System",
       {Link{"power", "Power"}, Link{"data", "Data"}, Link{"wrenholt_options", "Wrenholt"},
        Link{"localization", "Language & Units"}}},
      {"developer", "Developer", {Link{"developer", "Developer"}}},
  };
  return table;
}

// Adds the extras the hub lacks, and the hub's own entries keep their order and titles. If the hub
// already links "display" in any section, "visual" contributes just "appearance" and "pip".
std::vector<OrrerySection> SettingsStore::merge(std::vector<OrrerySection> hub) {
  std::set<std::string, std::less<>> known;
  for (const auto& section : hub)
    for (const auto& link : section.pages) known.insert(link.id);
  for (const auto& extra : extras()) {
    std::vector<OrrerySection::Link> fresh;
    for (const auto& link : extra.pages)
      if (!known.contains(link.id)) fresh.push_back(link);
    if (fresh.empty()) continue;
    // Marking these as known keeps a later extra section from adding the same page again.
    for (const auto& link : fresh) known.insert(link.id);
    auto same = std::find_if(hub.begin(), hub.end(), [&](const OrrerySection& s) { return s.id == extra.id; });
    // New links go behind the pages the hub section already has; without a section of that id, a
    // new one goes at the end.
    if (same != hub.end()) {
      same->pages.insert(same->pages.end(), fresh.begin(), fresh.end());
    } else {
      hub.push_back(OrrerySection{extra.id, extra.title, std::move(fresh)});
    }
  }
  return hub;
}

// Empties everything learned from the device. The two running flags are lowered here because
// Running leaves them alone once the generation has moved on.
void SettingsStore::forgetDevice() {
  sections_.clear();
  pages_.clear();
  loadingHub_ = false;
  crawling_ = false;
  toast_.reset();
  error_.reset();
  changeErrors_.clear();
  changed();
}

// Sets the general error, which is not tied to a page; a failed change goes to setChangeError()
// instead.
void SettingsStore::fail(const std::exception& error) { set(error_, std::optional(describe(error))); }

std::optional<std::string> SettingsStore::changeError(std::string_view name) const {
  auto it = changeErrors_.find(name);
  if (it == changeErrors_.end()) return std::nullopt;
  return it->second;
}

void SettingsStore::setChangeError(const std::string& page, std::optional<std::string> text) {
  // An unchanged text returns early, so clearing an error that isn't there notifies nobody.
  if (changeError(page) == text) return;
  if (text) changeErrors_.insert_or_assign(page, std::move(*text));
  else changeErrors_.erase(page);
  changed();
}

platform::Async<void> SettingsStore::loadHub() {
  // A held hub is not requested again until forgetDevice() empties the sections, and a second call
  // during a load returns at once.
  if (!sections_.empty() || loadingHub_) co_return;
  Running running(*this, loadingHub_);
  auto client = connection_.client();
  if (!client) {
    fail(ZavodError::notConfigured());
    co_return;
  }
  try {
    OrreryPage hub = co_await client->orreryPage("hub");
    // The sections are copied out before the page is moved into pages_ on the next line. A hub
    // without sections counts as an empty list, and merge() then supplies the extras alone.
    std::vector<OrrerySection> hubSections = hub.sections.value_or(std::vector<OrrerySection>{});
    // The hub is kept among the pages under its own name, which is why search() has to skip it.
    pages_.insert_or_assign("hub", std::move(hub));
    sections_ = merge(std::move(hubSections));
    changed();
    set(error_, std::nullopt);
  } catch (const ZavodError& e) {
    fail(e);
  }
}

// Clears the page's change error before fetching, and this is how load() differs from fetch().
// change() relies on that difference to keep its error text through a reload.
platform::Async<std::optional<OrreryPage>> SettingsStore::load(std::string name) {
  setChangeError(name, std::nullopt);
  co_return co_await fetch(std::move(name));
}

platform::Async<std::optional<OrreryPage>> SettingsStore::fetch(std::string name) {
  auto client = connection_.client();
  if (!client) {
    fail(ZavodError::notConfigured());
    co_return std::nullopt;
  }
  try {
    OrreryPage page = co_await client->orreryPage(name);
    // Stored as a copy, because the page is also returned to the caller. On failure an already
    // held page stays as it was.
    pages_.insert_or_assign(name, page);
    changed();
    co_return page;
  } catch (const ZavodError& e) {
    fail(e);
  }
  co_return std::nullopt;
}

// Walks the pages breadth first from the section links, so that search() can find rows on pages
// nobody has opened. The known set holds every name ever queued, which keeps pages that link to
// each other from looping.
platform::Async<void> SettingsStore::crawl() {
  if (crawling_) co_return;
  Running running(*this, crawling_);
  std::deque<std::string> queue;
  std::set<std::string, std::less<>> known;
  for (const auto& section : sections_) {
    for (const auto& link : section.pages) {
      queue.push_back(link.id);
      known.insert(link.id);
    }
  }
  // The limit in the loop below counts names found, not pages loaded, and is checked between
  // pages. One page's links can therefore carry the count past it, after which the walk ends with
  // names still queued.
  const std::uint64_t device = generation();
  // The pages of the device before are no way into the new one's.
  while (!queue.empty() && known.size() <= crawlLimit && current(device)) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    std::optional<OrreryPage> page;
    // A held page is not requested again, but its links are still followed. It is copied because
    // the pointer leads into pages_.
    if (const OrreryPage* held = this->page(name)) {
      page = *held;
    } else {
      page = co_await load(name);
    }
    // A page that failed to load is passed over and the walk goes on with the rest of the queue.
    if (!page) continue;
    for (const auto& row : page->rows) {
      if (row.page.empty() || known.contains(row.page)) continue;
      known.insert(row.page);
      queue.push_back(row.page);
    }
  }
}

std::vector<SettingsStore::Hit> SettingsStore::search(std::string_view query) const {
  // Trims spaces and tabs at both ends: for two spaces, "ab" and one space, first is 2 and the
  // last kept position is 3, so the length is 3 - 2 + 1 = 2. A query of nothing but blanks finds
  // nothing.
  const auto first = query.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  query = query.substr(first, query.find_last_not_of(" \t") - first + 1);
  const icu::UnicodeString wanted = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<int32_t>(query.size())));
  // Counts code points, not bytes or UTF-16 units, so a single "é" or "😀" is still one and finds
  // nothing.
  if (wanted.countChar32() < 2) return {};

  struct Ranked {
    bool inLabel;
    Hit hit;
  };
  std::vector<Ranked> ranked;
  for (const auto& [name, page] : pages_) {
    if (name == "hub") continue;
    for (const auto& row : page.rows) {
      const auto kind = row.kind();
      // Headings and links to subpages are left out; the rows of a subpage are found under that
      // page itself.
      if (kind == OrreryRow::Kind::heading || kind == OrreryRow::Kind::subpage) continue;
      const bool inLabel = localizedCaseInsensitiveContains(row.label, query);
      // A row whose label doesn't match can still be found through its reason, but it ranks below
      // the label matches.
      if (!inLabel && !localizedCaseInsensitiveContains(row.reason, query)) continue;
      ranked.push_back({inLabel, Hit{name, page.title, row.label, row.value}});
    }
  }
  // Label matches come first, then label order. The sort is stable, so rows with equal labels stay
  // in the order they were gathered.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.inLabel != b.inLabel) return a.inLabel;
    return a.hit.label < b.hit.label;  // UTF-8 bytes sort as code points
  });
  std::vector<Hit> hits;
  hits.reserve(ranked.size());
  for (auto& r : ranked) hits.push_back(std::move(r.hit));
  return hits;
}

// The shared path of all changes: preview against the held view, let decide judge the intent,
// confirm, then store the page the device returns. preview and decide are taken by value, so they
// and their captures live in this coroutine's frame through every wait.
platform::Async<void> SettingsStore::change(std::string page, Preview preview, Decide decide) {
  auto client = connection_.client();
  if (!client) {
    setChangeError(page, describe(ZavodError::notConfigured()));
    co_return;
  }
  const OrreryPage* held = this->page(page);
  // Without a held page there is no view to preview against, so the call ends with nothing sent.
  if (held == nullptr) co_return;
  // Copied before the first wait, as the held page may be replaced or removed during it.
  std::string view = held->view;
  std::optional<ZavodError> failure;
  try {
    OrreryIntent intent = co_await preview(*client, std::move(view));
    // A no ends here: nothing was confirmed, so neither a toast nor an error is set.
    if (!co_await decide(intent)) co_return;
    OrreryPage saved = co_await client->orreryConfirm(intent, page);
    pages_.insert_or_assign(page, std::move(saved));
    // Erased directly instead of through setChangeError(), so the new page and the cleared error
    // go out in the single notification below.
    changeErrors_.erase(page);
    changed();
    set(toast_, std::optional(savedText(intent)));
    co_return;
  } catch (const ZavodError& e) {
    // C++ allows no co_await inside a catch handler, so the failure is carried out of it and the
    // reloads follow below.
    failure = e;
  }
  if (isConflict(*failure)) {
    // load() also removes an older change error here, leaving the toast to explain the reloaded
    // page.
    co_await load(page);
    set(toast_, std::optional<std::string>(conflictText));
  } else {
    // The page's own reload keeps the text: only the page's next load clears it.
    setChangeError(page, describe(*failure));
    // Fetching brings the rows back to what the device really holds after a change that didn't go
    // through.
    co_await fetch(page);
  }
}

// Saves without asking, since the decision is always yes. The row is addressed by its index in the
// page's view.
platform::Async<void> SettingsStore::set(OrreryRow row, std::string value, std::string page) {
  const std::int64_t index = row.index;
  co_await change(
      std::move(page),
      [index, value](const ZavodClient& client, std::string view) { return client.orreryPreview(std::move(view), index, value); },
      [](const OrreryIntent&) -> platform::Async<bool> { co_return true; });
}

platform::Async<void> SettingsStore::press(OrreryRow row, std::string page, Ask ask) {
  const std::int64_t index = row.index;
  co_await change(
      std::move(page),
      [index](const ZavodClient& client, std::string view) {
        // An action has no value to choose, so it is previewed with the number 0, where set()
        // sends text.
        return client.orreryPreview(std::move(view), index, std::int64_t{0});
      },
      [ask = std::move(ask)](const OrreryIntent& intent) -> platform::Async<bool> {
        // With no way to ask, the answer is no and the action is not carried out.
        if (!ask) co_return false;
        co_return co_await ask(intent.question);
      });
}

// Takes the same path with a reset preview, which names no value; like set(), it saves without a
// question.
platform::Async<void> SettingsStore::reset(OrreryRow row, std::string page) {
  const std::int64_t index = row.index;
  co_await change(
      std::move(page),
      [index](const ZavodClient& client, std::string view) { return client.orreryResetPreview(std::move(view), index); },
      [](const OrreryIntent&) -> platform::Async<bool> { co_return true; });
}

// Finds out from the question's wording whether the change takes effect later, and if so repeats
// it in the toast. "Apply on next drive?" becomes "Saved. Apply on next drive." Other questions
// give a plain "Saved".
std::string SettingsStore::savedText(const OrreryIntent& intent) {
  const std::string& question = intent.question;
  for (std::string_view word : {"next drive", "restart", "startup", "offroad"}) {
    if (localizedCaseInsensitiveContains(question, word)) {
      std::string notice = "Saved. " + question;
      std::replace(notice.begin(), notice.end(), '?', '.');
      return notice;
    }
  }
  return "Saved";
}

std::string SettingsStore::describe(const std::exception& error) {
  const auto* zavod = dynamic_cast<const ZavodError*>(&error);
  // Exceptions of other types have only their what() text, which is shortened before it is shown.
  if (zavod == nullptr) return platform::utf8::excerpt(error.what());
  switch (zavod->kind()) {
    case ZavodError::Case::http:
      // The device's API has no redirects; what such a reply says is no error of the device's.
      if (zavod->status() >= 300 && zavod->status() <= 399)
        return "The zavod answered " + std::to_string(zavod->status()) + ", a redirect, which this app doesn't follow.";
      // The device's own words come first. A 404 without an "error" text reads "The zavod answered
      // 404."
      if (auto text = errorMember(zavod->text())) return *text;
      return "The zavod answered " + std::to_string(zavod->status()) + ".";
    case ZavodError::Case::transport:
      return "Can't reach the zavod: " + zavod->text();
    case ZavodError::Case::decoding:
      return "Unexpected reply: " + zavod->text();
    case ZavodError::Case::notConfigured:
      return "Set the zavod address and token on the Drive tab.";
    // These two have no sentence of their own and fall through to the exception's what() text.
    case ZavodError::Case::notImplemented:
    case ZavodError::Case::badURL:
      break;
  }
  return zavod->what();
}

}  // namespace larkspire::car
