#pragma once
// The car server setup sheet: the server's address and UI token, the head unit's number and
// wake text, and the wake shortcut's name. Filled from the store each time it shows; Save
// stores all five as typed, starts a status read and closes (a save that was not kept leaves
// the sheet open, saying why); Cancel drops the edits.
#include "LarkspireCar/Elantra/ElantraStore.h"
#include "platform/ui/Screen.h"

#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

class ElantraSetupSheet : public ui::Screen {
 public:
  explicit ElantraSetupSheet(ElantraStore& store) : store_(store) {}
  ui::View body() override;

 private:
  void fill();
  void save();

  ElantraStore& store_;
  std::string baseURL_;
  std::string uiToken_;
  std::string wakeSmsNumber_;
  std::string wakeSmsBody_;
  std::string wakeShortcutName_;
  std::optional<std::string> saveFailure_;  // why the last save was not kept
};

}  // namespace larkspire::car
