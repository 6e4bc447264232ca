/*
 * Wraps a view in a group that asks the page for an upload, and decodes the single string that
 * comes back through the text binding's setter into a path or an error.
 */
#include "platform/web/FileImporter.h"

namespace platform::web {

ui::View fileImporter(ui::View content, ui::Binding<bool> isPresented,
                      std::vector<std::string> allowedExtensions,
                      std::function<void(PickedFile picked)> onCompletion) {
  ui::View v = ui::Group({std::move(content)});
  v.attr("fileImporter", std::move(allowedExtensions));
  auto& b = v.behavior();
  // Copied rather than moved, since the setter below captures the same binding to close the
  // importer.
  b.flag = isPresented;
  // The web front delivers the uploaded file's path, or the marked reason, as the node's text.
  b.text = ui::Binding<std::string>([] { return std::string(); },
                                    [isPresented, onCompletion](std::string text) {
                                      // Closes before calling out, so a completion that sets the
                                      // binding again to ask for another file is not overridden.
                                      isPresented.set(false);
                                      if (!onCompletion) return;
                                      // A NUL followed by "too large" becomes an empty path with
                                      // the error "too large".
                                      if (!text.empty() && text.front() == kUploadFailureMark)
                                        onCompletion(PickedFile{{}, text.substr(1)});
                                      else
                                        onCompletion(PickedFile{std::move(text), std::nullopt});
                                    });
  return v;
}

ui::View fileImporter(ui::View content, ui::Binding<bool> isPresented,
                      std::vector<std::string> allowedExtensions,
                      std::function<void(std::string path)> onCompletion) {
  return fileImporter(std::move(content), std::move(isPresented), std::move(allowedExtensions),
                      std::function<void(PickedFile)>([onCompletion](PickedFile picked) {
                        // The wrapper itself is never empty, so the caller's completion has to be
                        // tested here.
                        if (!picked.error && onCompletion) onCompletion(std::move(picked.path));
                      }));
}

}  // namespace platform::web
