#pragma once
// The phone's routing-server settings: NavServerSection (server URL, relay token, the switch to
// the public community server with a confirmation, "Spoken directions") and
// NavServerSettingsSheet, the "Navigation" sheet that holds it with "Clear recent places" and
// "Done". The Navigate tab presents the sheet: ui::make<NavServerSettingsSheet>(settings, nav).
#include "LarkspireCar/Navigation/NavSettings.h"
#include "LarkspireCar/Navigation/NavigationController.h"
#include "platform/ui/Screen.h"

#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

class NavServerSection : public ui::Screen {
 public:
  explicit NavServerSection(NavSettings& settings) : settings_(settings) {}
  ui::View body() override;

  static constexpr std::string_view publicConfirmationTitle = "Route with the public OSM server?";

 private:
  // The actions that leave the note as it is when they succeed.
  enum class Quiet { forgetToken, voice };

  // Shows `failure` when there is one (in the warning colour), else `text`.
  void note(std::string text, std::optional<std::string> failure);
  // After a quiet action: its failure when it failed; else the note stays, unless it told of
  // this same action failing before, which it no longer says.
  void quietNote(Quiet action, std::optional<std::string> failure);
  void save();
  void useRelay();
  void usePublic();

  NavSettings& settings_;
  std::string urlField_;
  std::string tokenField_;
  std::string savedNote_;
  bool noteFailed_ = false;
  std::optional<Quiet> failedQuietly_;  // the quiet action whose failure the note tells
  bool confirmPublic_ = false;
};

class NavServerSettingsSheet : public ui::Screen {
 public:
  NavServerSettingsSheet(NavSettings& settings, NavigationController& nav) : settings_(settings), nav_(nav) {}
  ui::View body() override;

 private:
  NavSettings& settings_;
  NavigationController& nav_;
  std::optional<std::string> clearFailure_;  // why the cleared recent places were not kept
};

}  // namespace larkspire::car
