#pragma once
// Where a model download or import stands, and the zavod's request to power its device off.
#include <cstdint>
#include <optional>
#include <string>

#include "TorvaneKit/JsonForm.h"

namespace torvane {

// What a download found missing on the disk: the free space it needs (the model and the spare
// kept free for the system) and the spare part of it, in bytes.
struct DownloadRoom {
  std::int64_t needed = 0;
  std::int64_t spare = 0;

  bool operator==(const DownloadRoom&) const = default;
  TORVANE_JSON_FORM(DownloadRoom);
};

struct DownloadEvent {
  std::string sha256;
  std::optional<std::string> ref;
  std::string state;  // "started", "progress", "done", "failed", "cancelled"
  double frac = 0;
  std::int64_t bytes = 0;
  std::int64_t total = 0;
  double rateBps = 0;
  std::string detail;
  std::optional<std::string> source;
  // Set when a download failed for want of room and the room it needs is known.
  std::optional<DownloadRoom> room;

  bool operator==(const DownloadEvent&) const = default;
  TORVANE_JSON_FORM(DownloadEvent);
};

struct ImportEvent {
  std::string path;
  std::string state;  // "hashing", "copying", "done", "failed"
  double frac = 0;
  std::optional<std::string> sha256;
  std::string detail;

  bool operator==(const ImportEvent&) const = default;
  TORVANE_JSON_FORM(ImportEvent);
};

struct ShutdownRequestEvent {
  std::string reason;

  bool operator==(const ShutdownRequestEvent&) const = default;
  TORVANE_JSON_FORM(ShutdownRequestEvent);
};

}  // namespace torvane
