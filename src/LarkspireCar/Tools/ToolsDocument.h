#pragma once
// One JSON document at one path of the device's tool API (under "/v1/orrery/api/"), the user's
// sentence for the last failure to fetch it, and change notification. The read-mostly tool
// screens draw straight from the document's JSON tree; they decode no records.
//
// Ownership: a screen makes its documents once (make()) and holds them while it stays on the
// navigation stack; documents are never shared between screens. A load in flight holds its
// document too, so a screen that leaves during a fetch frees nothing under the load. A load
// cancelled with its screen's task writes nothing.
//
// Notification: `json` and `error` each notify only when assigned a different value (JSON by
// structural equality, the error as exact text). observe() hears either; observeJson() and
// observeError() hear one. Main loop only; loads may overlap and the one whose fetch ends last
// decides.
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireKit/JSONValue.h"
#include "platform/Async.h"
#include "platform/Observable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace larkspire::car {

class ToolsDocument final : public platform::Observable, public std::enable_shared_from_this<ToolsDocument> {
  struct Key {};

 public:
  // A document for `path` with nothing received and no failure. It sends nothing. A reply past
  // `maxBytes` (what the screen can use) is refused, as a failure.
  static std::shared_ptr<ToolsDocument> make(std::string path, std::uint64_t maxBytes = ToolsAPI::documentLimit);
  ToolsDocument(Key, std::string path, std::uint64_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}

  const std::string& path() const { return path_; }
  const std::optional<JSONValue>& json() const { return json_; }
  const std::optional<std::string>& error() const { return error_; }

  // The owning screen may set the error itself (the outcome of its own action).
  void setError(std::optional<std::string> error);

  Token observeJson(Callback fn) { return jsonChanges_.observe(std::move(fn)); }
  Token observeError(Callback fn) { return errorChanges_.observe(std::move(fn)); }
  void unobserveJson(Token token) { jsonChanges_.unobserve(token); }
  void unobserveError(Token token) { errorChanges_.unobserve(token); }

  // One GET of the path, from the device in use or, as a step of an action, from the action's
  // device. Success: `json` takes the reply, then `error` is cleared. Failure of any kind:
  // `error` takes the user's sentence and `json` stays. Never throws, except the
  // CancellationError of a cancelled task or of a device no longer in use, in which case
  // nothing is written.
  platform::Async<void> load();
  platform::Async<void> load(ToolsDevice device);
  // What a load that succeeded writes: `json` takes the reply, then `error` is cleared.
  void receive(JSONValue reply);

  // Whether the figures on screen are from an earlier load: a document is held and the latest
  // load failed.
  bool stale() const { return json_.has_value() && error_.has_value(); }

 private:
  void setJson(std::optional<JSONValue> json);

  const std::string path_;
  const std::uint64_t maxBytes_;
  std::optional<JSONValue> json_;
  std::optional<std::string> error_;
  platform::Observable jsonChanges_;
  platform::Observable errorChanges_;
};

}  // namespace larkspire::car
