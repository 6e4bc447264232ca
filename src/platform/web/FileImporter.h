#pragma once
// A file importer on the web front: while `isPresented`, the page offers a file upload; the
// uploaded file lands in a fresh temporary folder and its path goes to `onCompletion` (on the
// main loop), and the importer closes. Cancelling closes it without a call.
//
//   web::fileImporter(ui::Button("Import model", [this] { importing_ = true; }),
//                     ui::bind(importing_), {"onnx"}, [this](std::string path) { ... })
#include "platform/ui/View.h"

#include <functional>
#include <string>
#include <vector>

namespace platform::web {

ui::View fileImporter(ui::View content, ui::Binding<bool> isPresented,
                      std::vector<std::string> allowedExtensions,
                      std::function<void(std::string path)> onCompletion);

}  // namespace platform::web
