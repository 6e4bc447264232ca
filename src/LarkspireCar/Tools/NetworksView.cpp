/*
 * Turns one JSON reply about the device's networks into a read-only list. The shared document does
 * the loading and body() hands it a builder, which goes through the reply from the current link
 * and the modem to saved and nearby Wi-Fi. Fields missing from the reply become a default text,
 * "Off", "No" or no row at all, so a partial reply still gives a usable screen.
 */
#include "LarkspireCar/Tools/NetworksView.h"

#include "LarkspireCar/Tools/SoftwareStore.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace larkspire::car {

using docread::flag;
using docread::member;
using docread::textOr;

namespace {

// A link's name: "Wi-Fi" for "wifi", else its words.
std::string linkName(const std::string& link) { return link == "wifi" ? "Wi-Fi" : ToolsFormat::humanize(link); }

// An absent list becomes an empty one, so the loops in body() need no separate check.
JSONValue::Array arrayOf(const std::optional<JSONValue>& value) { return value ? value->array() : JSONValue::Array{}; }

}  // namespace

// The parts are collected first and joined afterwards, so a separator never depends on which of
// the three are present.
std::string NetworksView::savedDetail(const JSONValue& network) {
  std::vector<std::string> items;
  if (flag(network["autoJoin"])) items.push_back("Auto-join");
  if (flag(network["whileDriving"])) items.push_back("While driving");
  if (auto metered = tText(network["metered"])) items.push_back("Metered: " + *metered);
  std::string line;
  // `line` is empty only before the first item, since no item is itself empty. Auto-join on,
  // driving off and metered "yes" give "Auto-join · Metered: yes".
  for (const std::string& item : items) line += (line.empty() ? "" : " \u00b7 ") + item;
  return line;
}

std::string NetworksView::signalText(const std::optional<JSONValue>& signal) {
  // A value that is not finite or does not fit an integer reads as no signal.
  return std::to_string(tInt(signal).value_or(0)) + "%";
}

ui::View NetworksView::hero(const std::string& link, const std::optional<std::string>& prefer,
                            const std::optional<JSONValue>& cellular) {
  // "unknown" is also what body() passes when the reply names no link, so missing information is
  // coloured as a warning just like having no connection.
  const bool down = link == "none" || link == "unknown";
  return toolsGlass(ui::HStack(ui::Align::center, 16,
                               {ToolsStat{"Online via", linkName(link), std::nullopt, down ? ToolsColor::warning() : ToolsColor::engaged()},
                                ToolsStat{"Prefers", linkName(prefer.value_or(std::string(ToolsFormat::missing))), std::nullopt},
                                ToolsStat{"Carrier", textOr(member(cellular, "operator"), std::string(ToolsFormat::missing)),
                                          std::nullopt}}));
}

ui::View NetworksView::body() {
  auto content = [&](const JSONValue&) {
    std::vector<ui::View> sections;
    const auto& reply = doc->json();
    const auto cellular = member(reply, "cellular");
    // "link" is looked up twice on purpose: the outer one is an object, and the name of the link
    // is a field of the same name inside it.
    sections.push_back(ui::Section(
        "", {toolsHeroRow(hero(textOr(member(member(reply, "link"), "link"), "unknown"), tText(member(reply, "prefer")), cellular))}));

    // These two rows are present in every case; a missing flag reads as "Off" or "No".
    std::vector<ui::View> modem{
        ui::LabeledContent("Enabled", flag(member(cellular, "enabled")) ? "On" : "Off"),
        ui::LabeledContent("Connected", flag(member(cellular, "connected")) ? "Yes" : "No"),
    };
    // Left out when the reply names no operator, whereas the card at the top then shows a
    // placeholder to keep its three columns.
    if (auto carrier = tText(member(cellular, "operator"))) modem.push_back(ui::LabeledContent("Carrier", *carrier));
    if (auto type = tText(member(cellular, "type"))) {
      std::string upper = *type;
      // The parameter is unsigned char because std::toupper is undefined for negative values,
      // which a plain char can hold for non-ASCII bytes. "lte" becomes "LTE".
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      modem.push_back(ui::LabeledContent("Type", upper));
    }
    modem.push_back(ui::LabeledContent("Pause hotspot", flag(member(reply, "pauseHotspot")) ? "On" : "Off"));
    sections.push_back(ui::Section("Cellular", std::move(modem)));

    std::vector<ui::View> saved;
    const auto networks = arrayOf(member(reply, "networks"));
    // Counted by index because the row ids need it: a name may be missing or occur twice, while
    // "saved-0" and "saved-1" stay distinct within one reply.
    for (std::size_t i = 0; i < networks.size(); ++i) {
      const JSONValue& network = networks[i];
      const bool connected = flag(network["connected"]);
      std::vector<ui::View> line{
          ui::Image(connected ? "wifi" : "wifi.slash")
              .foregroundStyle(connected ? ui::Paint(ToolsColor::engaged()) : ui::Paint::secondary)
              .frame(ui::Frame{.width = 26}),
          ui::VStack(ui::Align::leading, 2,
                     {ui::Text(textOr(network["name"], "Network")),
                      ui::Text(savedDetail(network)).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary)}),
          ui::Spacer()};
      if (connected) line.push_back(ToolsPill{"Connected", ToolsColor::engaged(), std::nullopt});
      saved.push_back(ui::HStack(ui::Align::center, std::nullopt, std::move(line)).id("saved-" + std::to_string(i)));
    }
    // Added even when there are no saved networks, so its heading remains; the nearby section is
    // dropped altogether when empty.
    sections.push_back(ui::Section("Saved Wi-Fi", std::move(saved)));

    const auto available = arrayOf(member(reply, "available"));
    if (!available.empty()) {
      std::vector<ui::View> nearby;
      for (std::size_t i = 0; i < available.size(); ++i) {
        const JSONValue& network = available[i];
        std::vector<ui::View> line{ui::Text(textOr(network["ssid"], "Hidden")), ui::Spacer()};
        // Only a stated security other than exactly "open" earns the lock. A network whose
        // security is missing is shown without one.
        if (auto security = tText(network["security"]); security && *security != "open")
          line.push_back(ui::Image("lock.fill").font(ui::Font::caption).foregroundStyle(ui::Paint::secondary));
        line.push_back(ui::Text(signalText(network["signal"]))
                           .font(ui::Font::caption)
                           .monospacedDigit()
                           .foregroundStyle(ui::Paint::secondary));
        // Ids go by position here too, as several networks can lack an "ssid" and all read
        // "Hidden".
        nearby.push_back(ui::HStack(std::move(line)).id("nearby-" + std::to_string(i)));
      }
      sections.push_back(ui::Section("Nearby", std::move(nearby)));
    }
    sections.push_back(ui::Section(
        "", {ui::Text("Changing networks can drop the zavod's connection, so it's view-only here for now.")
                 .font(ui::Font::footnote)
                 .foregroundStyle(ui::Paint::secondary)}));
    return sections;
  };
  return toolsBackground(ui::List(toolsDocumentSections(doc, content)))
      .navigationTitle("Networks")
      .refreshable([this]() -> platform::Async<void> { co_await doc->load(); })
      .task([this]() -> platform::Async<void> { co_await doc->load(); });
}

}  // namespace larkspire::car
