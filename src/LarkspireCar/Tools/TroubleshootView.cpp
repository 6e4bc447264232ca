#include "LarkspireCar/Tools/TroubleshootView.h"

#include "LarkspireCar/Tools/DiagnosticsRead.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"

#include <utility>

namespace larkspire::car {

using diagnostics::at;

namespace {

const std::string dash(ToolsFormat::missing);

// Ids are built from the position, not the label, so two entries with equal labels stay distinct.
// A missing label becomes an empty text, a missing value the dash.
std::vector<ui::View> rows(const JSONValue::Array& entries, const std::string& prefix) {
  std::vector<ui::View> out;
  for (std::size_t i = 0; i < entries.size(); ++i)
    out.push_back(ui::LabeledContent(tText(entries[i]["label"]).value_or(""),
                                     diagnostics::string(entries[i]["value"]).value_or(dash))
                      .id(prefix + std::to_string(i)));
  return out;
}

}  // namespace

std::vector<ui::View> TroubleshootView::sections(const JSONValue& reply) {
  std::vector<ui::View> out;
  // Only an `available` flag that reads as false hides the section; a vehicle without the flag is
  // still shown.
  if (const auto vehicle = reply["vehicle"]; vehicle && diagnostics::flag(at(vehicle, "available")) != false) {
    std::vector<ui::View> car{
        ui::LabeledContent("Fingerprint", tText(at(vehicle, "fingerprint")).value_or(dash)),
        ui::LabeledContent("Brand", ToolsFormat::humanize(tText(at(vehicle, "brand")).value_or(dash))),
        ui::LabeledContent("Longitudinal control",
                           diagnostics::flag(at(vehicle, "longitudinal")) == true ? "Larkspire" : "Stock"),
        ui::LabeledContent("Steering", ToolsFormat::humanize(tText(at(vehicle, "steering")).value_or(dash))),
    };
    // The device state is a row of the vehicle section, so it is hidden along with it.
    if (const auto state = tText(at(reply["device"], "state")))
      car.push_back(ui::LabeledContent("Device", ToolsFormat::humanize(state)));
    out.push_back(ui::Section("Vehicle", std::move(car)));
  }
  if (const auto& snapshot = diagnostics::array(reply["snapshot"]); !snapshot.empty())
    out.push_back(ui::Section("Snapshot", rows(snapshot, "snapshot-")));
  const auto& more = diagnostics::array(reply["sections"]);
  for (std::size_t i = 0; i < more.size(); ++i) {
    // The index keeps ids apart across sections: the second row of the first section is
    // "section-0-1".
    const std::string prefix = "section-" + std::to_string(i);
    out.push_back(ui::Section(tText(more[i]["title"]).value_or(""), rows(diagnostics::array(more[i]["rows"]), prefix + "-"))
                      .id(prefix));
  }
  if (const auto note = tText(reply["note"]))
    out.push_back(ui::Section("", {ui::Text(*note).font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary)}));
  return out;
}

ui::View TroubleshootView::body() {
  return diagnostics::documentList(toolsDocumentSections(doc, sections), "Troubleshoot", doc, 10);
}

}  // namespace larkspire::car
