#pragma once
// The small views the tool screens are built from, so states, notices and figures look the
// same in every tool: a capsule status word, the placeholder of a screen without data, a
// one-line notice and a figure. They show what they are given and keep no state.
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace larkspire {
class JSONValue;
}

namespace larkspire::car {

class ToolsDocument;

// A short status word in a capsule of its colour at 15 %, with a symbol before it when given.
struct ToolsPill {
  std::string text;
  ui::Color color = ui::Color::secondary;
  std::optional<std::string> systemImage;

  operator ui::View() const;  // NOLINT: a pill is a view
};

// In place of a screen's content while it has no data: "Can't load" with the error and, when
// given, a "Try again" button that performs `retry` (which starts its task) at every tap;
// without an error the "Loading…" spinner. `loading` is kept but only the error decides.
struct ToolsLoadState {
  bool loading = true;
  std::optional<std::string> error;
  ui::TaskAction retry;
  std::optional<std::string> progress = std::nullopt;  // what has arrived so far, under the spinner

  operator ui::View() const;  // NOLINT: a load state is a view
};

// A one-line notice: the symbol and the text in the callout style, in `color`, full width.
struct ToolsBanner {
  std::string text;
  ui::Color color = ToolsColor::warning();
  std::string systemImage = "exclamationmark.triangle.fill";

  operator ui::View() const;  // NOLINT: a banner is a view
};

// A figure: a small title above a large rounded value (one line, shrinking to 60 % before it is
// cut) with an optional unit.
struct ToolsStat {
  std::string title;
  std::string value;
  std::optional<std::string> unit;
  ui::Color tint = ui::Color::primary;

  operator ui::View() const;  // NOLINT: a stat is a view
};

// Above a document's sections while its last read failed: that the figures are from an earlier
// read, and why the last one failed. None while the document is current.
std::optional<ui::View> toolsStaleBanner(const ToolsDocument& doc);

// The placeholder while a document has not arrived: "Loading…", or its error with a retry that
// loads it again.
ui::View toolsLoadState(const std::shared_ptr<ToolsDocument>& doc);

// The sections of a screen over one document: its load state alone until it arrives; then the
// stale banner while its last read failed, above the sections `content` draws from the reply.
std::vector<ui::View> toolsDocumentSections(const std::shared_ptr<ToolsDocument>& doc,
                                            const std::function<std::vector<ui::View>(const JSONValue&)>& content);

}  // namespace larkspire::car
