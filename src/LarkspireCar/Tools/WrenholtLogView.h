#pragma once
// The device's projection-session logs: the list of sessions and other log files, polled every
// 10 s while shown, and one file's text, fetched each time its screen shows and on "Try again".
// A file is read as a stream and only its last 200,000 bytes are kept, so a log of any size
// up to maxBytes shows its tail (never all of it in memory). A long log over a slow link
// arrives: its deadline follows its progress, which shows while it comes.
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "platform/Async.h"
#include "platform/ui/Screen.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::car {

namespace ui = platform::ui;

class WrenholtLogsView : public ui::Screen {
 public:
  ui::View body() override;

  // The detail line of a session entry: car, transport, trigger and size, those present.
  static std::string sessionDetail(const JSONValue& session);

  const std::shared_ptr<ToolsDocument> doc = ToolsDocument::make("wrenholt/logs");
};

class WrenholtLogView : public ui::Screen {
 public:
  static constexpr std::size_t limit = 200000;
  static constexpr std::string_view clippedNotice = "Showing the last 200 KB.";
  // The longest file read: one past it is refused before (or as soon as) its bytes pass this.
  static constexpr std::uint64_t maxBytes = 512ull << 20;
  static constexpr std::string_view tooLargeText = "This log is larger than 512 MB.";
  // What the screen says of a log past maxBytes: no retry reads it.
  static constexpr std::string_view tooLargeSentence = "This log is larger than the 512 MB the app reads.";
  // The opening of a large body's failure when its time ran out while it was arriving.
  static constexpr std::string_view tooSlowOpening = "The link is too slow for this log";
  // The opening of a body's failure when nothing more of it had come for stallTime or longer
  // when its time ran out.
  static constexpr std::string_view stoppedOpening = "The log stopped arriving";
  static constexpr std::chrono::seconds stallTime{5};

  // The end of a body read as a stream.
  struct Tail {
    std::string bytes;  // the last `limit` bytes at most
    bool clipped = false;  // more arrived than were kept
    std::uint64_t received = 0;
  };
  // How much of the body has arrived, and how much is coming when the reply says.
  using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> expected)>;
  // GET of `path` under the tool API as a large body, keeping only the last `keep` bytes of the
  // body as it arrives, `progress` told as they do (the size `listed` when the reply does not
  // say). Fails with a ZavodError as ToolsAPI::data does; a body cut short is a failure, one
  // past maxBytes fails with decoding(tooLargeText), and one whose time ran out after some of
  // it arrived with transport(tooSlowOpening + ": " + how much had arrived), or, when nothing
  // more had come for stallTime, transport(stoppedOpening + ": " + how much, and for how long).
  static platform::Async<Tail> fetchTail(std::string path, std::size_t keep = limit, Progress progress = {},
                                         std::optional<std::uint64_t> listed = std::nullopt);
  // "Received 12.3 MB of 73.4 MB" ("Received 12.3 MB" when the size is not known).
  static std::string progressText(std::uint64_t received, std::optional<std::uint64_t> expected);

  // `size` is the file's as the list gives it.
  explicit WrenholtLogView(std::string name, std::optional<std::uint64_t> size = std::nullopt)
      : name_(std::move(name)), size_(size) {}
  ui::View body() override;

  // Fetches the file; a failure keeps the text held and sets the error.
  platform::Async<void> load();

 private:
  const std::string name_;
  const std::optional<std::uint64_t> size_;
  ui::State<std::optional<std::string>> text_;
  ui::State<bool> final_ = false;  // the failure is one no retry mends
  ui::State<bool> clipped_ = false;
  ui::State<std::optional<std::string>> error_;
  ui::State<std::optional<std::string>> progress_;
};

}  // namespace larkspire::car
