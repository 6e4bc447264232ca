/*
 * Shows the car server's setup as a form and writes it back to the store. The fields edit the
 * sheet's own copies, which `fill` loads when the form appears and `save` hands over as one
 * config, so nothing reaches the store before Save.
 */
#include "LarkspireCar/Elantra/ElantraSetupSheet.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireKit/Text.h"

namespace larkspire::car {

// Overwrites earlier edits and clears an old failure, so a reopened sheet starts from what the
// store holds.
void ElantraSetupSheet::fill() {
  const auto& config = store_.config();
  baseURL_ = config.baseURL;
  uiToken_ = config.uiToken;
  wakeSmsNumber_ = config.wakeSmsNumber;
  wakeSmsBody_ = config.wakeSmsBody;
  wakeShortcutName_ = config.wakeShortcutName;
  saveFailure_.reset();
}

void ElantraSetupSheet::save() {
  // Stored exactly as typed: the store trims the address and token when it uses them. A setup
  // that was not kept leaves the sheet open, saying why.
  saveFailure_ =
      store_.saveConfig(shared::ElantraConfig(baseURL_, uiToken_, wakeSmsNumber_, wakeSmsBody_, wakeShortcutName_));
  // None means the setup was kept.
  if (saveFailure_) return;
  // The task captures the store and not `this`, because the sheet is dismissed while the read may
  // still be running. The store has to outlive that read.
  ui::spawn([&store = store_]() -> platform::Async<void> { co_await store.refresh(); });
  dismiss();
}

ui::View ElantraSetupSheet::body() {
  // Worked out anew on each call: a token of blanks alone keeps Save disabled, matching the
  // store's own test for being configured. An empty address doesn't.
  const bool canSave = !text::trimSpacesAndLineBreaks(uiToken_).empty();
  return ui::NavigationStack(
      ui::Form({
                   ui::Section("Car Server",
                               {
                                   ui::TextField("Server URL", ui::bind(baseURL_))
                                       .keyboardType("URL")
                                       .textInputAutocapitalization("never")
                                       .autocorrectionDisabled(),
                                   ui::SecureField("UI Token", ui::bind(uiToken_)),
                               }),
                   ui::Section("SMS Wake & Shortcut",
                               {
                                   ui::TextField("Head Unit SMS Number", ui::bind(wakeSmsNumber_)).keyboardType("phonePad"),
                                   ui::TextField("SMS Body", ui::bind(wakeSmsBody_)),
                                   ui::TextField("Apple Shortcut Name", ui::bind(wakeShortcutName_)),
                               }),
                   // Return in a field saves, as the sheet's default action.
                   ui::Section(ui::View(), {ui::Button("Save", [this] { save(); }).disabled(!canSave).keyboardShortcut("defaultAction")},
                               saveFailure_ ? ui::View(ui::Text(*saveFailure_).foregroundStyle(Theme::warning()))
                                            : ui::View()),
               })
          .onAppear([this] { fill(); })
          .navigationTitle("Elantra Setup")
          .navigationBarTitleDisplayMode("inline")
          .toolbar({ui::ToolbarItem("cancellationAction", ui::Button("Cancel", [this] { dismiss(); }))}));
}

}  // namespace larkspire::car
