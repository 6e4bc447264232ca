/*
 * Turns a ModelRow into the short texts around the model list, leaving sizes, rates and build
 * times to ByteCount and BuildTime and the percentage to ModelStatusLabel. The functions keep no
 * state; detailLine builds on preparedForText, which takes its names from backendName. A part that
 * is unknown is dropped before joining, so no separator stands beside a gap.
 */
#include "TorvaneUI/ModelFormatting.h"

#include "TorvaneUI/ByteCount.h"
#include "TorvaneUI/ModelStatusLabel.h"

#include <algorithm>
#include <vector>

namespace torvane::ui {

using namespace platform::ui;

std::string ModelFormatting::useHelp(const ModelRow& row, const std::string& device) {
  using Kind = ModelStatus::Kind;
  // The default also answers for rows that are unresolved, downloading, preparing or loaded, so
  // the hint is never empty.
  switch (row.status.kind) {
    case Kind::failed: return "Tries again";
    case Kind::notDownloaded:
      return "Downloads" + (row.bytes ? " " + ByteCount::string(*row.bytes) : std::string()) + ", prepares it for " +
             device + " and starts using it";
    case Kind::prepared: return "Starts using it. It is prepared already, so this takes seconds.";
    default: return "Prepares it for " + device + " and starts using it";
  }
}

std::string ModelFormatting::detailLine(const ModelRow& row) {
  std::vector<std::string> parts;
  if (std::string built = BuildTime::text(row.buildTime); !built.empty()) parts.push_back(std::move(built));
  if (row.bytes) parts.push_back(ByteCount::string(*row.bytes));
  // Engine names win over the plain word: a downloaded model with a trt artifact says "Prepared
  // for TensorRT", not "Downloaded".
  if (std::string engines = preparedForText(row); !engines.empty())
    parts.push_back("Prepared for " + engines);
  else if (row.status.kind == ModelStatus::Kind::downloaded)
    parts.push_back("Downloaded");
  // The checksum is the last resort, for an orphan with nothing else to show; substr returns the
  // whole text when it is under 16 characters.
  if (parts.empty() && row.isOrphan && row.sha256) parts.push_back(row.sha256->substr(0, 16));
  std::string line;
  for (const auto& p : parts) line += (line.empty() ? "" : " \u00B7 ") + p;
  return line;
}

std::string ModelFormatting::preparedForText(const ModelRow& row) {
  std::vector<std::string> names;
  for (const auto& artifact : row.preparedFor) {
    // Duplicates are judged by the shown name, so artifacts for ort, trt and ort give "ONNX
    // Runtime, TensorRT", in the order first met.
    std::string name = backendName(artifact.backend);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

std::string ModelFormatting::diskSummary(std::int64_t models, std::int64_t engines, std::int64_t free) {
  return "Downloads " + ByteCount::string(models) + " \u00B7 Prepared engines " + ByteCount::string(engines) + " \u00B7 " +
         ByteCount::string(free) + " available";
}

std::string ModelFormatting::backendName(const std::string& backend) {
  // The ort backend runs on ONNX Runtime here, not CoreML.
  if (backend == "ort") return "ONNX Runtime";
  if (backend == "trt") return "TensorRT";
  return backend;
}

std::string ModelFormatting::downloadCaption(double frac, double rateBps) {
  std::string text = ModelStatusLabel::downloadingText(frac);
  if (rateBps > 0) text += ", " + ByteCount::rate(rateBps);
  return text;
}

ModelTag::operator View() const {
  return Text(text)
      .font(Font::caption)
      .weight(Weight::medium)
      .padding(Edge::horizontal, 6)
      .padding(Edge::vertical, 1)
      .foregroundStyle(SelectableTint(tone).color)
      .background(SelectableTint(tone.withOpacity(0.14), Color::white.withOpacity(0.2)).color, Capsule());
}

}  // namespace torvane::ui
