/*
 * Runs the Models list: it groups the store's rows into sections, asks before deleting a model or
 * making a disruptive switch, and brings picked model files into the store. Row actions go
 * straight to the ModelStore or set confirmation_, which the alert in body() shows and confirm()
 * carries out. A picked file is first placed under a staged name in the staging folder, then
 * requested through ImportState::add, and its staged copy is deleted once importsChanged sees the
 * import end. ImportState is shared because a copying thread or a view's closure can outlast the
 * screen.
 */
#include "TorvaneUI/ModelsScreen.h"

#include "TorvaneKit/DownloadFailure.h"

#include "TorvaneUI/ByteCount.h"
#include "TorvaneUI/Cards.h"
#include "TorvaneUI/ModelRowView.h"
#include "platform/Files.h"
#include "platform/MainLoop.h"
#include "platform/web/FileImporter.h"

#include <fmt/format.h>

#include <random>
#include <system_error>
#include <thread>

namespace torvane::ui {

using namespace platform::ui;
namespace fs = std::filesystem;

namespace {

// Starts both reads and finishes without awaiting either, so the end of the pull gesture does not
// mean that new data has arrived.
platform::Async<void> refreshNow(ModelStore* models) {
  if (models) {
    models->refreshCatalog();
    models->refreshInventory();
  }
  co_return;
}

bool isDownloading(const ModelRow& row) { return row.status.kind == ModelStatus::Kind::downloading; }

// A file the web front received into a folder of its own in the staging folder: moved, never
// copied, and its folder goes once it is staged or refused.
bool isUpload(const fs::path& file, const fs::path& staging) {
  // Both levels are checked, as in staging/larkspire-import-7/net.onnx, because a true result lets
  // removeUpload delete the whole parent folder. A false match would delete a folder of the
  // person's own.
  std::string folder = file.parent_path().filename().string();
  return folder.starts_with("larkspire-import-") && file.parent_path().parent_path() == staging;
}

// Removes the file's parent folder with everything in it, so call it only for a path that isUpload
// accepted. A failure is ignored, as the import's own outcome is what gets reported.
void removeUpload(const fs::path& file) {
  std::error_code ignored;
  fs::remove_all(file.parent_path(), ignored);
}

std::string errorText(const std::string& name, const std::error_code& ec) {
  return fmt::format("Couldn't copy {}: {}.", name, ec.message());
}

}  // namespace

// The prefix keeps a delete and a switch of the same row apart, so the two questions have
// different identities.
std::string ModelsScreen::Confirmation::id() const {
  return (kind == Kind::remove ? "delete-" : "use-") + row.id;
}

const std::vector<std::string>& ModelsScreen::onnxTypes() {
  static const std::vector<std::string> types{"onnx"};
  return types;
}

// The prefix is 16 characters long: "import-" is 7, the zero-padded upper-case hex number 8 and
// the last dash 1, as in "import-0A1B2C3D-net.onnx". shownName and isStagedName rely on this
// layout, so the three must change together.
std::string ModelsScreen::stagedName(const std::string& fileName) {
  static thread_local std::mt19937 random(std::random_device{}());
  return fmt::format("import-{:08X}-{}", static_cast<std::uint32_t>(random()), fileName);
}

std::string ModelsScreen::shownName(const ModelRow& row) {
  if (row.isOrphan) return "Uploaded Model";
  std::string name = row.displayName();
  // 16 is the length of the prefix from stagedName, so "import-0A1B2C3D-net" is shown as "net".
  return isStagedName(name) ? name.substr(16) : name;
}

// Indexes 7 to 14 must be digits or upper-case hex letters and index 15 a dash. Lower-case hex is
// refused because stagedName never writes it, which narrows the chance of taking a person's own
// file for a staged one. The size test comes first, since the later indexing depends on it.
bool ModelsScreen::isStagedName(const std::string& name) {
  if (name.size() < 16 || !name.starts_with("import-") || name[15] != '-') return false;
  for (std::size_t i = 7; i < 15; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::islower(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Deletes leftover staged copies and returns how many went. It touches nothing unless the folder
// is private, and passes over subfolders and files with other names. It does not consult
// ImportState, so running it during an import would delete the copy that import still needs.
std::size_t ModelsScreen::sweepStaged(const fs::path& staging) {
  std::size_t removed = 0;
  if (!platform::isPrivateFolder(staging)) return removed;
  std::error_code ec;
  // The error_code forms keep a failing folder read from throwing; the sweep then ends with the
  // count so far.
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type;
    if (!it->is_regular_file(type) || !isStagedName(it->path().filename().string())) continue;
    std::error_code gone;
    if (fs::remove(it->path(), gone)) ++removed;
  }
  return removed;
}

ModelsScreen::ModelsScreen(Source source) : source_(std::move(source)), state_(std::make_shared<ImportState>()) {
  state_->models = source_.models;
}

// Closures that hold the shared state may still run after this, so the store pointer is cleared
// and they find null instead of using a store the screen no longer answers for.
ModelsScreen::~ModelsScreen() { state_->models = nullptr; }

void ModelsScreen::warn(const std::string& text) const {
  if (source_.warn) source_.warn(text);
}

std::string ModelsScreen::confirmationTitle() const {
  if (!confirmation_) return {};
  return (confirmation_->kind == Confirmation::Kind::remove ? "Delete " : "Use ") + shownName(confirmation_->row) + "?";
}

std::string ModelsScreen::confirmationMessage(const Confirmation& c) {
  // The engine takes this model while it is prepared, then serves the zavod's own again; the
  // zavod is offered this one when it greets next.
  if (c.kind == Confirmation::Kind::switchModel)
    return "The zavod uses its small model while this one is prepared, then its own model again. It switches to this "
           "one when it connects again.";
  // What brings the model back: the store for a catalogue model; for a file the person added,
  // nothing but adding it again; for one the zavod uploaded, the zavod.
  if (c.row.isLocal) return "Torvane keeps no other copy of a file you added. To use it again, add the file again.";
  if (c.row.isOrphan) return "The zavod uploads it again when it asks for it.";
  return "You can download it again later.";
}

// Acts on the confirmation handed over by the alert, not on confirmation_, which the alert's
// binding may already have reset.
void ModelsScreen::confirm(const Confirmation& c) {
  if (!source_.models) return;
  if (c.kind == Confirmation::Kind::remove)
    source_.models->forget(c.row, true, true);
  else
    source_.models->use(c.row, true);
}

// Uses the model at once, or only records the question; in the second case nothing reaches the
// store until the alert's button calls confirm().
void ModelsScreen::startUse(const ModelRow& row) {
  if (!source_.models) return;
  if (source_.models->useNeedsConfirmation(row))
    confirmation_ = Confirmation{Confirmation::Kind::switchModel, row};
  else
    source_.models->use(row);
}

// Each action captures its own copy of the row, so it still names the right model if the store's
// rows change while the menu is open.
std::vector<View> ModelsScreen::menu(const ModelRow& row) {
  std::vector<View> items;
  if (ModelStore::canUse(row)) items.push_back(Button(Label("Use Model", "play.circle"), [this, row] { startUse(row); }));
  if (isDownloading(row))
    items.push_back(Button(Label("Stop Download", "stop.circle"), [this, row] {
      if (source_.models) source_.models->cancelDownload(row);
    }));
  if (row.status.kind == ModelStatus::Kind::loaded)
    items.push_back(Button(Label("Stop Using", "stop.circle"), [this] {
      if (source_.models) source_.models->unload();
    }));
  // Delete is offered only when the inventory shows files for the row, so a catalogue model that
  // was never downloaded has no such item.
  if (source_.models && row.hasFiles(source_.models->inventory())) {
    items.push_back(Divider());
    items.push_back(Button(Label("Delete", "trash"), Role::destructive,
                           [this, row] { confirmation_ = Confirmation{Confirmation::Kind::remove, row}; }));
  }
  return items;
}

void ModelsScreen::picked(const platform::web::PickedFile& file) {
  if (file.error) {
    state_->error = *file.error;
    return;
  }
  stageImport(file.path);
}

void ModelsScreen::ImportState::add(const fs::path& copy, const std::string& name) {
  staged.insert(copy.string());  // before the request, so its first event finds it
  // The model is named after the file the person picked, without its extension, and not after the
  // staged copy: "net.onnx" becomes "net".
  if (models) models->importModel(copy.string(), fs::path(name).stem().string());
}

// Puts the file into the staging folder under a fresh name, then has ImportState request the
// import. An upload is renamed into place; other files, and uploads on another file system, are
// copied by a thread. Each early refusal sets the error for the alert and removes an upload's
// folder, while a file that is not an upload is left where it was.
void ModelsScreen::stageImport(const fs::path& file) {
  std::string name = file.filename().string();
  const bool upload = isUpload(file, source_.staging);
  std::error_code ec;
  try {
    // Another user's folder, or one others can write, could read or swap the model.
    platform::ensurePrivateFolder(source_.staging);
  } catch (const platform::PrivateFolderError& e) {
    warn(std::string("the import staging folder cannot be used: ") + e.what());
    state_->error = fmt::format("Couldn't add {}. {}", name, e.what());
    if (upload) removeUpload(file);
    return;
  } catch (const std::exception& e) {
    warn(std::string("the import staging folder cannot be made: ") + e.what());
    state_->error = fmt::format("Couldn't add {}: the folder {} could not be made.", name, platform::shownPath(source_.staging));
    if (upload) removeUpload(file);
    return;
  }
  fs::path copy = source_.staging / stagedName(name);
  // A rename may silently replace an existing file, so a name already taken is refused here,
  // before either way of staging.
  if (fs::exists(copy, ec)) {
    state_->error = errorText(name, std::make_error_code(std::errc::file_exists));
    if (upload) removeUpload(file);
    return;
  }
  if (upload) {
    // The upload is ours: it moves into its staged name, and its folder goes.
    fs::rename(file, copy, ec);
    if (!ec) {
      removeUpload(file);
      state_->add(copy, name);
      return;
    }
    // A rename cannot cross file systems; that one error falls through to the copy below, and any
    // other ends the import.
    if (ec != std::errc::cross_device_link) {
      state_->error = errorText(name, ec);
      removeUpload(file);
      return;
    }
  }
  // A copy may take long: it runs on a thread of its own and reports back on the main loop.
  std::weak_ptr<ImportState> weak = state_;
  // The main loop's handle is taken here, on the calling thread, because current() on the new
  // thread would not mean this loop. The thread works on copies of the paths and leaves the shared
  // state to the posted callback. It holds the state weakly, so a long copy does not keep it
  // alive.
  std::thread([file, copy, name, weak, loop = platform::MainLoop::current().remote(), moved = upload] {
    std::error_code ec;
    fs::copy_file(file, copy, fs::copy_options::none, ec);
    // With no overwrite option, copy_file reports an error if the target exists.
    if (ec) {
      std::error_code ignored;
      // A copy that broke off, on a full disk for example, can leave a partial file behind.
      fs::remove(copy, ignored);
    }
    // The upload's folder goes whether or not the copy worked, as nothing reads it afterwards.
    if (moved) removeUpload(file);
    loop->post([weak, copy, name, ec] {
      auto state = weak.lock();
      if (!state) return;
      if (ec)
        state->error = errorText(name, ec);
      else
        state->add(copy, name);
      if (state->models) state->models->changed();  // draws the outcome
    });
  }).detach();
}

// Acts on finished imports whose path is in the staged set, so imports begun elsewhere and those
// still running are passed over. Erasing the path makes a second delivery of the same event
// harmless: the list may come again with old entries in it, and they no longer match. The path has
// to equal the string that ImportState::add stored.
void ModelsScreen::importsChanged(const std::vector<ImportEvent>& imports) {
  for (const auto& event : imports) {
    if (event.state != "done" && event.state != "failed") continue;
    auto staged = state_->staged.find(event.path);
    if (staged == state_->staged.end()) continue;
    std::error_code ignored;
    fs::remove(event.path, ignored);
    state_->staged.erase(staged);
    // The server says why it did not add the file.
    if (event.state == "failed") state_->error = event.detail.empty() ? "The model server couldn't add the file." : event.detail;
  }
}

// Needs a non-null store, which body() has checked. It stands in for the catalogue's rows: a retry
// button when the catalogue carries an error, otherwise a spinner.
View ModelsScreen::catalogPlaceholder() {
  const auto& catalog = source_.models->catalog();
  if (catalog && catalog->error && !catalog->error->empty()) {
    return HStack({Label("Couldn't Load", "exclamationmark.triangle.fill").foregroundStyle(Paint::secondary), Spacer(),
                   Button("Try Again", [this] { source_.models->refreshCatalog(); })
                       .buttonStyle("bordered")
                       .buttonBorderShape("capsule")});
  }
  return HStack(Align::center, 10, {ProgressView(), Text("Loading…").foregroundStyle(Paint::secondary)});
}

// Builds a view for each row, keyed by the row's id. The swipe action and the context menu offer
// Delete under the same condition and lead to the same confirmation.
std::vector<View> ModelsScreen::rows(const std::vector<ModelRow>& list) {
  std::vector<View> out;
  for (const ModelRow& row : list) {
    std::vector<View> swipe;
    if (row.hasFiles(source_.models->inventory()))
      swipe.push_back(Button(Label("Delete", "trash"), Role::destructive,
                             [this, row] { confirmation_ = Confirmation{Confirmation::Kind::remove, row}; }));
    ModelStore* models = source_.models;
    out.push_back(View(ModelRowView{row, [this, row] { startUse(row); }, [models, row] { models->cancelDownload(row); },
                                    [models] { models->unload(); }, source_.deviceName})
                      .id(row.id)
                      .swipeActions(std::move(swipe), "trailing", false)
                      .contextMenu(menu(row)));
  }
  return out;
}

View ModelsScreen::content() {
  ModelStore& models = *source_.models;
  // The full-screen spinner is for the very start only; once there is a catalogue or a single row,
  // the list is shown and the placeholder covers the missing part.
  if (!models.catalog() && models.rows().empty()) {
    return ProgressView()
        .controlSize("large")
        .frame(Frame{.maxWidth = infinity, .maxHeight = infinity})
        .background(groupedBackground())
        .ignoresSafeArea();
  }
  std::vector<ModelRow> available, added, uploaded;
  for (const ModelRow& row : models.rows()) {
    // The orphan test comes first, so a row that is both an orphan and local is listed once, under
    // "Uploaded".
    if (row.isOrphan)
      uploaded.push_back(row);
    else if (row.isLocal)
      added.push_back(row);
    else
      available.push_back(row);
  }
  std::vector<View> availableRows;
  if (available.empty()) availableRows.push_back(catalogPlaceholder());
  for (auto& v : rows(available)) availableRows.push_back(std::move(v));
  const auto& catalog = models.catalog();
  // The footer speaks of a failed refresh even when older rows are still listed above it.
  View footer = catalog && catalog->error && !catalog->error->empty()
                    ? Label("Couldn't refresh. Pull down to try again.", "exclamationmark.triangle.fill")
                    : View();
  std::vector<View> sections{Section(Text("Available"), std::move(availableRows), std::move(footer))};
  if (!added.empty()) sections.push_back(Section("Added", rows(added)));
  if (!uploaded.empty()) sections.push_back(Section("Uploaded", rows(uploaded)));
  // Without an inventory there are no figures to show, so the section is left out instead of
  // showing zeros.
  if (const auto& inventory = models.inventory()) {
    const auto& disk = inventory->disk;
    // The free space rounded down, as a failure for want of room says it: the screen shows one
    // figure of it.
    sections.push_back(Section(View(), {},
                               Text(ByteCount::string(disk.modelsBytes) + " Downloaded · " +
                                    ByteCount::string(disk.enginesBytes) + " Prepared · " +
                                    downloadFailure::amount(disk.freeBytes, false) + " Free")));
  }
  ModelStore* store = &models;
  // While a download's failure for want of room shows, the free space is read again every few
  // seconds: room made elsewhere takes the failure and its stale figures off the row.
  const bool wantsRoom = std::any_of(models.rows().begin(), models.rows().end(), [](const ModelRow& row) {
    return row.status.kind == ModelStatus::Kind::failed && downloadFailure::forWantOfRoom(row.status.reason);
  });
  return List(std::move(sections))
      .listStyle("insetGrouped")
      .readableWidth()
      .refreshable([store] { return refreshNow(store); })
      // The disk's figures are read afresh each time they show: the free space changes behind the app's back.
      .onAppear([store] {
        if (store) store->refreshInventory();
      })
      .task(wantsRoom, [store, wantsRoom]() -> platform::Async<void> {
        // The condition is a copy fixed when the task was made, so a loop that has started never
        // ends by it; stopping is up to the host, which is given the same flag beside the task.
        while (wantsRoom) {
          // The wait comes before the read, so the first fresh figure arrives one interval after
          // the task starts.
          co_await platform::sleep(roomReadInterval);
          store->refreshInventory();
        }
      });
}

// Wraps the list in the file picker, the import watcher and three alerts: the question, a file
// that could not be added, and a failed store action. Without a store it returns plain text, and
// content() relies on that check.
View ModelsScreen::body() {
  if (!source_.models) return Text("Models");
  ModelStore* models = source_.models;
  View root = content().navigationTitle("Models").toolbar(
      {ToolbarItem("topBarTrailing", Button(Label("Add Model File", "plus").lineLimit(1).fixedSize(), [this] { importing_ = true; }))});
  View stack = platform::web::fileImporter(NavigationStack(std::move(root)), bind(importing_), onnxTypes(),
                                           std::function<void(platform::web::PickedFile)>(
                                               [this](platform::web::PickedFile file) { picked(file); }));
  // The file alert's closures hold the shared state itself, so they remain valid without the
  // screen; the closures that capture this do not.
  auto state = state_;
  return stack
      .onChange<std::vector<ImportEvent>>(
          models->imports(), [this](const std::vector<ImportEvent>&, const std::vector<ImportEvent>& now) { importsChanged(now); })
      .alert<Confirmation>(
          confirmationTitle(),
          Binding<std::optional<Confirmation>>([this] { return confirmation_; },
                                               [this](std::optional<Confirmation> c) { confirmation_ = std::move(c); }),
          [this](const Confirmation& c) {
            bool remove = c.kind == Confirmation::Kind::remove;
            return std::vector<View>{
                Button(remove ? "Delete" : "Use Model", remove ? Role::destructive : Role::none, [this, c] { confirm(c); }),
                Button("Cancel", Role::cancel)};
          },
          [](const Confirmation& c) { return Text(confirmationMessage(c)); })
      .alert("Couldn't Add File",
             Binding<bool>([state] { return state->error.has_value(); },
                           [state](bool shown) {
                             // Closing the alert by whatever route clears the error, or the
                             // binding would report it as still showing.
                             if (!shown) state->error.reset();
                           }),
             {Button("OK", [state] { state->error.reset(); })}, Text(state->error.value_or("")))
      .onChange<std::optional<std::string>>(models->lastError(),
                                            [this](const std::optional<std::string>&, const std::optional<std::string>& now) {
                                              // The alert below only points to the logs, so the
                                              // error's text is passed to warn here. The change to
                                              // no error is skipped.
                                              if (now) warn(*now);
                                            })
      .alert("Couldn't Complete",
             Binding<bool>([models] { return models->lastError().has_value(); },
                           [models](bool shown) {
                             if (!shown) models->clearError();
                           }),
             {Button("OK", [models] { models->clearError(); })}, Text("See Logs for details."));
}

}  // namespace torvane::ui
