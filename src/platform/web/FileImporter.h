#pragma once
// A file importer on the web front: while `isPresented`, the page offers a file upload; the
// uploaded file lands in a fresh temporary folder and its path goes to `onCompletion` (on the
// main loop), and the importer closes. Cancelling closes it without a call.
//
//   web::fileImporter(ui::Button("Import model", [this] { importing_ = true; }),
//                     ui::bind(importing_), {"onnx"}, [this](std::string path) { ... })
//
// The second form also hears an upload that was not taken (too large, not written): its
// completion gets either the path or the reason.
#include "platform/ui/View.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::web {

// The outcome of one pick: the uploaded file's path, or why there is none.
struct PickedFile {
  std::string path;
  std::optional<std::string> error;
};

// Leads the text the web front hands an importer for a failed upload (a path never starts
// with it).
inline constexpr char kUploadFailureMark = '\0';

ui::View fileImporter(ui::View content, ui::Binding<bool> isPresented,
                      std::vector<std::string> allowedExtensions,
                      std::function<void(std::string path)> onCompletion);

ui::View fileImporter(ui::View content, ui::Binding<bool> isPresented,
                      std::vector<std::string> allowedExtensions,
                      std::function<void(PickedFile picked)> onCompletion);

}  // namespace platform::web
