/*
 * Builds the models screen from the JSON document and model list held by the store. Each body()
 * call reads that state afresh, so sections are plain functions of the current document and keep
 * nothing between calls. User actions go the other way: most buttons pass through run(), which
 * starts a store action as a task, while choosing a model first goes through askSelect() and its
 * confirmation. The catalog is narrowed by filtered(), which combines the filter and the search
 * text, and its rows get their commands from menu().
 */
#include "LarkspireCar/Tools/ModelsView.h"

#include "LarkspireCar/Settings/ToastView.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include "platform/Checked.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>

namespace larkspire::car {
namespace {

// Lets lookups be chained through parents that may be absent: a missing `value` gives nullopt
// instead of being dereferenced, so a document without "summary" or "downloadProgress" needs no
// check at the call.
std::optional<JSONValue> member(const std::optional<JSONValue>& value, std::string_view key) {
  return value ? (*value)[key] : std::nullopt;
}

// An absent value and one with no boolean form both read as false, so a control or section that
// depends on a flag stays off until the document clearly says true.
bool flag(const std::optional<JSONValue>& value) { return value && value->boolValue().value_or(false); }

// `text` lower-cased by the current locale's rules.
icu::UnicodeString lowered(const std::string& text) {
  // ICU folds whole Unicode characters, which a byte-wise tolower would not do for accented
  // letters in UTF-8. Query and model text must both pass through here: locale rules can change a
  // letter, as Turkish does with "I", and the two sides match only if changed alike.
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  s.toLower(icu::Locale::getDefault());
  return s;
}

ui::View valueRow(std::string title, std::string value) { return ui::LabeledContent(std::move(title), std::move(value)); }

}  // namespace

// The order here is the order of the picker's options. A new enumerator has to be added to this
// list as well as to title(), or it can be neither picked nor found by filterTitled(). The list is
// built once, so the returned reference stays valid.
const std::vector<ModelsView::Filter>& ModelsView::filters() {
  static const std::vector<Filter> all{Filter::all, Filter::installed, Filter::favourites, Filter::community};
  return all;
}

std::string ModelsView::title(Filter filter) {
  switch (filter) {
    case Filter::all: return "All";
    case Filter::installed: return "Installed";
    case Filter::favourites: return "Favourites";
    case Filter::community: return "Community picks";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new filter lacks its case.
  return "All";
}

// Searches the titles themselves, so the two directions cannot drift apart. The comparison is
// case-sensitive: "Installed" finds a filter, "installed" gives nullopt.
std::optional<ModelsView::Filter> ModelsView::filterTitled(std::string_view text) {
  for (Filter f : filters())
    if (title(f) == text) return f;
  return std::nullopt;
}

std::string ModelsView::percent(double received, double total) {
  // Truncating keeps an unfinished download from reading as complete: 199 of 200 is 99.5 and shows
  // "99%". The checked conversion covers a quotient that is infinite or not a number, as with a
  // total of zero.
  const auto value = platform::checkedTruncate<std::int64_t>(received / total * 100);
  return value ? std::to_string(*value) + "%" : std::string(ToolsFormat::missing);
}

// The template's body lives in this source file, so only code in this file can instantiate it; a
// call from another source file would not link.
template <class Fn>
void ModelsView::run(Fn action) {
  // The device is captured as the task is created, not when it gets to run, so switching devices
  // in between cannot redirect the action.
  spawnTask([this, action = std::move(action), device = ToolsDevice::current()]() -> platform::Async<void> {
    co_await action(store, device);
  }, ui::OnLeave::finish);
}

// A model must pass the chosen filter and then, if there is a query, contain it in its label,
// series or id. Returns copies, so the result does not depend on the store's list staying
// unchanged.
std::vector<DrivingModel> ModelsView::filtered() const {
  const Filter f = *filter;
  const std::string& text = *query;
  // Lowered once, ahead of the loop, as it is the same for every model.
  const icu::UnicodeString needle = lowered(text);
  std::vector<DrivingModel> out;
  for (const DrivingModel& m : store.models) {
    if (f == Filter::installed && !m.installed) continue;
    if (f == Filter::favourites && !m.userFavorite) continue;
    if (f == Filter::community && !m.communityFavorite) continue;
    // The empty query is tested first because ICU's indexOf reports an empty needle as not found,
    // which would otherwise drop the whole catalog. With text, a hit in one of the three fields is
    // enough.
    if (!text.empty() && lowered(m.label).indexOf(needle) < 0 && lowered(m.series).indexOf(needle) < 0 &&
        lowered(m.id).indexOf(needle) < 0)
      continue;
    out.push_back(m);
  }
  return out;
}

ui::View ModelsView::activeSection(const JSONValue& document) {
  // The document names the active models by id and the store turns an id into a label. The big
  // model has one more fallback than the driving model: the document's own "bigNoneLabel" is tried
  // before the plain "None".
  const std::string driving = store.label(tText(document["activeSmallModel"])).value_or("None");
  const std::string big =
      store.label(tText(document["activeBigModel"])).value_or(tText(document["bigNoneLabel"]).value_or("None"));
  const auto summary = document["summary"];
  const std::int64_t installed = tInt(member(summary, "installed")).value_or(0);
  // A total below zero says nothing: the catalogue's own count stands for it, as for none.
  auto total = tInt(member(summary, "total"));
  if (!total || *total < 0) total = static_cast<std::int64_t>(store.models.size());
  std::vector<ui::View> column{
      ui::VStack(ui::Align::leading, 2,
                 {ui::Text("Driving model").font(ui::Font::caption.weighted(ui::Weight::semibold)).foregroundStyle(ui::Paint::secondary),
                  ui::Text(driving).font(ui::Font::system(28, ui::Weight::bold, ui::Design::rounded)).lineLimit(2).minimumScaleFactor(0.7)}),
      ui::HStack(ui::Align::center, 16,
                 {ToolsStat{"Big model", big, std::nullopt, ui::Color::purple},
                  ToolsStat{"Installed", ToolsFormat::count(installed), "of " + ToolsFormat::count(total)}}),
  };
  // Added last, so the note sits below the figures inside the same card.
  if (flag(document["isOnroad"]))
    column.push_back(ui::Label("Driving: model changes apply after the drive.", "car.fill")
                         .font(ui::Font::footnote)
                         .foregroundStyle(ToolsColor::warning()));
  return ui::Section(
      "", {toolsHeroRow(toolsGlass(ui::VStack(ui::Align::leading, 14, std::move(column)), Theme::radiusCard, ui::Color::purple))});
}

// Shows the mode and charging controls, then status rows unless the mode is "off". Both controls
// work on the values read here, so what they display is what the document reported when this view
// was built.
ui::View ModelsView::torvaneSection(const std::optional<JSONValue>& torvane) {
  const std::string mode = tText(member(torvane, "mode")).value_or("off");
  const bool charge = flag(member(torvane, "chargePhone"));
  const bool allowed = store.capable("torvane");
  // The getter returns the captured mode, so the selection moves only when the screen is rebuilt
  // with another mode, not merely because a segment was tapped.
  ui::View picker =
      ui::Picker<std::string>("Mode",
                              ui::Binding<std::string>([mode] { return mode; },
                                                       [this, charge](std::string chosen) {
                                                         // setTorvane takes mode and charging together, so
                                                         // the setting that was not touched is passed along
                                                         // as it was: picking "usb" while charging is on
                                                         // sends "usb" and true.
                                                         run([chosen, charge](ModelsStore& s, const ToolsDevice& d) {
                                                           return s.setTorvane(chosen, charge, d);
                                                         });
                                                       }),
                              {ui::Text("Off").tag(std::string("off")), ui::Text("USB computer").tag(std::string("usb")),
                               ui::Text("iPhone / iPad").tag(std::string("ios"))})
          .pickerStyle("segmented")
          .disabled(store.saving || !allowed);
  // The mirror image of the picker: it sends the new charging value with the current mode. It is
  // also disabled while the mode is "off", on top of the picker's own conditions.
  ui::View toggle = ui::Toggle("Charge phone over USB",
                               ui::Binding<bool>([charge] { return charge; },
                                                 [this, mode](bool on) {
                                                   run([mode, on](ModelsStore& s, const ToolsDevice& d) {
                                                     return s.setTorvane(mode, on, d);
                                                   });
                                                 }))
                        .disabled(store.saving || mode == "off" || !allowed);
  std::vector<ui::View> rows{std::move(picker), std::move(toggle)};
  if (mode != "off") {
    // The order of the tests decides the colour: "active" wins over "present", so a phone or
    // computer that is both gets the engaged colour, one that is only present the info colour, and
    // neither gives the warning colour.
    const ui::Color pillColor = flag(member(torvane, "active"))    ? ToolsColor::engaged()
                                : flag(member(torvane, "present")) ? ToolsColor::info()
                                                                   : ToolsColor::warning();
    rows.push_back(ui::HStack({ui::Text("Status"), ui::Spacer(),
                               ToolsPill{ToolsFormat::humanize(tText(member(torvane, "state")).value_or("unknown")), pillColor, std::nullopt}}));
    // Rows keep this fixed order, and a key without text adds no row at all.
    for (const auto& [key, title] : {std::pair{"progress", "Progress"}, std::pair{"transport", "Transport"}, std::pair{"model", "Model"}})
      if (auto text = tText(member(torvane, key))) rows.push_back(valueRow(title, *text));
    if (auto reason = tText(member(torvane, "reason")))
      rows.push_back(ui::Text(*reason).font(ui::Font::footnote).foregroundStyle(ToolsColor::warning()));
  }
  return ui::Section(ui::Label("Torvane", "bolt.horizontal.circle"), std::move(rows),
                     ui::Text("Torvane runs the big model on a phone or computer plugged into the zavod."));
}

// Serves both a running download and a refresh, since body() shows it for either. A known total
// gives a measured bar with figures; without one there is only an indeterminate bar and the step
// text.
ui::View ModelsView::downloadSection(const JSONValue& document) {
  const auto progress = document["downloadProgress"];
  const double received = tNumber(member(progress, "received")).value_or(0);
  const double total = tNumber(member(progress, "total")).value_or(0);
  const auto step = tText(document["progress"]);
  // The id in the progress object is preferred, with "modelToDownload" as the fallback. If no
  // label results, the heading below uses the step text and finally "Working…".
  const auto name = store.label(tText(member(progress, "model")).value_or(tText(document["modelToDownload"]).value_or("")));
  std::vector<ui::View> title{ui::Text(name.value_or(step.value_or("Working\u2026"))).font(ui::Font::callout.weighted(ui::Weight::medium)),
                              ui::Spacer()};
  std::vector<ui::View> column;
  // Besides choosing the layout, this test guarantees percent() and the bar a positive total. With
  // 50 received of 200 the heading ends in "25%".
  if (total > 0) {
    title.push_back(ui::Text(percent(received, total)).monospacedDigit().foregroundStyle(ui::Paint::secondary));
    column.push_back(ui::HStack(std::move(title)));
    // Clamped so the bar's value stays within its range even if the reported count does not: 120
    // of 100 draws as full and -5 as empty.
    column.push_back(ui::ProgressView(std::min(std::max(received, 0.0), total), total).tint(ToolsColor::accent()));
    std::vector<ui::View> line{ui::Text(ToolsFormat::bytes(received) + " of " + ToolsFormat::bytes(total)), ui::Spacer()};
    if (auto rate = tNumber(member(progress, "rate")); rate && *rate > 0) line.push_back(ui::Text(ToolsFormat::bytes(rate) + "/s"));
    column.push_back(ui::HStack(std::move(line)).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary));
  } else {
    column.push_back(ui::HStack(std::move(title)));
    column.push_back(ui::ProgressView().progressViewStyle("linear").tint(ToolsColor::accent()));
    if (step) column.push_back(ui::Text(*step).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary));
  }
  if (auto failure = tText(member(progress, "error")))
    column.push_back(ui::Text(*failure).font(ui::Font::caption).foregroundStyle(ToolsColor::critical()));
  std::vector<ui::View> rows{ui::VStack(ui::Align::leading, 6, std::move(column))};
  // A refresh also brings up this section but is not a download to cancel, hence the extra test.
  // Once a cancel has been requested the button stays visible but disabled.
  if (flag(document["downloading"]) && !flag(document["refreshing"]) && store.capable("cancel"))
    rows.push_back(ui::Button("Cancel download", ui::Role::destructive,
                              [this] { run([](ModelsStore& s, const ToolsDevice& d) { return s.cancel(d); }); })
                       .disabled(flag(document["cancelRequested"])));
  return ui::Section("Download", std::move(rows));
}

// Builds the row's label only; the menu and the swipe action are attached by catalogSection().
ModelsView::ModelRow::operator ui::View() const {
  std::vector<ui::View> name{ui::Text(model.label).foregroundStyle(ui::Paint::primary).lineLimit(1)};
  if (model.userFavorite) name.push_back(ui::Image("star.fill").font(ui::Font::caption2).foregroundStyle(ui::Color::yellow));
  if (model.communityFavorite) name.push_back(ui::Image("heart.fill").font(ui::Font::caption2).foregroundStyle(ToolsColor::accent()));
  ui::View accessory;
  // Exactly one accessory is chosen and the first match wins, so an active model shows "In use"
  // even while it is being checked. The download size appears only for a model that is not active,
  // checking or installed.
  if (active) {
    accessory = ToolsPill{"In use", ToolsColor::engaged(), "checkmark"};
  } else if (model.checking) {
    accessory = ui::ProgressView().controlSize("small");
  } else if (model.installed) {
    accessory = ui::Image(model.builtin ? "shippingbox.fill" : "checkmark.circle.fill").foregroundStyle(ToolsColor::engaged());
  } else {
    accessory = ui::VStack(ui::Align::trailing, 2,
                           {ui::Image("arrow.down.circle").foregroundStyle(ToolsColor::accent()),
                            ui::Text(ToolsFormat::bytes(model.size)).font(ui::Font::caption2).foregroundStyle(ui::Paint::tertiary)});
  }
  return ui::HStack(ui::Align::center, 12,
                    {ui::VStack(ui::Align::leading, 3,
                                {ui::HStack(ui::Align::center, 6, std::move(name)),
                                 ui::Text(model.subtitle()).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary).lineLimit(1)}),
                     ui::Spacer(), std::move(accessory)})
      .contentShape(ui::Rectangle());
}

// Lists only the commands that apply to this model now. The button lambdas copy the model, because
// they run after the catalogSection() call that owns the original has returned.
std::vector<ui::View> ModelsView::menu(const DrivingModel& model, const std::optional<std::string>& activeSmall,
                                       const std::optional<std::string>& activeBig, bool downloading) {
  std::vector<ui::View> items;
  // An absent active id equals no model id, so with nothing active this entry is left out and the
  // "Use as" entries below remain possible.
  if (model.id == activeSmall || model.id == activeBig) items.push_back(ui::Label("In use", "checkmark.circle"));
  if (model.selectable && store.capable("select")) {
    // `small` decides the role, so a model is offered as driving model or as big model but not
    // both, and not for the role it already fills.
    if (model.small && model.id != activeSmall)
      items.push_back(ui::Button(ui::Label("Use as driving model", "steeringwheel"), [this, model] { askSelect(model, false); }));
    if (!model.small && model.id != activeBig)
      items.push_back(ui::Button(ui::Label("Use as big model", "brain"), [this, model] { askSelect(model, true); }));
  }
  // Unlike an unsupported command, which is left out, a download that cannot start right now stays
  // listed but disabled: another one is running, or the model needs a GPU that is not available.
  if (!model.installed && model.downloadAvailable && store.capable("download"))
    items.push_back(ui::Button(ui::Label("Download (" + ToolsFormat::bytes(model.size) + ")", "arrow.down.circle"),
                               [this, model] {
                                 run([model](ModelsStore& s, const ToolsDevice& d) { return s.download(model, d); });
                               })
                        .disabled(downloading || (model.requiresGpu && !model.gpuAvailable)));
  if (store.capable("favorites")) {
    // `on` is the state to be set, not the present one; the wording, the icon and the request all
    // follow from it.
    const bool on = !model.userFavorite;
    items.push_back(ui::Button(ui::Label(on ? "Add to favourites" : "Remove from favourites", on ? "star" : "star.slash"),
                               [this, model, on] {
                                 run([model, on](ModelsStore& s, const ToolsDevice& d) { return s.setFavorite(model, on, d); });
                               }));
  }
  if (!model.unavailableReason.empty()) items.push_back(ui::Text(model.unavailableReason));
  return items;
}

void ModelsView::askSelect(const DrivingModel& model, bool big) {
  // Only fills in the confirmation; body() binds `confirm` to the dialog, and the store is not
  // called until the user agrees. The device is captured here, when the question is asked, so the
  // answer applies to the device it was asked about.
  confirm = std::optional<ToolsConfirm>(ToolsConfirm(
      "Use " + model.label + "?",
      std::string("It becomes the ") + (big ? "big" : "driving") + " model the next time the model starts.", "Use " + model.label,
      taskAction([this, model, big, device = ToolsDevice::current()]() -> platform::Async<void> {
        co_await store.select(model, big, device);
      }, ui::OnLeave::finish),
      false));
}

ui::View ModelsView::catalogSection(const JSONValue& document) {
  // Read once and shared by all rows, so each row's "In use" mark and its menu judge by the same
  // ids.
  const auto activeSmall = tText(document["activeSmallModel"]);
  const auto activeBig = tText(document["activeBigModel"]);
  const bool downloading = flag(document["downloading"]);
  const std::vector<DrivingModel> shown = filtered();
  std::vector<ui::View> rows;
  for (const DrivingModel& m : shown) {
    // The target state again, as in menu(): swiping a model that is already a favourite requests
    // false.
    const bool on = !m.userFavorite;
    ui::View favourite = ui::Button(ui::Label(on ? "Favourite" : "Unfavourite", on ? "star" : "star.slash"),
                                    [this, m, on] {
                                      run([m, on](ModelsStore& s, const ToolsDevice& d) { return s.setFavorite(m, on, d); });
                                    })
                             .tint(ui::Color::yellow);
    const bool active = m.id == activeSmall || m.id == activeBig;
    // The row's id comes from the model's id rather than its position, so it stays the same when a
    // filter or a search changes which rows surround it.
    rows.push_back(ui::Menu(ModelRow{m, active}, menu(m, activeSmall, activeBig, downloading))
                       .swipeActions({std::move(favourite)}, "leading", true)
                       .accessibilityIdentifier("model-" + m.id)
                       .id("model-" + m.id));
  }
  // The search text takes precedence in the message: with both a filter and a query set, it is the
  // query that is reported as unmatched.
  if (rows.empty()) {
    const std::string& text = *query;
    rows.push_back(ui::Text(text.empty() ? "No models in this filter." : "No models match \u201c" + text + "\u201d.")
                       .foregroundStyle(ui::Paint::secondary));
  }
  return ui::Section(*filter == Filter::all ? "Catalog" : title(*filter), std::move(rows));
}

ui::View ModelsView::body() {
  std::vector<ui::View> sections;
  // Until the first document arrives the loading state, with its error and a retry, is the only
  // section. Later failures keep the last document on screen and put a banner above it.
  if (!store.raw) {
    sections.push_back(ToolsLoadState{true, store.error, taskAction([this]() -> platform::Async<void> { co_await store.load(); })});
  } else {
    const JSONValue& document = *store.raw;
    if (store.error) sections.push_back(ui::Section("", {ToolsBanner{*store.error}}));
    sections.push_back(activeSection(document));
    // Torvane is hidden unless the device says it is supported; whether its controls may be used
    // is decided separately inside the section.
    if (flag(member(store.torvane(), "supported"))) sections.push_back(torvaneSection(store.torvane()));
    if (flag(document["downloading"]) || flag(document["refreshing"])) sections.push_back(downloadSection(document));
    sections.push_back(catalogSection(document));
  }
  std::vector<ui::View> options;
  for (Filter f : filters()) options.push_back(ui::Text(title(f)).tag(f));
  // The filled icon shows that a filter is narrowing the list while the menu is closed.
  ui::View filterMenu = ui::Menu(ui::Image(*filter == Filter::all ? "line.3.horizontal.decrease.circle"
                                                                  : "line.3.horizontal.decrease.circle.fill"),
                                 {ui::Picker<Filter>("Show", ui::bind(filter), std::move(options))})
                            .accessibilityLabel("Filter")
                            .accessibilityIdentifier("models-filter");
  ui::View list = toolsBackground(ui::List(std::move(sections)))
                      .navigationTitle("Models")
                      .searchable(ui::bind(query), "Search models")
                      .toolbar({ui::ToolbarItem("topBarTrailing", std::move(filterMenu))})
                      .refreshable([this]() -> platform::Async<void> { co_await store.load(); });
  list = toolsConfirm(std::move(list), ui::bind(confirm));
  list = list.overlay(ToastView(ui::bind(store, &ModelsStore::toast)), ui::Align::bottom);
  return toolsPoll(std::move(list), 2, [this]() -> platform::Async<void> { co_await store.load(); });
}

}  // namespace larkspire::car
