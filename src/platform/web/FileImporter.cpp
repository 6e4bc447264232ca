#include "platform/web/FileImporter.h"

namespace platform::web {

ui::View fileImporter(ui::View content, ui::Binding<bool> isPresented,
                      std::vector<std::string> allowedExtensions,
                      std::function<void(std::string path)> onCompletion) {
  ui::View v = ui::Group({std::move(content)});
  v.attr("fileImporter", std::move(allowedExtensions));
  auto& b = v.behavior();
  b.flag = isPresented;
  // The web front delivers the uploaded file's path as the node's text.
  b.text = ui::Binding<std::string>([] { return std::string(); },
                                    [isPresented, onCompletion](std::string path) {
                                      isPresented.set(false);
                                      if (onCompletion) onCompletion(std::move(path));
                                    });
  return v;
}

}  // namespace platform::web
