/*
 * Draws the status document as a list: a summary card, one row for each device and, when the reply
 * carries an error code, a banner. body() gives the document a content function that turns a reply
 * into sections, and hero() builds the card from that same reply. A single load coroutine serves
 * both pull-to-refresh and the poll, so either way the result goes through the one document held
 * in doc.
 */
#include "LarkspireCar/Tools/BluetoothView.h"

#include "LarkspireCar/Tools/SoftwareStore.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace larkspire::car {

using docread::flag;
using docread::member;
using docread::textOr;

namespace {

// Returns its own copy of the array, so a caller may keep references into it while its variable
// lives. A reply with no "devices" member gives an empty array.
JSONValue::Array devicesOf(const JSONValue& reply) {
  const auto devices = reply["devices"];
  return devices ? devices->array() : JSONValue::Array{};
}

}  // namespace

ui::View BluetoothView::hero(const JSONValue& reply) {
  const bool powered = flag(reply["powered"]);
  const auto devices = devicesOf(reply);
  // Counts from the list itself, independent of the adapter's power flag: three devices with one
  // flagged connected show "1".
  const auto connected = std::count_if(devices.begin(), devices.end(), [](const JSONValue& d) { return flag(d["connected"]); });
  std::vector<ui::View> card{ui::HStack(
      ui::Align::center, 16,
      {ToolsStat{"Adapter", powered ? "On" : "Off", std::nullopt, powered ? ToolsColor::engaged() : ToolsColor::warning()},
       ToolsStat{"Connected", std::to_string(connected), std::nullopt}})};
  if (auto name = tText(reply["adapterName"]))
    card.push_back(ui::Text(*name).font(ui::Font::caption.designed(ui::Design::monospaced)).foregroundStyle(ui::Paint::secondary));
  if (flag(reply["discovering"]))
    card.push_back(ui::Label("Scanning\u2026", "antenna.radiowaves.left.and.right").font(ui::Font::caption).foregroundStyle(ToolsColor::info()));
  return toolsGlass(ui::VStack(ui::Align::leading, 10, std::move(card)));
}

ui::View BluetoothView::body() {
  auto content = [&](const JSONValue& reply) {
    std::vector<ui::View> sections;
    sections.push_back(ui::Section("", {toolsHeroRow(hero(reply))}));
    const auto devices = devicesOf(reply);
    std::vector<ui::View> rows;
    if (devices.empty()) rows.push_back(ui::Text("No devices.").foregroundStyle(ui::Paint::secondary));
    for (std::size_t i = 0; i < devices.size(); ++i) {
      const JSONValue& device = devices[i];
      const bool connected = flag(device["connected"]);
      std::vector<ui::View> line{
          ui::Image(flag(device["audioSink"]) ? "hifispeaker" : "dot.radiowaves.right")
              .foregroundStyle(connected ? ui::Paint(ToolsColor::engaged()) : ui::Paint::secondary)
              .frame(ui::Frame{.width = 26}),
          ui::VStack(ui::Align::leading, 2,
                     {ui::Text(textOr(device["name"], "Device")),
                      ui::Text(textOr(device["address"]))
                          .font(ui::Font::caption.designed(ui::Design::monospaced))
                          .foregroundStyle(ui::Paint::secondary)}),
          ui::Spacer()};
      // At most one pill a row. Connected is tested first, so a device both paired and connected
      // shows only "Connected", and one that is neither shows none.
      if (connected)
        line.push_back(ToolsPill{"Connected", ToolsColor::engaged(), std::nullopt});
      else if (flag(device["paired"]))
        line.push_back(ToolsPill{"Paired", ui::Color::secondary, std::nullopt});
      // The id is the position in the reply, so devices with equal or absent addresses still get
      // distinct ids; a device that moves in the list takes another id.
      rows.push_back(ui::HStack(ui::Align::center, std::nullopt, std::move(line)).id("device-" + std::to_string(i)));
    }
    sections.push_back(ui::Section("Devices", std::move(rows)));
    // The banner is added after the devices, not in place of them.
    if (auto code = tText(reply["errorCode"])) sections.push_back(ui::Section("", {ToolsBanner{ToolsFormat::humanize(code)}}));
    return sections;
  };
  auto load = [this]() -> platform::Async<void> { co_await doc->load(); };
  ui::View list = toolsBackground(ui::List(toolsDocumentSections(doc, content))).navigationTitle("Bluetooth").refreshable(load);
  return toolsPoll(std::move(list), 5.0, load);
}

}  // namespace larkspire::car
