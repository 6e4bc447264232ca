/*
 * Keeps each live page in a map under its own key, so that find can turn a key back into the
 * object until its destructor takes the entry out. Scripts wait in a queue, which drains through
 * one delivery function shared by the pages when a script is added, a frame appears or a frame
 * loads. A count of the frames showing the page decides when the window callback runs.
 */
#include "platform/web/WebPage.h"

#include <map>

namespace platform::web {

namespace {
std::map<std::string, WebPage*>& registry() {
  static std::map<std::string, WebPage*> pages;
  return pages;
}
WebPage::Delivery& delivery() {
  static WebPage::Delivery deliver;
  return deliver;
}
}  // namespace

WebPage::WebPage(std::string resource) : resource_(std::move(resource)) {
  static unsigned long next = 1;
  key_ = "page" + std::to_string(next++);
  registry()[key_] = this;
}

WebPage::~WebPage() { registry().erase(key_); }

ui::View WebPage::view() const { return ui::WebView(resource_).attr("webPage", key_); }

void WebPage::addUserScript(std::string script) { scripts_.push_back(std::move(script)); }

void WebPage::evaluateJavaScript(std::string script) {
  pending_.push_back(std::move(script));
  flush();
}

// Scripts go out in order while the frame is shown; the page queues them until it has loaded.
void WebPage::flush() {
  if (shownIn_ <= 0 || !delivery()) return;
  std::size_t sent = 0;
  while (sent < pending_.size() && delivery()(key_, pending_[sent])) ++sent;
  // Drops only the scripts taken: with three waiting and the second refused, sent is 1, and the
  // last two stay in order for the next flush.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent));
}

WebPage* WebPage::find(const std::string& key) {
  auto it = registry().find(key);
  return it == registry().end() ? nullptr : it->second;
}

void WebPage::setDelivery(Delivery deliver) { delivery() = std::move(deliver); }

void WebPage::frameShown() {
  if (shownIn_++ == 0 && windowChange_) windowChange_(true);
  flush();
}

void WebPage::frameGone() {
  if (shownIn_ <= 0) return;
  if (--shownIn_ == 0 && windowChange_) windowChange_(false);
}

void WebPage::frameLoaded() {
  flush();
  if (loadFinished_) loadFinished_();
}

}  // namespace platform::web
