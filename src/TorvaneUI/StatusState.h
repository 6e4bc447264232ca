#pragma once
// One value snapshot of the embedded model server as the screens see it, and the rules every
// status display shares: the hero phase, the summary line (title, symbol, tone), the headline,
// the subtitle and the served statistics. The host builds a fresh one on every read; nothing
// keeps it up to date.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TorvaneKit/ModelRow.h"
#include "TorvaneKit/ServerState.h"
#include "TorvaneKit/StatsEvent.h"
#include "TorvaneKit/StatusEvents.h"
#include "TorvaneUI/DeviceHealth.h"
#include "TorvaneUI/StatusBadge.h"

namespace torvane::ui {

// How the phone names a link medium: "Wi-Fi" for TCP, else the medium's own title.
std::string_view phoneTitle(LinkMedium medium);

struct StatusState {
  // The hero card's phase. `stats` is set for budget, `engine` for progress, `sentence` for
  // failed: the server's failure, or the engine's in the person's words.
  struct Hero {
    enum class Kind { budget, progress, failed, smallModel, idle, waiting, noModel, benchmarking };
    Kind kind = Kind::noModel;
    StatsEvent stats;
    EngineEvent engine = EngineEvent::none;
    std::string sentence;
    bool operator==(const Hero&) const = default;
  };
  struct Summary {
    std::string title;
    std::string symbol;  // a system symbol name
    StatusBadge::Tone tone = StatusBadge::Tone::neutral;
    bool operator==(const Summary&) const = default;
  };

  ServerRunState runState = ServerRunState::serving();
  LinkEvent link = LinkEvent::waiting;
  EngineEvent engine = EngineEvent::none;
  std::optional<std::string> modelName;
  std::optional<StatsEvent> recent;
  std::vector<StatsSample> history;
  std::optional<std::string> cableAddress;
  // The zavod the server dials on another link than the cable ("10.0.0.5:5599"), shown as the
  // cable link is: connecting until its link is up.
  std::optional<std::string> dialTarget;
  std::optional<LinkMedium> linkMedium;
  DeviceHealth health;
  std::string deviceName = "iPhone";
  std::string deviceTitle = "iPhone";  // the device as a heading ("Computer")
  std::optional<ModelRow> defaultModel;
  // The model used here while the zavod is connected, which it switches to when it connects
  // again (the row that says so), by the name the screens show.
  std::optional<std::string> pickedModel;
  bool hasPreparedModel = false;
  bool catalogUnavailable = false;
  bool localNetworkDenied = false;
  bool needsForeground = false;
  // A benchmark holds the engine: a connected zavod's frames go unanswered meanwhile.
  bool benchmarking = false;

  Hero hero() const;
  Summary summary() const;
  // The summary's title; "Connected over " and the medium's phone title for a known medium.
  std::string headline() const;
  // The headline and the model name joined by " · ".
  std::string subtitle() const;
  // `recent` while it is served: not failed, engine ready, link connected.
  std::optional<StatsEvent> servedStats() const;

  bool operator==(const StatusState&) const = default;
};

}  // namespace torvane::ui
