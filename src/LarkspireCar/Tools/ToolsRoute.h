#pragma once
// Every tool screen of the Tools tab is reached through one navigation value. Routes are plain
// values compared and hashed by their case (in the order below) and their payload; they are never
// stored. The Tools hub turns each into its screen.
#include "LarkspireCar/Tools/SentryEvent.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace larkspire::car {

class ToolsRoute {
 public:
  // The cases, in this order (the position is fed to hashing).
  enum class Case {
    sentry, sentryEvent, sentryNotifications, software, models, tune, plots, diagnostics,
    troubleshoot, systemMonitor, crashReports, crashReport, wrenholtLogs, wrenholtLog, tmux,
    driveState, cameras, sounds, networks, bluetooth,
  };
  static constexpr int caseCount = 20;

  // A case without payload (not sentryEvent, crashReport or wrenholtLog).
  static ToolsRoute of(Case c);
  // One event as it was when pushed.
  static ToolsRoute sentryEvent(SentryEvent event);
  // A crash report by its id on the device and the name it is listed under.
  static ToolsRoute crashReport(std::string id, std::string name);
  // A log file by its name, with its size when the list gives it.
  static ToolsRoute wrenholtLog(std::string name, std::optional<std::uint64_t> size = std::nullopt);

  Case kind() const { return case_; }
  const std::optional<SentryEvent>& event() const { return event_; }
  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  const std::optional<std::uint64_t>& size() const { return size_; }

  bool operator==(const ToolsRoute&) const = default;
  std::size_t hash() const;

 private:
  explicit ToolsRoute(Case c) : case_(c) {}

  Case case_;
  std::optional<SentryEvent> event_;
  std::string id_;    // crashReport
  std::string name_;  // crashReport, wrenholtLog
  std::optional<std::uint64_t> size_;  // wrenholtLog
};

}  // namespace larkspire::car

template <>
struct std::hash<larkspire::car::ToolsRoute> {
  std::size_t operator()(const larkspire::car::ToolsRoute& route) const { return route.hash(); }
};
