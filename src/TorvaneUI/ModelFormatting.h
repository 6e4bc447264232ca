#pragma once
// The texts of one row of the model list (the use action's help, the detail line, the engines
// it is prepared for), the disk summary of the model cache, backend names, the caption of a
// running download, and the small tinted tag beside a model's name.
#include "TorvaneKit/ModelRow.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <string>

namespace torvane::ui {

struct ModelFormatting {
  // What the row's use action does on `device` ("this iPhone").
  static std::string useHelp(const ModelRow& row, const std::string& device);
  // Build date · size · "Prepared for …" or "Downloaded", or an orphan's checksum prefix.
  static std::string detailLine(const ModelRow& row);
  // The backends of the row's artifacts, each once, in order ("ONNX Runtime, TensorRT").
  static std::string preparedForText(const ModelRow& row);
  static std::string diskSummary(std::int64_t models, std::int64_t engines, std::int64_t free);
  static std::string backendName(const std::string& backend);
  // "Downloading 43%", then ", " and the rate when it is positive.
  static std::string downloadCaption(double frac, double rateBps);
};

struct ModelTag {
  ModelTag(std::string text, platform::ui::Color tone) : text(std::move(text)), tone(std::move(tone)) {}
  std::string text;
  platform::ui::Color tone;

  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
