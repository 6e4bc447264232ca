/*
 * Streams one log file from the device, keeping only its end, and builds the two screens that list
 * the logs and show one. The list screen turns each entry into a link that carries the file's name
 * and, when usable, its size. The log screen's load awaits fetchTail, which reads chunks, reports
 * progress and turns failures into ZavodErrors; load then rewrites the known ones as sentences and
 * puts the outcome in the ui::State fields that body reads. The openings of the too-slow and
 * stopped messages tie the two together: load recognises those failures by their text.
 */
#include "LarkspireCar/Tools/WrenholtLogView.h"

#include "LarkspireCar/Design/DriveFormat.h"
#include "LarkspireCar/Tools/DiagnosticsRead.h"
#include "LarkspireCar/Tools/LogTextView.h"
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "LarkspireCar/Tools/ToolsRoute.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include "LarkspireKit/URL.h"
#include "LarkspireKit/ZavodError.h"
#include "platform/Checked.h"
#include "platform/Task.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/Format.h"

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

namespace larkspire::car {

using diagnostics::number;

namespace {

// How much of an error reply's body is read for its message.
constexpr std::size_t errorBodyLimit = 64 * 1024;

// The size a list entry gives its file, when it is a whole number of bytes.
std::optional<std::uint64_t> listedSize(const JSONValue& entry) {
  const auto size = number(entry["size"]);
  // Written as a negated comparison so that NaN is refused too: NaN >= 0 is false. A size of 1536
  // goes on to the conversion, while -1 and 12.5 give no size.
  if (!size || !(*size >= 0) || *size != std::floor(*size)) return std::nullopt;
  return platform::checkedTruncate<std::uint64_t>(*size);
}

}  // namespace

std::string WrenholtLogView::progressText(std::uint64_t received, std::optional<std::uint64_t> expected) {
  return "Received " + DriveFormat::arrived(received, expected);
}

// The parameters are taken by value because the coroutine runs on after its caller's arguments may
// be gone. Once the reply's status is checked, the body passes through a buffer trimmed as it
// grows, and the handlers below close the stream before an error leaves.
platform::Async<WrenholtLogView::Tail> WrenholtLogView::fetchTail(std::string path, std::size_t keep, Progress progress,
                                                                  std::optional<std::uint64_t> listed) {
  const ZavodClient client = ToolsAPI::requireClient();
  platform::net::HttpRequest request =
      client.request(std::string(ZavodClient::orreryRoot) + path, "GET", ZavodClient::BodySize::large);
  const std::string url = request.url;
  std::unique_ptr<platform::net::HttpStream> stream;
  Tail tail;
  std::optional<std::uint64_t> expected;
  try {
    client.throwIfStale();
    stream = co_await client.session().http->open(std::move(request));
    const int status = stream->status();
    if (status < 100 || status > 999) throw ZavodError::transport("non-HTTP response");
    if (status < 200 || status > 299) {
      if (status == 501) {
        const auto parsed = URL::parse(url);
        throw ZavodError::notImplemented(parsed ? parsed->lastPathComponent() : "?");
      }
      std::string body;
      // The limit is tested between chunks, so the last one can overshoot: 60 KiB held plus a 16
      // KiB chunk makes 76 KiB, which the resize cuts to 64.
      while (body.size() < errorBodyLimit) {
        auto chunk = co_await stream->nextChunk();
        if (!chunk) break;
        body += *chunk;
      }
      if (body.size() > errorBodyLimit) body.resize(errorBodyLimit);
      throw ZavodError::http(status, std::move(body));
    }
    expected = stream->contentLength();
    if (!expected) expected = listed;
    auto tooLarge = [&] {
      stream->close();
      return ZavodError::decoding(std::string(tooLargeText));
    };
    if (expected && *expected > maxBytes) throw tooLarge();
    if (progress) progress(0, expected);
    // Keep at most twice the tail before dropping the front, so each byte is moved about once.
    while (auto chunk = co_await stream->nextChunk()) {
      tail.received += chunk->size();
      // Needed besides the check on the expected size, which may be unknown or smaller than what
      // really arrives.
      if (tail.received > maxBytes) throw tooLarge();
      if (progress) progress(tail.received, expected);
      // A chunk at least as long as the tail replaces everything held: with keep at 200,000, a
      // 250,000-byte chunk leaves its own last 200,000 bytes.
      if (chunk->size() >= keep) {
        tail.bytes.assign(*chunk, chunk->size() - keep, keep);
      } else {
        tail.bytes += *chunk;
        // With keep at 200,000, 390,000 bytes held and a 16,000-byte chunk make 406,000, cut back
        // to 200,000; more than 200,000 further bytes must arrive before the next cut.
        if (tail.bytes.size() > 2 * keep) tail.bytes.erase(0, tail.bytes.size() - keep);
      }
    }
  } catch (const platform::CancellationError&) {
    if (stream) stream->close();
    throw;
  } catch (const ZavodError&) {
    if (stream) stream->close();
    client.throwIfStale();  // the device before failing is no failure of the one in use
    throw;
  } catch (const std::exception& e) {
    if (stream) stream->close();
    client.throwIfStale();
    // The time a large body is given ran out while it was arriving: the link is up, and too
    // slow. Or it had stopped: nothing more had come for a while when the time ran out.
    const auto* transport = dynamic_cast<const platform::net::TransportError*>(&e);
    // A time-out before the first byte says nothing about the link's speed, so it falls through to
    // the plain transport error.
    if (transport && transport->kind() == platform::net::TransportError::Kind::timedOut && tail.received > 0) {
      const std::string arrived = DriveFormat::arrived(tail.received, expected);
      // The cast drops fractions: 4.9 s of silence counts as 4 and reads as a slow link, 5.2 s
      // counts as 5 and reads as stopped.
      const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(transport->quietFor());
      if (quiet >= stallTime) {
        throw ZavodError::transport(std::string(stoppedOpening) + ": " + arrived + " arrived, then nothing for " +
                                    std::to_string(quiet.count()) + " s");
      }
      throw ZavodError::transport(std::string(tooSlowOpening) + ": " + arrived + " arrived in the time it is given");
    }
    throw ZavodError::transport(e.what());
  }
  client.throwIfStale();
  // The loop may end with up to twice keep in the buffer, so the exact cut is made here.
  if (tail.bytes.size() > keep) tail.bytes.erase(0, tail.bytes.size() - keep);
  // Judged by what was received, since the buffer is already cut: exactly 200,000 bytes is not
  // clipped, 200,001 is.
  tail.clipped = tail.received > keep;
  co_return tail;
}

std::string WrenholtLogsView::sessionDetail(const JSONValue& session) {
  std::vector<std::string> items;
  if (auto car = tText(session["car"])) items.push_back(*car);
  if (auto transport = tText(session["transport"])) items.push_back(ToolsFormat::transport(*transport));
  if (auto trigger = tText(session["trigger"])) items.push_back(ToolsFormat::humanize(trigger));
  items.push_back(ToolsFormat::bytes(number(session["size"])));
  std::string line;
  for (const auto& item : items) line += (line.empty() ? "" : " \u00b7 ") + item;
  return line;
}

ui::View WrenholtLogsView::body() {
  auto content = [&](const JSONValue& reply) {
    std::vector<ui::View> sections;
    std::vector<ui::View> rows;
    const auto& sessions = diagnostics::array(reply["sessions"]);
    if (sessions.empty())
      rows.push_back(ui::Text("No projection sessions yet.").foregroundStyle(ui::Paint::secondary));
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      const JSONValue& s = sessions[i];
      auto started = ToolsFormat::dateIso(tText(s["started"]));
      // Entries whose start is missing or does not parse are stamped with modifiedAt instead.
      if (!started) started = ToolsFormat::dateSeconds(number(s["modifiedAt"]));
      std::vector<ui::View> title{ui::Text(ToolsFormat::stamp(started)).font(ui::Font::callout.weighted(ui::Weight::medium)),
                                  ui::Spacer()};
      if (auto outcome = tText(s["outcome"]))
        title.push_back(ToolsPill{ToolsFormat::humanize(outcome),
                                  *outcome == "projected" ? ToolsColor::engaged() : ToolsColor::warning(), std::nullopt});
      rows.push_back(ui::NavigationLink(ToolsRoute::wrenholtLog(tText(s["name"]).value_or(""), listedSize(s)),
                                        ui::VStack(ui::Align::leading, 3,
                                                   {ui::HStack(std::move(title)),
                                                    ui::Text(sessionDetail(s)).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary)}))
                         .id("session-" + std::to_string(i)));
    }
    sections.push_back(ui::Section("Sessions", std::move(rows)));
    const auto& others = diagnostics::array(reply["others"]);
    if (!others.empty()) {
      std::vector<ui::View> logs;
      for (std::size_t i = 0; i < others.size(); ++i) {
        const auto name = tText(others[i]["name"]);
        logs.push_back(ui::NavigationLink(ToolsRoute::wrenholtLog(name.value_or(""), listedSize(others[i])),
                                          ui::LabeledContent(name.value_or("log"), ToolsFormat::bytes(number(others[i]["size"]))))
                           .id("other-" + std::to_string(i)));
      }
      sections.push_back(ui::Section("Other logs", std::move(logs)));
    }
    return sections;
  };
  return diagnostics::documentList(toolsDocumentSections(doc, content), "Wrenholt Logs", doc, 10);
}

// The text and the failure are held in locals until the cancellation check has passed, and only
// then written to the screen's state.
platform::Async<void> WrenholtLogView::load() {
  std::optional<Tail> tail;
  std::optional<std::string> failure;
  try {
    // The screen shows what has arrived as its figure changes (a tenth of a megabyte at a time
    // for a long log), however little it is.
    auto progress = [this](std::uint64_t received, std::optional<std::uint64_t> expected) {
      std::optional<std::string> text(progressText(received, expected));
      // Each chunk calls this, but the state is written only when the text differs, which spares
      // needless updates.
      if (*progress_ != text) progress_ = std::move(text);
    };
    tail = co_await fetchTail("wrenholt/logs/file/" + ToolsAPI::encode(name_), limit, progress, size_);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const ZavodError& e) {
    // The log's own failures read as what they are, and one too large for the app offers no retry.
    if (e == ZavodError::decoding(std::string(tooLargeText))) {
      // Recognised by comparing with an error built from the same tooLargeText that fetchTail
      // throws; final_ then makes body leave out the reload action.
      failure = std::string(tooLargeSentence);
      final_ = true;
    } else if (e.kind() == ZavodError::Case::transport &&
               (e.text().starts_with(tooSlowOpening) || e.text().starts_with(stoppedOpening))) {
      failure = e.text() + ".";
    } else {
      failure = ToolsAPI::describe(e);
    }
  } catch (const std::exception& e) {
    failure = ToolsAPI::describe(e);
  }
  co_await platform::checkCancellation();  // a screen that left is never written
  progress_ = std::optional<std::string>();
  if (!tail) {
    // text_ and clipped_ are left alone together, so the footer still fits the text on show.
    error_ = std::move(failure);
    co_return;
  }
  clipped_ = tail->clipped;
  // The cut counts bytes and can fall inside a multi-byte character, so the bytes go through
  // validUtf8 before they are shown as text.
  text_ = std::optional<std::string>(platform::ui::format::validUtf8(tail->bytes));
  error_ = std::optional<std::string>();
}

ui::View WrenholtLogView::body() {
  std::optional<std::string> footer;
  if (*clipped_) footer = std::string(clippedNotice);
  ui::TaskAction reload;
  if (!*final_) reload = taskAction([this]() -> platform::Async<void> { co_await load(); });
  return ui::View(LogTextView{*text_, *error_, std::move(footer), std::move(reload), *progress_})
      .navigationTitle(name_)
      .navigationBarTitleDisplayMode("inline")
      .task([this]() -> platform::Async<void> { co_await load(); });
}

}  // namespace larkspire::car
