#pragma once
// Shows one Skelvane page in a web view and keeps it fed: the page learns its mode from the
// embed script before its own scripts run, and while its web view is in a window the
// controller is attached to the live link (each line goes to the page) and to the navigation
// session (each snapshot goes to the page, the latest replayed after every load). Leaving the
// window, or the controller going away, detaches it from both.
#include "LarkspireCar/App/AppServices.h"
#include "LarkspireCar/App/SkelvaneHost.h"
#include "platform/carplay/CarPlay.h"
#include "platform/web/WebPage.h"

#include <memory>
#include <optional>

namespace larkspire::car {

class SkelvaneViewController final : public platform::carplay::ViewController,
                                     public std::enable_shared_from_this<SkelvaneViewController> {
 public:
  using Mode = SkelvaneHost::Mode;
  // The page the controllers show, from the app's resources.
  static constexpr const char* pageResource = "skelvane.html";

  // `services` (the live link and the services it points at) must outlive the controller.
  static std::shared_ptr<SkelvaneViewController> make(Mode mode, const AppServices& services);
  ~SkelvaneViewController() override;
  SkelvaneViewController(const SkelvaneViewController&) = delete;
  SkelvaneViewController& operator=(const SkelvaneViewController&) = delete;

  Mode mode() const { return host_.mode(); }
  // The web view: the page's frame, full size.
  platform::ui::View view() override;
  platform::web::WebPage& page() { return page_; }
  bool ready() const { return host_.ready(); }
  bool attached() const { return attached_; }

 private:
  SkelvaneViewController(Mode mode, const AppServices& services);
  void windowChanged(bool inWindow);
  void attach();
  void detach();

  AppServices services_;
  // The registrations, kept across detaches so that attaching again reuses them.
  std::optional<LiveLink::SinkToken> liveToken_;
  std::optional<SkelvaneNavigation::SinkToken> navToken_;
  platform::web::WebPage page_{pageResource};
  SkelvaneHost host_;
  bool attached_ = false;
};

// The Drive tab's live preview: a new preview-mode controller for each time the card is shown,
// let go when the card leaves.
class SkelvanePreview : public platform::ui::Screen {
 public:
  explicit SkelvanePreview(const AppServices& services)
      : controller_(SkelvaneViewController::make(SkelvaneViewController::Mode::preview, services)) {}
  platform::ui::View body() override { return controller_->view(); }
  SkelvaneViewController& controller() { return *controller_; }

 private:
  std::shared_ptr<SkelvaneViewController> controller_;
};

}  // namespace larkspire::car
