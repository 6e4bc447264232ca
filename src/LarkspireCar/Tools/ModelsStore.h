#pragma once
// The models screen's store: the device's model-manager document (kept whole), the catalog read
// from it, the last failure, a transient message and whether an action is on its way. Reads may
// overlap and the one that ends last decides; an action while another one is on its way sends
// nothing. Every action echoes the document's "view" and is followed by a read, both on the
// device it was asked of (by default the one in use when it starts). Main loop only.
#include "LarkspireCar/Tools/DrivingModel.h"
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireKit/JSONValue.h"
#include "platform/Async.h"
#include "platform/Observable.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

class ModelsStore : public platform::Observable {
 public:
  std::optional<JSONValue> raw;  // none until the first document; never reset to none
  std::vector<DrivingModel> models;
  std::optional<std::string> error;
  std::optional<std::string> toast;
  bool saving = false;

  // The catalog of a document: its "models" entries that have an id, in document order.
  static std::vector<DrivingModel> catalog(const JSONValue& document);

  std::optional<JSONValue> torvane() const;
  std::optional<JSONValue> capabilities() const;
  // Whether the device allows an action: true unless its capability reads as false.
  bool capable(std::string_view key) const;
  // The display name of a model id: the first catalog entry's label, else the id; none for none
  // or "".
  std::optional<std::string> label(const std::optional<std::string>& id) const;
  // The favourites list to send when `model`'s mark becomes `on`: the marked ids in catalog
  // order without the model's, and the model's at the end when `on`.
  std::vector<std::string> favouritesWith(const DrivingModel& model, bool on) const;

  platform::Async<void> load();
  // Takes a manager document as a load does: the catalog read again only when it changed.
  void adopt(JSONValue document);
  platform::Async<void> select(DrivingModel model, bool big, ToolsDevice device = ToolsDevice::current());
  platform::Async<void> download(DrivingModel model, ToolsDevice device = ToolsDevice::current());
  platform::Async<void> cancel(ToolsDevice device = ToolsDevice::current());
  platform::Async<void> setFavorite(DrivingModel model, bool on, ToolsDevice device = ToolsDevice::current());
  platform::Async<void> setTorvane(std::string mode, bool chargePhone, ToolsDevice device = ToolsDevice::current());

 private:
  platform::Async<void> load(ToolsDevice device);
  platform::Async<void> send(ToolsDevice device, std::string action, JSONValue::Object body, std::string done);
};

}  // namespace larkspire::car
