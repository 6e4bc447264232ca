/*
 * Builds the Settings tab and its connection help. body() takes one snapshot of the facts, form()
 * lays the sections out from it, and the controls write through the bindings in source_. Changes
 * to the processor, the keep-awake switches or the developer switch restart the server from
 * handlers in body(); the port has no such handler, so applyPort() restarts it itself. Typed port
 * text stays in portText_ until it is applied, and pushed screens are held in path_.
 */
#include "TorvaneUI/SettingsScreen.h"

#include <charconv>

#include "TorvaneUI/ByteCount.h"
#include "TorvaneUI/Cards.h"
#include "TorvaneUI/StatusState.h"
#include "platform/ui/Style.h"

namespace torvane::ui {

using namespace platform::ui;

SettingsScreen::SettingsScreen(Source source) : source_(std::move(source)) {
  // The tab is read here and not again, so a later change of it does not move the stack.
  for (Destination d : initialPath(source_.tab)) path_.emplace_back(d);
}

std::vector<SettingsScreen::Destination> SettingsScreen::initialPath(const std::optional<std::string>& tab) {
  // An empty optional compares unequal to a literal, so no separate check for a missing tab is
  // needed.
  if (tab == "logs") return {Destination::logs};
  if (tab == "connect") return {Destination::connect};
  return {};
}

std::string SettingsScreen::chip(std::string_view tag) {
  std::string_view piece = tag;
  // Leading hyphens are skipped; for a tag made of hyphens alone find_first_not_of gives npos,
  // min() turns that into the tag's size, and the tag is kept whole.
  std::string_view rest = tag.substr(std::min(tag.find_first_not_of('-'), tag.size()));
  if (!rest.empty()) {
    const auto hyphen = rest.find('-');
    // "cpu" has no hyphen and stays whole, "coreml-" loses its trailing hyphen, and "a-b-c" gives
    // "b-c" because the split is at the first hyphen.
    if (hyphen == std::string_view::npos)
      piece = rest;
    else if (hyphen + 1 == rest.size())
      piece = rest.substr(0, hyphen);
    else
      piece = rest.substr(hyphen + 1);
  }
  std::string name(piece);
  for (char& c : name)
    if (c == '_') c = ' ';
  return name;
}

std::optional<std::uint16_t> SettingsScreen::readPort(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    // The sign is remembered rather than refused at once, because "-0" is still a valid zero while
    // "-1" is not.
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Leading zeros say nothing; what is left must fit before it is read.
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  // Five digits reach at most 99999, which fits in unsigned, so from_chars cannot overflow;
  // "70000" gets past this test and is refused by the range check below.
  if (text.size() > 5) return std::nullopt;
  unsigned value = 0;
  // Text made of zeros alone is empty by now, and value keeps its 0.
  if (!text.empty()) std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535 || (negative && value != 0)) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string SettingsScreen::serverText(const ServerRunState& state) {
  switch (state.kind) {
    case ServerRunState::Kind::stopped: return "Stopped";
    case ServerRunState::Kind::starting: return "Starting";
    case ServerRunState::Kind::serving: return "Running";
    case ServerRunState::Kind::stopping: return "Stopping";
    case ServerRunState::Kind::failed: return "Failed";
  }
  // Reached just for a kind outside the cases above.
  return "Stopped";
}

std::string SettingsScreen::linkText(const Facts& facts) {
  if (facts.linkMedium) return std::string(phoneTitle(*facts.linkMedium));
  // A link that is up has already been named above, so a cable address or dialling counts here as
  // still connecting.
  return facts.cableAddress || facts.dialling ? "Connecting" : "Not Connected";
}

bool SettingsScreen::portChanged() const {
  // Values are compared, not text: "05599" is no change from 5599. An empty or unreadable field
  // also counts as unchanged.
  const auto typed = readPort(portText_);
  return typed && *typed != source_.port.get();
}

void SettingsScreen::applyPort() {
  const auto typed = readPort(portText_);
  const std::uint16_t stored = source_.port.get();
  // readPort() accepts 0, but it is refused here as a port to listen on, and the field goes back
  // to the stored value.
  if (!typed || *typed == 0) {
    portText_ = std::to_string(stored);
    return;
  }
  // Submitting the stored port again must not interrupt a running server.
  if (*typed == stored) return;
  source_.port.set(*typed);
  // A port that could not be stored leaves the server as it is.
  if (source_.port.get() != *typed) {
    // The binding is read back after the write, so the field shows what is really stored.
    portText_ = std::to_string(source_.port.get());
    return;
  }
  // Calling an empty std::function throws, hence the test before the call.
  if (source_.restart) source_.restart();
}

void SettingsScreen::tapVersion() {
  // Taps one to six return here; the seventh resets the count and flips the switch. No time limit
  // applies between taps.
  if (++versionTaps_ < developerTaps) return;
  versionTaps_ = 0;
  // The restart is not called here: the developer switch's change handler in body() does it.
  source_.developer.set(!source_.developer.get());
}

View SettingsScreen::form(const Facts& facts) {
  std::vector<View> sections;
  sections.push_back(Section("Connection", {LabeledContent("Link", linkText(facts))}));

  std::vector<View> choices;
  // The tag is the stored name, which the picker writes to the processor binding; the title is
  // just for display.
  for (const auto& [name, title] : source_.processors) choices.push_back(Text(title).tag(name));
  sections.push_back(Section("Performance",
                             {Picker("Processor", source_.processor, std::move(choices)),
                              Toggle("Keep CPU Awake", source_.keepCPUWarm), Toggle("Keep GPU Awake", source_.keepGPUAwake)},
                             "Changing the processor prepares models again."));
  sections.push_back(
      Section("Display", {Toggle("Keep Screen On", source_.keepScreenOn)}, "Torvane has to stay open while you drive."));
  // Without disk figures the whole section is left out rather than showing zeros.
  if (facts.disk)
    sections.push_back(Section("Storage", {LabeledContent("Downloaded", ByteCount::string(facts.disk->modelsBytes)),
                                           LabeledContent("Prepared", ByteCount::string(facts.disk->enginesBytes)),
                                           LabeledContent("Available", ByteCount::string(facts.disk->freeBytes))}));
  sections.push_back(Section("Help", {NavigationLink("Connecting the Zavod", Destination::connect),
                                      NavigationLink("Logs", Destination::logs)}));

  std::vector<View> about{
      // The whole row takes the taps, its blank middle included.
      LabeledContent("Version", source_.version).contentShape(Rectangle()).onTapGesture([this] { tapVersion(); }),
      LabeledContent("Runtime", "onnxruntime " + facts.runtimeVersion.value_or(facts.linkedRuntime))};
  if (facts.device) about.push_back(LabeledContent("Chip", chip(*facts.device)));
  about.push_back(LabeledContent("Server", serverText(facts.runState)));
  sections.push_back(Section("About", std::move(about)));

  if (source_.developer.get()) {
    std::vector<View> rows{LabeledContent("Port", TextField("5599", bind(portText_))
                                                      .keyboardType("numberPad")
                                                      .multilineTextAlignment("trailing")
                                                      .monospacedDigit()
                                                      .onSubmit([this] { applyPort(); }))};
    if (portChanged()) rows.push_back(Button("Use Port " + portText_, [this] { applyPort(); }));
    // The running listener's port takes precedence over the field, which may hold a port not yet
    // applied.
    const std::string port = facts.serverPort ? std::to_string(*facts.serverPort) : portText_;
    // A server that runs, or failed to, without a listener is reached at none of the addresses.
    const bool unserved = !facts.serverPort && (facts.runState.isServing() || facts.runState.isFailed());
    if (unserved) {
      // The stored port is named here, not the field's text, which may be half typed.
      rows.push_back(Label("Torvane isn't listening on port " + std::to_string(source_.port.get()) +
                               ", so bench tools can't reach this " + source_.deviceName + ".",
                           "exclamationmark.triangle.fill")
                         .foregroundStyle(Paint::secondary));
    }
    for (const auto& address : facts.addresses) {
      if (address.cable || unserved) continue;
      rows.push_back(HStack({Label(address.title, address.symbol), Spacer(),
                             Text(address.address + ":" + port).monospacedDigit().foregroundStyle(Paint::secondary).textSelection()})
                         .id(address.id));
    }
    sections.push_back(Section("Developer", std::move(rows),
                               "Lets bench tools on another machine reach this " + source_.deviceName +
                                   " over the network. Driving does not need it."));
  }
  return Form(std::move(sections));
}

View SettingsScreen::body() {
  // One snapshot serves the whole evaluation, so the rows agree with one another; without a source
  // the defaults read "Not Connected".
  const Facts facts = source_.facts ? source_.facts() : Facts{};
  // This handler and the tap and submit handlers capture the screen itself, so it must outlive the
  // view that holds them.
  auto restart = [this] {
    if (source_.restart) source_.restart();
  };
  // Copied so that the destination builder does not depend on the screen object when a page is
  // pushed.
  auto logs = source_.logs;
  auto deviceName = source_.deviceName;
  View root = form(facts)
                  .readableWidth()
                  .navigationTitle("Settings")
                  .navigationDestination<Destination>([logs, deviceName](const Destination& d) {
                    // Without a log source the pushed page is an empty view.
                    if (d == Destination::logs) return logs ? logs() : View();
                    return ConnectHelpScreen(deviceName);
                  })
                  .onAppear([this] { portText_ = std::to_string(source_.port.get()); })
                  .onChange<std::string>(source_.processor.get(), restart)
                  .onChange<bool>(source_.keepGPUAwake.get(), restart)
                  .onChange<bool>(source_.keepCPUWarm.get(), restart)
                  .onChange<bool>(source_.developer.get(), restart)
                  .sensoryFeedback<bool>(source_.developer.get(),
                                         [](const bool&, const bool&) { return std::optional<std::string>("success"); });
  if (source_.saveFailure)
    root = root.alert<std::string>(
        "Couldn't Save Setting", source_.saveFailure,
        [](const std::string&) { return std::vector<View>{Button("OK", Role::cancel)}; },
        [](const std::string& failure) { return View(Text(failure)); });
  // The stack is bound to path_, so the screens put there by the constructor are already open at
  // first display.
  return NavigationStack(bind(path_), std::move(root));
}

namespace {
// A fixed 18-point box with trailing alignment lines up the numbers and the texts beside them;
// combining makes number and text one accessibility element.
View step(int number, std::string text) {
  Frame box;
  box.width = 18;
  box.alignment = Align::trailing;
  return HStack(Align::firstTextBaseline, 12,
                {Text(std::to_string(number)).font(Font::body).weight(Weight::semibold).monospacedDigit().foregroundStyle(Paint::secondary).frame(box),
                 Text(std::move(text))})
      .accessibilityElement("combine");
}
}  // namespace

View ConnectHelpScreen(const std::string& deviceName) {
  std::vector<View> speeds;
  // The models text doubles as the row's id, so it has to differ from row to row.
  for (const auto& row : USBSpeedGuide::rowsFor(deviceName))
    speeds.push_back(LabeledContent(std::string(row.models), std::string(row.speed)).id(std::string(row.models)));
  // What holds on this machine: the zavod's cable is a network link that needs an address, and
  // nothing asks for a permission. There is no online guide to send anyone to.
  return List({Section(View(),
                       {step(1, "On the zavod, set Torvane to iOS: the mode in which this " + deviceName + " serves it."),
                        step(2, "Keep this app running: Torvane serves the zavod while it runs."),
                        step(3, "Connect your " + deviceName + " to the zavod with a USB 3 USB-C cable."),
                        step(4, "Wait for Connected.")},
                       Text("The cable shows up as a network interface (usb0 or enx\u2026) that needs an address "
                            "in 192.168.60.x, beside the zavod's 192.168.60.1; ip -4 addr shows it. Torvane dials the "
                            "zavod as soon as this " + deviceName + " has one.")),
               Section(Text("Speed"), std::move(speeds),
                       Text("lsusb -t shows the zavod's speed: 5000M or more is USB 3, 480M is USB 2. USB 2 works, but "
                            "leaves less time for each frame."))})
      .readableWidth()
      .navigationTitle("Connecting the Zavod")
      .navigationBarTitleDisplayMode("inline");
}

}  // namespace torvane::ui
