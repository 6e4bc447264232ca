// The Orrery settings flow and the generic Orrery access of ZavodClient.
#include "LarkspireKit/ZavodClient.h"

#include "LarkspireKit/Text.h"

#include "platform/JsonDecode.h"

namespace larkspire {

using platform::json::Value;

namespace {

// Body that proposes a text value for a row. In these toJson() bodies nlohmann makes an object of
// the braced list because every element is a pair starting with a string.
struct PreviewValue {
  std::string view;
  std::int64_t row;
  std::string value;
  void toJson(Value& out) const { out = {{"view", view}, {"row", row}, {"value", value}}; }
};

// Body that proposes a step instead of a value. It goes to the same "preview" path as PreviewValue
// and differs in carrying "direction" in place of "value".
struct PreviewStep {
  std::string view;
  std::int64_t row;
  std::int64_t direction;
  void toJson(Value& out) const { out = {{"view", view}, {"row", row}, {"direction", direction}}; }
};

struct RowRef {
  std::string view;
  std::int64_t row;
  void toJson(Value& out) const { out = {{"view", view}, {"row", row}}; }
};

// Body that accepts a proposed change; `intent` is the text handed out by an earlier preview.
struct Confirm {
  std::string intent;
  bool confirmed;
  std::string page;
  void toJson(Value& out) const { out = {{"intent", intent}, {"confirmed", confirmed}, {"page", page}}; }
};

// The confirm reply: the updated page under "page"; other members are ignored.
struct Saved {
  OrreryPage page;
  static Saved fromJson(const Value& value) {
    platform::json::Reader r(value);
    return {OrreryPage::fromJson(r.field("page").value())};
  }
};

const std::string settingsRoot = std::string(ZavodClient::orreryRoot) + "settings/";

// A coroutine apart from the member function so that its frame owns a copy of the client and the
// body; awaiting it does not depend on the caller's client staying alive. It unwraps the page from
// the reply.
platform::Async<OrreryPage> confirmOn(ZavodClient self, Confirm body) {
  auto saved = co_await self.send<Saved>(settingsRoot + "confirm", "POST", std::move(body));
  co_return std::move(saved.page);
}

// Holds its own client copy for the same reason as confirmOn().
platform::Async<std::vector<OrreryChange>> changesOf(ZavodClient self) {
  auto changes = co_await self.get<OrreryChanges>(settingsRoot + "non-defaults");
  co_return std::move(changes.rows);
}

}  // namespace

// Not a coroutine, so `name` is read and encoded before the call returns and its text need not
// outlive the call.
platform::Async<OrreryPage> ZavodClient::orreryPage(std::string_view name) const {
  return get<OrreryPage>(settingsRoot + "pages/" + text::encodePath(name, true));
}

platform::Async<OrreryIntent> ZavodClient::orreryPreview(std::string view, std::int64_t row, std::string value) const {
  return send<OrreryIntent>(settingsRoot + "preview", "POST", PreviewValue{std::move(view), row, std::move(value)});
}

platform::Async<OrreryIntent> ZavodClient::orreryPreview(std::string view, std::int64_t row,
                                                         std::int64_t direction) const {
  return send<OrreryIntent>(settingsRoot + "preview", "POST", PreviewStep{std::move(view), row, direction});
}

// Gives an intent just as the previews do, which orreryConfirm() can then take.
platform::Async<OrreryIntent> ZavodClient::orreryResetPreview(std::string view, std::int64_t row) const {
  return send<OrreryIntent>(settingsRoot + "reset-default", "POST", RowRef{std::move(view), row});
}

// The second step after a preview. Only the intent's `intent` text is sent, not its question or
// proposed value; it is copied before returning. The result is the updated page from the reply.
platform::Async<OrreryPage> ZavodClient::orreryConfirm(const OrreryIntent& intent, std::string page) const {
  return confirmOn(*this, Confirm{intent.intent, true, std::move(page)});
}

platform::Async<std::vector<OrreryChange>> ZavodClient::orreryChanges() const { return changesOf(*this); }

// `path` is appended after the root as given, unlike the page name in orreryPage(), so any
// encoding must already be done.
platform::Async<std::string> ZavodClient::orreryData(std::string path, std::uint64_t maxBytes) const {
  return raw(std::string(orreryRoot) + path, maxBytes);
}

}  // namespace larkspire
