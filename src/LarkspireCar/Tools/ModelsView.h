#pragma once
// The models screen: which driving model and big model the device runs, Torvane, a running
// download with its cancel button, and the catalog with its filter and search, where a tap on a
// model opens its menu (choosing a model asks first) and a leading swipe toggles the favourite.
// It reads the model manager every 2 s while shown; every visit starts with a new store.
#include "LarkspireCar/Tools/ModelsStore.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "platform/ui/Screen.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

class ModelsView : public ui::Screen {
 public:
  // Which models the catalog keeps; the title is also the filter's name.
  enum class Filter { all, installed, favourites, community };
  static const std::vector<Filter>& filters();
  static std::string title(Filter filter);
  // The filter whose title is exactly `title`.
  static std::optional<Filter> filterTitled(std::string_view title);

  // One catalog row: the name with its marks, the subtitle and one status accessory.
  struct ModelRow {
    DrivingModel model;
    bool active = false;
    operator ui::View() const;  // NOLINT: a row is a view
  };

  ui::View body() override;

  // The catalog after the filter and the search text, in document order.
  std::vector<DrivingModel> filtered() const;
  ui::View activeSection(const JSONValue& document);
  ui::View torvaneSection(const std::optional<JSONValue>& torvane);
  ui::View downloadSection(const JSONValue& document);
  ui::View catalogSection(const JSONValue& document);
  std::vector<ui::View> menu(const DrivingModel& model, const std::optional<std::string>& activeSmall,
                             const std::optional<std::string>& activeBig, bool downloading);
  // Asks before making `model` the big (or driving) model.
  void askSelect(const DrivingModel& model, bool big);

  // The percentage of a download, truncated: "–" when it has no integer form.
  static std::string percent(double received, double total);

  ModelsStore store;
  ui::State<std::string> query;
  ui::State<Filter> filter = Filter::all;
  ui::State<std::optional<ToolsConfirm>> confirm;

 private:
  // Starts a store action as a task of the screen that runs to its end when the screen leaves
  // (the model manager's actions are never cancelled by the screen), on the device in use at
  // the tap: `action` is called with the store and that device.
  template <class Fn>
  void run(Fn action);
};

}  // namespace larkspire::car
