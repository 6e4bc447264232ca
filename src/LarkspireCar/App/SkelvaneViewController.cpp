#include "LarkspireCar/App/SkelvaneViewController.h"

namespace larkspire::car {

std::shared_ptr<SkelvaneViewController> SkelvaneViewController::make(Mode mode, const AppServices& services) {
  std::shared_ptr<SkelvaneViewController> controller(new SkelvaneViewController(mode, services));
  std::weak_ptr<SkelvaneViewController> weak = controller;
  controller->page_.onWindowChange([weak](bool inWindow) {
    if (auto self = weak.lock()) self->windowChanged(inWindow);
  });
  controller->page_.onLoadFinished([weak] {
    if (auto self = weak.lock()) self->host_.didFinishLoad();
  });
  return controller;
}

SkelvaneViewController::SkelvaneViewController(Mode mode, const AppServices& services)
    : services_(services),
      host_(
          mode, [this](std::string script) { page_.evaluateJavaScript(std::move(script)); },
          [modelServer = services.modelServer] {
            return modelServer ? modelServer->frameField() : std::nullopt;
          }) {
  page_.addUserScript(SkelvaneHost::embedScript(mode));
}

// A controller let go while its page is still shown would otherwise keep the feed running.
SkelvaneViewController::~SkelvaneViewController() { detach(); }

namespace {

// What a screen reader calls the page where it is shown: by what it shows (the drive's speed and
// state, the route's next turn), and where that is not the car's screen, which window shows it.
std::string frameName(SkelvaneViewController::Mode mode) {
  switch (mode) {
    case SkelvaneViewController::Mode::full: return "Speed and guidance";
    case SkelvaneViewController::Mode::tile: return "Dashboard: speed and guidance";
    case SkelvaneViewController::Mode::preview: break;
  }
  return "Live drive: speed and guidance";
}

}  // namespace

platform::ui::View SkelvaneViewController::view() {
  return page_.view()
      .accessibilityLabel(frameName(mode()))
      .frame(platform::ui::Frame{.maxWidth = platform::ui::infinity, .maxHeight = platform::ui::infinity})
      .background(platform::ui::Color::black);
}

void SkelvaneViewController::windowChanged(bool inWindow) {
  if (inWindow) attach();
  else detach();
}

void SkelvaneViewController::attach() {
  attached_ = true;
  std::weak_ptr<SkelvaneViewController> weak = weak_from_this();
  LiveLink::Sink line = [weak](const std::string& json) {
    if (auto self = weak.lock()) self->host_.push(json);
  };
  if (liveToken_) services_.live.attach(*liveToken_, std::move(line));
  else liveToken_ = services_.live.attach(std::move(line));
  if (SkelvaneNavigation* navigation = services_.navigation) {
    SkelvaneNavigation::Sink nav = [weak](const std::string& json) {
      if (auto self = weak.lock()) self->host_.pushNav(json);
    };
    if (navToken_) navigation->attachSkelvane(*navToken_, std::move(nav));
    else navToken_ = navigation->attachSkelvane(std::move(nav));
  }
}

void SkelvaneViewController::detach() {
  if (!attached_) return;
  attached_ = false;
  if (liveToken_) services_.live.detach(*liveToken_);
  if (navToken_ && services_.navigation) services_.navigation->detachSkelvane(*navToken_);
}

}  // namespace larkspire::car
