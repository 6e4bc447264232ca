/*
 * Draws the routing-server settings and carries out their actions on NavSettings. Text typed into
 * the fields stays in the section until it is saved, the relay button and the voice toggle act at
 * once, and the public server asks for confirmation first. Setters answer with an optional failure
 * text, which goes to one shared note: `note` reports success as well, while `quietNote` speaks up
 * only about failures. The sheet wraps the section and adds the clearing of recent places, with a
 * failure text of its own.
 */
#include "LarkspireCar/Navigation/NavServerSettings.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireKit/Text.h"
#include "LarkspireKit/URL.h"
#include "LarkspireCar/Navigation/ValhallaRoute.h"

namespace larkspire::car {

namespace {

// The host shown on the relay button; "default" stands in when the URL does not parse or has no
// host.
std::string defaultHost() {
  auto url = URL::parse(NavSettings::defaultURL());
  return url && !url->host().empty() ? url->host() : "default";
}

}  // namespace

// Any new note replaces the old one, so the link to an earlier quiet failure is dropped here as
// well.
void NavServerSection::note(std::string text, std::optional<std::string> failure) {
  noteFailed_ = failure.has_value();
  failedQuietly_.reset();
  savedNote_ = failure ? std::move(*failure) : std::move(text);
}

void NavServerSection::quietNote(Quiet action, std::optional<std::string> failure) {
  if (failure) {
    note("", std::move(failure));
    // Has to come after note(), which resets this field.
    failedQuietly_ = action;
  } else if (failedQuietly_ == action) {
    note("", std::nullopt);
  }
}

// The URL and the token are stored independently, so a failure of one does not stop the other.
// When both fail, the URL's failure is the one shown. An empty token field means no change, so
// saving a new URL does not erase a stored token.
void NavServerSection::save() {
  auto failure = settings_.setValhallaURL(text::trimSpacesAndLineBreaks(urlField_));
  if (!tokenField_.empty()) {
    // A token that was not kept stays in its field, to be saved again.
    auto tokenFailure = settings_.setToken(tokenField_);
    if (!tokenFailure) tokenField_.clear();
    if (!failure) failure = std::move(tokenFailure);
  }
  // isConfigured() is asked after the setters have run, so the wording reflects the settings as
  // they now stand. A failure text takes the place of either wording.
  note(settings_.isConfigured() ? "Saved" : "That URL is not usable", std::move(failure));
}

void NavServerSection::useRelay() {
  auto failure = settings_.setValhallaURL(NavSettings::defaultURL());
  // The field shows the server in use: the relay's, or the one before when it was not kept.
  urlField_ = settings_.valhallaURL();
  // The relay needs a token as well as its address, so a successful switch without a stored token
  // says so.
  note(settings_.hasToken() ? "Saved" : "Saved. The relay needs its token.", std::move(failure));
}

// Runs from the confirmation dialog's button. The field is read back from the settings, so after a
// failed switch it shows the server still in use.
void NavServerSection::usePublic() {
  auto failure = settings_.setValhallaURL(ValhallaRoute::publicInstance());
  urlField_ = settings_.valhallaURL();
  note("Using the public server", std::move(failure));
}

// The callbacks capture `this` and run later, so the section must outlive the view it returns. The
// conditions given to ui::If are evaluated while the view is being built, so a change in them
// shows once body() runs again.
ui::View NavServerSection::body() {
  // Compares the typed text, not the stored URL, so the relay button is left out as soon as the
  // field holds the relay's address, even before saving.
  const bool relayOffered = text::trimSpacesAndLineBreaks(urlField_) != NavSettings::defaultURL();
  return ui::Section(
             "Routing server",
             {
                 ui::TextField(NavSettings::defaultURL(), ui::bind(urlField_))
                     .keyboardType("URL")
                     .textInputAutocapitalization("never")
                     .autocorrectionDisabled(),
                 ui::SecureField(settings_.hasToken() ? "Relay token (saved)" : "Relay token", ui::bind(tokenField_)),
                 ui::Button("Save", [this] { save(); }),
                 ui::If(relayOffered,
                        [this] { return ui::Button("Use my relay (" + defaultHost() + ")", [this] { useRelay(); }); }),
                 ui::If(!settings_.usesPublicServer(),
                        [this] {
                          // Only raises the flag bound to the dialog below; the server changes
                          // when the dialog's own button is pressed.
                          return ui::Button("Use the public OSM server\u2026", [this] { confirmPublic_ = true; });
                        }),
                 ui::If(settings_.hasToken(),
                        [this] {
                          // Forgetting is done by storing an empty token, something save() does
                          // not do.
                          return ui::Button("Forget token", ui::Role::destructive,
                                            [this] { quietNote(Quiet::forgetToken, settings_.setToken("")); });
                        }),
                 ui::Toggle("Spoken directions",
                            ui::Binding<bool>([this] { return settings_.voiceEnabled(); },
                                              [this](bool on) { quietNote(Quiet::voice, settings_.setVoiceEnabled(on)); })),
                 ui::If(!savedNote_.empty(),
                        [this] {
                          ui::View text = ui::Text(savedNote_).font(ui::Font::footnote);
                          return noteFailed_ ? text.foregroundStyle(Theme::warning()) : text;
                        }),
             },
             "A Valhalla server or relay, with no path after the host. The token is sent as a bearer token and "
             "kept in the Keychain; it is never sent to the public server.")
      .onAppear([this] { urlField_ = settings_.valhallaURL(); })
      .confirmationDialog(std::string(publicConfirmationTitle), ui::bind(confirmPublic_), true,
                          {
                              ui::Button("Use the public server", [this] { usePublic(); }),
                              ui::Button("Cancel", ui::Role::cancel, [] {}),
                          },
                          ui::Text("Your start and destination go to FOSSGIS's community Valhalla server instead of "
                                   "your relay. It is shared, asks for light use, and may be slow or down. Your "
                                   "relay token is not sent."));
}

ui::View NavServerSettingsSheet::body() {
  return ui::NavigationStack(
             ui::Form({
                          ui::make<NavServerSection>(settings_),
                          ui::If(!nav_.recents().empty(),
                                 [this] {
                                   // Each attempt overwrites the previous result, so a success
                                   // after a failure also removes the message.
                                   return ui::Section("", {ui::Button("Clear recent places", ui::Role::destructive,
                                                                  [this] { clearFailure_ = nav_.forgetRecents(); })});
                                 }),
                          // Not cleared: why, below the button that stays.
                          ui::If(clearFailure_.has_value(),
                                 [this] {
                                   return ui::Section(
                                       "", {ui::Text(*clearFailure_).font(ui::Font::footnote).foregroundStyle(Theme::warning())});
                                 }),
                      })
                 .navigationTitle("Navigation")
                 .navigationBarTitleDisplayMode("inline")
                 .toolbar({ui::ToolbarItem("confirmationAction", ui::Button("Done", [this] { dismiss(); }))}))
      .presentationDetents({"medium", "large"});
}

}  // namespace larkspire::car
