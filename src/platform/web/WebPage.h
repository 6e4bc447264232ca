#pragma once
// The WebKit stand-in: a bundled page (a file in resources/) shown by a WebView node in a frame
// of the web front. Scripts added with addUserScript run at document start in that frame;
// evaluateJavaScript runs text inside the frame, in the order given (queued until the frame has
// loaded). Lives on the main loop.
//
//   web::WebPage page("navigation.html");
//   page.addUserScript("window.bridge = {...};");
//   page.onLoadFinished([&] { page.evaluateJavaScript("start()"); });
//   ... body(): page.view()
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::web {

class WebPage {
 public:
  explicit WebPage(std::string resource);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  // The node that shows this page.
  ui::View view() const;
  const std::string& key() const { return key_; }
  const std::string& resource() const { return resource_; }

  void addUserScript(std::string script);
  const std::vector<std::string>& userScripts() const { return scripts_; }

  void evaluateJavaScript(std::string script);
  void onLoadFinished(std::function<void()> fn) { loadFinished_ = std::move(fn); }
  // Called with true when the page is shown in a connected browser page, false when it leaves.
  void onWindowChange(std::function<void(bool)> fn) { windowChange_ = std::move(fn); }
  bool isInWindow() const { return shownIn_ > 0; }

  // The page registered under `key`, or nullptr.
  static WebPage* find(const std::string& key);

  // The web front's side: where scripts go, and what the browser reports.
  using Delivery = std::function<bool(const std::string& key, const std::string& script)>;
  static void setDelivery(Delivery deliver);
  void frameShown();
  void frameGone();
  void frameLoaded();
  // Sends the scripts waiting to the pages that show the frame now (one counted as showing it
  // before its socket could take them).
  void flush();

 private:
  std::string resource_;
  std::string key_;
  std::vector<std::string> scripts_;
  std::vector<std::string> pending_;
  std::function<void()> loadFinished_;
  std::function<void(bool)> windowChange_;
  int shownIn_ = 0;
};

}  // namespace platform::web
