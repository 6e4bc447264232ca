#pragma once
// The records of the device's recordings API (under the Orrery API): the list of recorded
// drives ("recordings/local"), a drive's detail ("recordings/detail?routeId="), a segment's log
// summary ("recordings/segment-summary?segmentName=") and the three bodies of
// "recordings/action".
//
// Replies are read strictly by key: the keys are the field names exactly; a missing key or null
// leaves an optional field absent; a missing required field, a value of the wrong JSON type
// anywhere (a number as text, a Boolean as 0 or 1, a fraction where an integer goes, null inside
// a map or a list) fails the whole reply. Unknown keys are ignored. Integers go through the
// checked conversions. Times are seconds since 1970-01-01 00:00 UTC.
#include "LarkspireKit/JSONValue.h"

#include "platform/Date.h"
#include "platform/Json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car::DrivesAPI {

// One recorded drive in the list. Equal when all seven fields are.
struct Route {
  std::string routeId;  // required
  std::optional<std::string> displayName;
  std::optional<std::int64_t> segmentCount;
  std::optional<double> startTime;
  std::optional<double> fileTime;
  std::optional<bool> preserved;
  std::optional<std::string> connectUrl;

  const std::string& id() const { return routeId; }
  // The start time's instant, else the file time's; a time that is not above 0 counts as none.
  std::optional<platform::Date> date() const;
  // The display name when it is present, not empty and not the route id itself.
  std::optional<std::string> customName() const;

  bool operator==(const Route&) const = default;
  std::size_t hash() const;
  static Route fromJson(const platform::json::Value& value);
};

// The reply of "recordings/local".
struct Local {
  std::vector<Route> routes;  // required
  std::optional<bool> partialHistory;
  std::optional<bool> scanIncomplete;

  static Local fromJson(const platform::json::Value& value);
};

// One recorded segment (a minute) of a drive. Equal when all six fields are.
struct Segment {
  std::string segmentName;  // required
  std::int64_t number = 0;  // required
  std::optional<std::map<std::string, bool>> files;
  std::optional<std::map<std::string, double>> logBytes;
  std::optional<double> startTime;
  std::optional<double> endTime;

  const std::string& id() const { return segmentName; }
  // The preview camera's file is held ("qcamera" true).
  bool hasVideo() const;
  // Of "fcamera", "ecamera", "dcamera", "qcamera", in that order, those held.
  std::vector<std::string> cameras() const;

  bool operator==(const Segment&) const = default;
  std::size_t hash() const;
  static Segment fromJson(const platform::json::Value& value);
};

// Everything the device reports about one drive.
struct Detail {
  std::string routeId;  // required
  std::optional<std::string> displayName;
  std::optional<std::int64_t> segmentCount;
  std::optional<double> startTime;
  std::optional<double> fileTime;
  std::optional<std::string> availability;  // "ready", or a state word to report
  std::optional<bool> playable;
  std::optional<std::string> reason;
  std::optional<std::vector<JSONValue>> warnings;  // texts, or objects with a "message"
  std::optional<std::map<std::string, double>> videoBytes;  // by camera file name
  std::optional<bool> preserved;
  std::optional<bool> inventoryComplete;
  std::optional<std::vector<Segment>> segments;

  static Detail fromJson(const platform::json::Value& value);
};

// The reply of "recordings/detail?routeId=".
struct DetailReply {
  Detail route;  // required

  static DetailReply fromJson(const platform::json::Value& value);
};

// The reply of "recordings/segment-summary?segmentName="; every field optional.
struct SegmentSummary {
  std::optional<std::string> segmentName;
  std::optional<std::string> source;
  std::optional<double> observedCarSpanSeconds;
  std::optional<double> estimatedDistanceMeters;
  std::optional<double> observedLatActiveSeconds;
  std::optional<double> observedLongActiveSeconds;
  std::optional<std::map<std::string, double>> gaps;
  std::optional<bool> sampleCoverageComplete;

  static SegmentSummary fromJson(const platform::json::Value& value);
};

// The bodies of "recordings/action": "action", "routeId", then the action's own member.
struct Rename {
  std::string routeId;
  std::string name;
  void toJson(platform::json::Value& out) const;
};

struct Preserve {
  std::string routeId;
  bool preserved = false;
  void toJson(platform::json::Value& out) const;
};

struct Delete {
  std::string routeId;  // "confirmed" is always true
  void toJson(platform::json::Value& out) const;
};

}  // namespace larkspire::car::DrivesAPI

template <>
struct std::hash<larkspire::car::DrivesAPI::Route> {
  std::size_t operator()(const larkspire::car::DrivesAPI::Route& r) const { return r.hash(); }
};
template <>
struct std::hash<larkspire::car::DrivesAPI::Segment> {
  std::size_t operator()(const larkspire::car::DrivesAPI::Segment& s) const { return s.hash(); }
};
