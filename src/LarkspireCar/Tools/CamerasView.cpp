/*
 * Takes a still from the chosen camera and shows it with its age and a share button. The button
 * runs capture(), which posts the request, decodes the reply and files the picture under its
 * camera; body() then looks up the shot of the camera now selected. The capturing flag and the
 * error are shared by all cameras, while shots are kept one per camera. Failures become a text in
 * error_, shown as a banner below the picture area.
 */
#include "LarkspireCar/Tools/CamerasView.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Settings/PageRoute.h"
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsRoute.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include "LarkspireKit/ZavodError.h"
#include "platform/Utf8.h"

#include <cctype>
#include <utility>

namespace larkspire::car {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The order here is the picker's order, and the first entry is also what info() falls back to. The
// list is built once and lives as long as the program, so references to its entries stay valid.
const std::vector<CamerasView::CameraInfo>& CamerasView::cameras() {
  static const std::vector<CameraInfo> all{
      {Camera::cabin, "cabin", "Cabin", std::chrono::milliseconds(26000)},
      {Camera::wide, "wide", "Wide road", std::chrono::milliseconds(20500)},
      {Camera::narrow, "narrow", "Road", std::chrono::milliseconds(13500)},
  };
  return all;
}

const CamerasView::CameraInfo& CamerasView::info(Camera camera) {
  for (const CameraInfo& c : cameras())
    if (c.camera == camera) return c;
  return cameras().front();
}

// An "error" that is absent or not a string gives none, and so does a body that fails to parse:
// the exception is swallowed so that capture() can use its own wording instead.
std::optional<std::string> CamerasView::message(std::string_view body) {
  try {
    JSONValue reply = JSONValue::parse(body);
    auto error = reply["error"];
    if (error && error->kind() == JSONValue::Kind::string) return platform::utf8::excerpt(*error->string());
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Every way out of this coroutine must reset capturing_, since the button stays disabled while it
// is true. Cancellation resets it before rethrowing, and other failures reach the reset at the
// end.
platform::Async<void> CamerasView::capture() {
  // The camera is read once, before the first wait. If the person picks another one meanwhile, the
  // picture is still filed under the camera it was requested from.
  const CameraInfo camera = info(*camera_);
  capturing_ = true;
  error_ = std::nullopt;
  try {
    ToolsAPI::RawReply reply =
        co_await ToolsAPI::postRaw("cameras/snapshot", {{"camera", JSONValue(camera.rawValue)}}, camera.timeout,
                                   ToolsAPI::pictureLimit);
    std::optional<ui::ImageBytes> image;
    try {
      image = co_await ui::ImageBytes::decodeAsync(reply.bytes);
    } catch (const ui::ImageError& notPicture) {
      // When the reply isn't declared as JSON, the decoder's own reason is reported. The throw
      // leaves the inner try and is caught as a ZavodError below.
      if (reply.contentType.find("json") == std::string::npos) throw ZavodError::decoding(notPicture.what());
      // A JSON reply in place of the picture: its text, cut short, says why.
      throw ZavodError::decoding(platform::utf8::isValid(reply.bytes) ? platform::utf8::excerpt(reply.bytes) : "no image");
    }
    const platform::Date at = platform::Date::now();
    // Reached only after a successful decode, so a failed attempt leaves the camera's earlier
    // picture and time in place. A new shot replaces the old one.
    shots_.mutate([&](auto& shots) { shots.insert_or_assign(camera.camera, Shot{std::move(*image), at}); });
  } catch (const platform::CancellationError&) {
    capturing_ = false;
    throw;
  } catch (const ZavodError& failure) {
    // The device's own wording is looked for only in HTTP failures. It wins over the built-in
    // sentences for 409 and 403; other statuses and kinds of failure go to the general
    // description.
    const auto refusal = failure.kind() == ZavodError::Case::http ? message(failure.text()) : std::nullopt;
    if (failure.kind() == ZavodError::Case::http && failure.status() == 409)
      error_ = refusal.value_or("Turn the car off before taking a snapshot.");
    else if (failure.kind() == ZavodError::Case::http && failure.status() == 403)
      error_ = refusal.value_or("Park the car before taking a snapshot.");
    else
      error_ = ToolsAPI::describe(failure);
  } catch (const std::exception& failure) {
    error_ = ToolsAPI::describe(failure);
  }
  capturing_ = false;
}

ui::View CamerasView::snapshotArea(const Shot* shot) const {
  std::vector<ui::View> layers{ui::RoundedRectangle(Theme::radiusTile).fill(ui::Color::black.withOpacity(0.35))};
  // An existing picture takes precedence over the waking message, so during a retake the old
  // picture stays visible and only a small spinner is laid over it.
  if (shot) {
    layers.push_back(ui::Image(shot->image).resizable().scaledToFit());
  } else if (*capturing_) {
    ui::View waking = ui::ProgressView();
    // For the camera titled "Wide road" this reads "Waking the wide road camera…".
    waking.edit().text = "Waking the " + lowered(info(*camera_).title) + " camera\u2026";
    layers.push_back(waking.foregroundStyle(ui::Paint::secondary));
  } else {
    layers.push_back(ui::VStack(ui::Align::center, 8,
                                {ui::Image("camera.viewfinder").font(ui::Font::largeTitle), ui::Text("No snapshot yet").font(ui::Font::callout)})
                         .foregroundStyle(ui::Paint::secondary));
  }
  if (shot && *capturing_)
    layers.push_back(ui::ProgressView().controlSize("small").padding(10).background(ui::Paint::ultraThinMaterial, ui::Circle()));
  // A fixed height (above the least of 200) keeps the box from following the picture's shape.
  ui::Frame box;
  box.maxWidth = ui::infinity;
  box.height = 220;
  return ui::ZStack(std::move(layers)).frame(box).clipShape(ui::RoundedRectangle(Theme::radiusTile));
}

ui::View CamerasView::body() {
  const CameraInfo& selected = info(*camera_);
  auto it = shots_->find(selected.camera);
  // Points into the map held by shots_, so it is good only for this draw; everything kept for
  // later, such as the share file, is built from it here.
  const Shot* shot = it == shots_->end() ? nullptr : &it->second;
  const ui::View clear = ui::Rectangle().fill(ui::Color::clear);

  std::vector<ui::View> options;
  for (const CameraInfo& c : cameras()) options.push_back(ui::Text(c.title).tag(c.camera));
  // Choosing a camera clears the last failure; nothing is taken.
  ui::Binding<Camera> choice([this] { return *camera_; },
                             [this](Camera c) {
                               // Choosing the camera already selected returns early, so its
                               // failure stays on screen.
                               if (c == *camera_) return;
                               camera_ = c;
                               error_ = std::nullopt;
                             });
  std::vector<ui::View> rows{
      ui::Picker<Camera>("Camera", choice, std::move(options)).pickerStyle("segmented").listRowBackground(clear),
      snapshotArea(shot).listRowBackground(clear).padding(ui::Edge::vertical, 8)};
  if (*error_) rows.push_back(ToolsBanner{**error_});
  // Disabling the button while a capture runs is what keeps captures to one at a time; capture()
  // itself does not check.
  std::vector<ui::View> buttons{
      ui::Button(ui::Label(*capturing_ ? "Capturing\u2026" : "Take snapshot", "camera.shutter.button").frame(ui::Frame{.maxWidth = ui::infinity}),
                 // Not cancelled when the screen leaves: its result then lands in state no one sees.
                 taskAction([this]() -> platform::Async<void> { co_await capture(); }, ui::OnLeave::finish))
          .buttonStyle("borderedProminent")
          .tint(ToolsColor::accent())
          .disabled(*capturing_)
          .accessibilityIdentifier("take-snapshot")};
  if (shot) {
    const std::string title = std::string(selected.title) + " snapshot";
    // The type picks the file's extension: "image/png" gives "Wide road snapshot.png", and any
    // other type gives ".jpg".
    const std::string type = shot->image.info().type;
    buttons.push_back(ui::ShareLink(ui::ShareFile(shot->image.shared(), title + (type == "image/png" ? ".png" : ".jpg"), type), title,
                                    ui::Image("square.and.arrow.up").padding(ui::Edge::horizontal, 6).accessibilityLabel("Share"))
                          .buttonStyle("bordered")
                          .accessibilityIdentifier("share-snapshot"));
  }
  rows.push_back(ui::HStack(std::move(buttons)).listRowBackground(clear));
  // The age is worked out at each draw from the stored moment, which was taken once the picture
  // had been decoded.
  const std::string footer = shot ? "Taken " + ToolsFormat::relative(shot->at) + ". Snapshots work while the car is parked."
                                  : "Snapshots work while the car is parked.";

  ui::View settings = ui::Section(
      "Camera settings",
      {ui::NavigationLink(PageRoute{"pip", "Picture in Picture"}, ui::Label("Blind spot camera (PiP)", "pip")),
       ui::NavigationLink(PageRoute{"vasm", "V-ASM"}, ui::Label("V-ASM spot monitoring", "eye.trianglebadge.exclamationmark")),
       ui::NavigationLink(ToolsRoute::of(ToolsRoute::Case::sentry), ui::Label("Sentry events", "shield.lefthalf.filled"))});
  return toolsBackground(ui::List({ui::Section("", std::move(rows), footer), std::move(settings)})).navigationTitle("Cameras");
}

}  // namespace larkspire::car
