#pragma once
// Feeds one Skelvane page (the navigation display) in its web view: the embed script that tells
// the page its mode before its own scripts run, each live line (with the model server's frame
// field spliced in), and the latest navigation snapshot, replayed after every finished load.
// The page never calls back; everything goes in through script evaluation.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::car {

class SkelvaneHost {
 public:
  enum class Mode { full, tile, preview };
  static std::string_view rawValue(Mode mode);
  static std::optional<Mode> modeFrom(std::string_view raw);

  // The script the web view runs at document start, in the main frame only.
  static std::string embedScript(Mode mode);

  // `evaluate` runs one script in the page (results ignored); `frameField` gives the model
  // server's "torvane" member text, when it has one.
  SkelvaneHost(Mode mode, std::function<void(std::string)> evaluate,
               std::function<std::optional<std::string>()> frameField = {});

  Mode mode() const { return mode_; }
  bool ready() const { return ready_; }

  // One live line: dropped before the page is ready, and dropped unless it is one JSON object
  // (it goes into the script as an object literal).
  void push(std::string_view line);
  // One navigation snapshot (a JSON object or null): kept, and evaluated once the page is ready.
  void pushNav(std::string json);
  // A main-frame load finished: the page is ready; the latest navigation snapshot is replayed.
  void didFinishLoad();

 private:
  Mode mode_;
  std::function<void(std::string)> evaluate_;
  std::function<std::optional<std::string>()> frameField_;
  bool ready_ = false;
  std::optional<std::string> pendingNav_;
};

}  // namespace larkspire::car
