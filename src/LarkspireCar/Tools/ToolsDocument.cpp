#include "LarkspireCar/Tools/ToolsDocument.h"

#include "LarkspireCar/Tools/ToolsAPI.h"
#include "platform/Task.h"

#include <exception>
#include <utility>

namespace larkspire::car {

std::shared_ptr<ToolsDocument> ToolsDocument::make(std::string path, std::uint64_t maxBytes) {
  return std::make_shared<ToolsDocument>(Key{}, std::move(path), maxBytes);
}

void ToolsDocument::setJson(std::optional<JSONValue> json) {
  if (json_ == json) return;
  json_ = std::move(json);
  jsonChanges_.changed();
  changed();
}

void ToolsDocument::setError(std::optional<std::string> error) {
  if (error_ == error) return;
  error_ = std::move(error);
  errorChanges_.changed();
  changed();
}

void ToolsDocument::receive(JSONValue reply) {
  setJson(std::move(reply));
  setError(std::nullopt);
}

platform::Async<void> ToolsDocument::load() { return load(ToolsDevice::current()); }

platform::Async<void> ToolsDocument::load(ToolsDevice device) {
  // The fetch holds the document, whoever else lets it go meanwhile.
  const std::shared_ptr<ToolsDocument> self = shared_from_this();
  std::optional<JSONValue> reply;
  std::optional<std::string> failure;
  try {
    reply = co_await device.get(path_, maxBytes_);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& e) {
    failure = ToolsAPI::describe(e);
  } catch (...) {
    failure = "Unexpected failure.";
  }
  // A fetch cut short by its task's cancellation may end as a transport failure: either way the
  // screen that started it has gone and nothing is written.
  co_await platform::checkCancellation();
  if (reply) {
    self->receive(std::move(*reply));
  } else {
    self->setError(std::move(failure));
  }
}

}  // namespace larkspire::car
