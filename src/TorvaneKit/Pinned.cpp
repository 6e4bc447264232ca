/*
 * Fixed names and numbers kept as shared tables. Each is built on the first call and lives until
 * the program ends, so callers may keep the reference.
 */
#include "TorvaneKit/Pinned.h"

namespace torvane::Pinned {

// The numbers have a gap, from 9 to 12, so a position in the list is not a message number.
const std::vector<Named<std::uint16_t>>& messageTypes() {
  static const std::vector<Named<std::uint16_t>> list{
      {"HELLO_REQ", 1},    {"HELLO_RESP", 2},     {"ENGINE_REQ", 3}, {"ENGINE_RESP", 4},
      {"UPLOAD_CHUNK", 5}, {"UPLOAD_DONE", 6},    {"PROGRESS", 7},   {"INFER_REQ", 8},
      {"INFER_RESP", 9},   {"STATE_REQ", 12},     {"STATE_RESP", 13}, {"ERROR", 14},
      {"PING", 15},        {"PONG", 16},          {"SHUTDOWN_REQ", 17}, {"SHUTDOWN_RESP", 18},
      {"LEAVE", 19},
  };
  return list;
}

// Each value is a single bit, so flags combine: 5 is RESET_QUEUES with WANT_HIDDEN.
const std::vector<Named<std::uint32_t>>& flags() {
  static const std::vector<Named<std::uint32_t>> list{
      {"RESET_QUEUES", 1}, {"WANT_STATE", 2}, {"WANT_HIDDEN", 4}, {"PADDED", 128}};
  return list;
}

const std::vector<Named<std::uint32_t>>& statuses() {
  static const std::vector<Named<std::uint32_t>> list{
      {"OK", 0}, {"NOT_READY", 1}, {"BAD_SHAPE", 2}, {"INFER_FAILED", 3}, {"NOT_FINITE", 4}};
  return list;
}

const std::vector<std::uint8_t>& usbVendorClass() {
  static const std::vector<std::uint8_t> codes{0xFF, 0xFF, 0xFF};
  return codes;
}

// Several speeds share one medium, so the map cannot be read backwards.
const std::map<std::string, std::string>& usbSpeedMedia() {
  static const std::map<std::string, std::string> media{
      {"super-speed-plus", "usb3"}, {"super-speed", "usb3"}, {"high-speed", "usb2"},
      {"full-speed", "usb1"},       {"low-speed", "usb1"},
  };
  return media;
}

const std::vector<std::string>& leaveReasons() {
  static const std::vector<std::string> reasons{"behind", "lost", "stopped", "provisioned"};
  return reasons;
}

}  // namespace torvane::Pinned
