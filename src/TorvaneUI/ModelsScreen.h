#pragma once
// The model server's Models tab: the catalogue and the models on this machine in sections
// ("Available", "Added", "Uploaded") with the storage they take, each row's actions (get, use,
// stop a download, stop using, delete after asking), and adding a model file: the picked file
// is staged in the staging folder as "import-XXXXXXXX-<name>", imported by the server and
// removed when its import ends. Store failures are logged and shown as "Couldn't Complete".
#include "TorvaneKit/ModelStore.h"
#include "platform/ui/Screen.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::web {
struct PickedFile;
}

namespace torvane::ui {

class ModelsScreen : public platform::ui::Screen {
 public:
  // How often the free space is read again while a failure for want of room shows.
  static constexpr platform::Duration roomReadInterval = std::chrono::seconds(2);

  // What the screen reads and acts through, from the app's model-server host.
  struct Source {
    ModelStore* models = nullptr;
    std::function<void(const std::string&)> warn;  // a warning line to the app's log
    // Where import copies are made, a private folder (ensurePrivateFolder) of the app's own; an
    // upload the web front received there ("larkspire-import-…/<name>") moves in, never copied,
    // and its folder goes whether the file was staged or refused.
    std::filesystem::path staging;
    std::string deviceName = "iPhone";
  };

  // The one question the screen asks before a destructive or interrupting action.
  struct Confirmation {
    enum class Kind { remove, switchModel };
    Kind kind = Kind::remove;
    ModelRow row;

    // "delete-" or "use-", then the row's id.
    std::string id() const;
    bool operator==(const Confirmation&) const = default;
  };

  // The file types the importer offers.
  static const std::vector<std::string>& onnxTypes();
  // "import-", eight upper-case hexadecimal digits of a fresh UUID, "-" and the file's name.
  static std::string stagedName(const std::string& fileName);
  // Whether a file name is one stagedName gives.
  static bool isStagedName(const std::string& fileName);
  // The name shown for a model (its row's title, the delete question's, the status screens'):
  // "Uploaded Model" for a file no record names; an import is named after its staged copy,
  // whose prefix goes.
  static std::string shownName(const ModelRow& row);
  // Removes the staged files a crashed run left in `staging`; returns how many.
  static std::size_t sweepStaged(const std::filesystem::path& staging);

  explicit ModelsScreen(Source source);
  ~ModelsScreen() override;

  // "Delete NAME?" or "Use NAME?"; empty without a question.
  std::string confirmationTitle() const;
  static std::string confirmationMessage(const Confirmation& c);
  const std::optional<Confirmation>& confirmation() const { return confirmation_; }
  void ask(Confirmation c) { confirmation_ = std::move(c); }
  // The confirming button: forget the row's files, or use it with the interruption confirmed.
  void confirm(const Confirmation& c);

  // Uses the row at once, or asks first when that would interrupt the connected zavod.
  void startUse(const ModelRow& row);
  // The row's context menu items.
  std::vector<platform::ui::View> menu(const ModelRow& row);

  // The importer's completion, and the staging of a picked file.
  void picked(const platform::web::PickedFile& file);
  void stageImport(const std::filesystem::path& file);
  // Removes the staged copies whose import ended; a failed one shows why in "Couldn't Add File".
  void importsChanged(const std::vector<ImportEvent>& imports);
  const std::set<std::string>& stagedImports() const { return state_->staged; }
  const std::optional<std::string>& importError() const { return state_->error; }

  platform::ui::View body() override;

 private:
  // What outlives the screen while a copy runs on its own thread.
  struct ImportState {
    ModelStore* models = nullptr;
    std::set<std::string> staged;
    std::optional<std::string> error;
    // Records a finished copy and asks the server to import it under the picked file's name
    // (`name`, the staged copy's without its prefix).
    void add(const std::filesystem::path& copy, const std::string& name);
  };

  platform::ui::View content();
  platform::ui::View catalogPlaceholder();
  std::vector<platform::ui::View> rows(const std::vector<ModelRow>& rows);
  void warn(const std::string& text) const;

  Source source_;
  bool importing_ = false;
  std::optional<Confirmation> confirmation_;
  std::shared_ptr<ImportState> state_;
};

}  // namespace torvane::ui
