#pragma once
// One recorded drive: its summary (name, date, route id, the statistics or an estimate, the
// recording's state), its actions (rename, preserve, include in or exclude from the statistics,
// zavod connect), its segments and its deletion. Everything shown is read from the stores on
// each render; the screen owns only the rename text and the flags of its rename alert (and of a
// name refused, which opens it again once its error is read) and delete confirmation, with the
// zavod they ask about.
#include "LarkspireCar/Drives/DrivesStore.h"

#include "platform/Date.h"
#include "platform/ui/Screen.h"

#include <cstdint>
#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

class DriveDetailView : public ui::Screen {
 public:
  DriveDetailView(DrivesStore& store, std::string routeId);

  ui::View body() override;

  // The values the sections share, worked out afresh on each read.
  const DrivesAPI::Route* route() const { return store_.route(routeId_); }
  const DrivesAPI::Detail* detail() const;
  std::optional<HomeAPI::Drive> stats() const { return store_.stats(routeId_); }
  bool busy() const;
  bool preserved() const;
  std::optional<platform::Date> date() const;
  std::int64_t segmentCount() const;
  std::optional<std::string> customName() const;

 private:
  ui::View summary() const;
  ui::View actions();
  ui::View segmentsSection() const;

  DrivesStore& store_;
  std::string routeId_;
  bool renaming_ = false;
  std::string newName_;
  bool renameRefused_ = false;  // the last name saved was refused: the alert opens again with it
  bool confirmDelete_ = false;
  // The zavod the rename or the deletion is asked about: its client when the alert or the
  // confirmation opened, through which the answer goes (none: no zavod was set).
  std::optional<ZavodClient> asked_;
};

}  // namespace larkspire::car
