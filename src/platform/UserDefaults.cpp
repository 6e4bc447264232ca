/*
 * Keeps settings in one JSON document with two sections, plain values and base64 data, and
 * converts between types as values are read. Readers and writers share one mutex. A writer copies
 * the document, edits the copy and passes it to commit, which writes the file before the copy
 * replaces the old document, so a failed write leaves memory as it was. Storing a key in one
 * section erases it from the other. A file-backed object loads its file once, before anyone else
 * can reach it.
 */
#include "platform/UserDefaults.h"

#include "platform/Base64.h"
#include "platform/Checked.h"
#include "platform/Files.h"
#include "platform/JsonDecode.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace platform {

namespace {

// The file keeps plain values under "values" and binary data (base64) under "data", so a
// string and a data value never read as each other.
constexpr const char* valuesKey = "values";
constexpr const char* dataKey = "data";

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A number or a boolean read out of a stored string, the way the platform converts them.
struct Scalar {
  std::optional<std::int64_t> integer;  // set when the text is a whole number that fits
  double number = 0;
};

// Only `text` is lowered, so `word` must be given in lower case.
bool equalsIgnoringCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

// Tries the words first, then a whole number, then a floating one, and each parse must use up the
// trimmed text. "12" ends at the whole number; "1.5" stops that parse at the dot and goes on to
// the floating one, giving the number 1.5.
std::optional<Scalar> scalarFromString(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  for (std::string_view word : {"true", "yes"}) {
    if (equalsIgnoringCase(text, word)) return Scalar{1, 1};
  }
  for (std::string_view word : {"false", "no"}) {
    if (equalsIgnoringCase(text, word)) return Scalar{0, 0};
  }
  // from_chars takes a minus sign but no plus sign, so "+12" is parsed as "12".
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  std::int64_t integer = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), integer);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    return Scalar{integer, static_cast<double>(integer)};
  }
  double number = 0;
  auto [dend, dec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars also reads "inf" and "nan", which are turned away here.
  if (dec != std::errc() || dend != digits.data() + digits.size() || !std::isfinite(number)) return std::nullopt;
  return Scalar{checkedTruncate<std::int64_t>(number), number};
}

// Both sections exist from the start, because the readers look them up without testing for them.
json::Value emptyDocument() {
  json::Value document = json::Value::object();
  document[valuesKey] = json::Value::object();
  document[dataKey] = json::Value::object();
  return document;
}

}  // namespace

struct UserDefaults::Impl {
  std::optional<std::filesystem::path> path;
  mutable std::mutex mutex;
  json::Value document = emptyDocument();

  // The caller must hold the mutex for as long as it uses the pointer, which points into
  // `document` and does not outlive the next commit.
  const json::Value* value(std::string_view key) const {
    const auto& values = document[valuesKey];
    auto it = values.find(key);
    return it == values.end() ? nullptr : &*it;
  }

  // A file that is there but can't be read, or holds no settings, would be written over at the
  // first change: it is kept aside first, and the settings start anew.
  void load() {
    std::string text;
    try {
      text = readFile(*path);
    } catch (const PrivateFolderError&) {
      // Passed on before the handler below can move anything: a folder that fails its check ends
      // the opening.
      throw;
    } catch (const std::system_error& e) {
      // A missing file is an ordinary first start, and the empty document stays in place.
      if (isMissingFile(e)) return;
      keepAside(e.code().message());
      return;
    }
    try {
      json::Value loaded = json::parse(text);
      json::Reader reader(loaded);
      reader.expectObject();
      // Filled apart from `document`, so a fault in either section leaves no half-loaded settings.
      // Other top-level fields are not carried over, and the next write drops them.
      json::Value fresh = emptyDocument();
      if (auto values = reader.optionalField(valuesKey)) fresh[valuesKey] = values->expectObject().value();
      if (auto data = reader.optionalField(dataKey)) {
        for (auto& [key, encoded] : data->expectObject().value().items()) {
          // Called only for its check: data() takes a string reference to each entry without
          // testing its type. Whether the text is valid base64 shows only when it is read.
          json::Reader(encoded, key).asString();
        }
        fresh[dataKey] = data->value();
      }
      document = std::move(fresh);
    } catch (const std::exception& e) {
      keepAside(e.what());
    }
  }

  // One that can't be kept aside (its folder read-only, or no file but a folder in its place)
  // ends the opening with what to do, rather than leave settings that can't be kept.
  void keepAside(const std::string& why) {
    // This reason stands when keepAsideAndSay returns false; if it throws, the system's message
    // takes its place.
    std::string unkept = "it is no file";
    try {
      if (keepAsideAndSay(*path, "The settings file", why, "the settings start anew")) return;
    } catch (const std::system_error& e) {
      unkept = e.code().message();
    }
    throw std::runtime_error("The settings file " + shownPath(*path) + " can't be read (" + why + ") nor kept aside (" +
                             unkept + "), and the app would write over what it holds. Move it aside, and start the "
                             "app again.");
  }

  // Replaces the document with `changed`, writing it through first; throws and keeps the
  // current document when the write fails. A document that did not change is not written again.
  void commit(json::Value changed) {
    // The caller holds the mutex. Without a path there is nothing to write, and the document is
    // simply replaced.
    if (path) {
      constexpr json::WriteOptions options{.sortedKeys = true, .pretty = true};
      std::string text = json::write(changed, options);
      // Compared as text with sorted keys, and against memory rather than the file. The file is
      // not read again after loading, so an outside edit is lost at the next real change.
      if (text == json::write(document, options)) return;
      // Must come before the move below: when it throws, `document` still holds the old settings.
      // Mode 0600 lets only the file's owner read or write it.
      writeFileAtomically(*path, text + "\n", 0600);
    }
    document = std::move(changed);
  }

  // Takes the mutex itself, which is not recursive, so no caller may already hold it.
  void store(std::string_view key, json::Value value) {
    std::lock_guard lock(mutex);
    json::Value changed = document;
    changed[dataKey].erase(std::string(key));
    changed[valuesKey][std::string(key)] = std::move(value);
    commit(std::move(changed));
  }
};

UserDefaults::UserDefaults(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
UserDefaults::~UserDefaults() = default;

std::unique_ptr<UserDefaults> UserDefaults::inMemory() {
  // The constructor is private, which make_unique could not call.
  return std::unique_ptr<UserDefaults>(new UserDefaults(std::make_unique<Impl>()));
}

std::unique_ptr<UserDefaults> UserDefaults::file(std::filesystem::path path) {
  auto impl = std::make_unique<Impl>();
  impl->path = std::move(path);
  // Needs no lock, since no other thread can see `impl` yet. If it throws, no object is made.
  impl->load();
  return std::unique_ptr<UserDefaults>(new UserDefaults(std::move(impl)));
}

namespace {
// Not owned: whoever sets it must keep the object alive until it is replaced and no reference from
// standard() is in use.
std::atomic<UserDefaults*> replacementDefaults{nullptr};
}

UserDefaults& UserDefaults::standard() {
  if (UserDefaults* replacement = replacementDefaults.load()) return *replacement;
  // Opened at the first call that finds no replacement, so a test that sets one beforehand does
  // not touch the user's file. If opening throws, the next such call tries again.
  static const std::unique_ptr<UserDefaults> fileBacked = file(appFolder(AppFolder::configuration) / "defaults.json");
  return *fileBacked;
}

void UserDefaults::setStandard(UserDefaults* defaults) { replacementDefaults.store(defaults); }

// True for a key in either section, even if its value would read as absent under the type asked
// for.
bool UserDefaults::contains(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->value(key) != nullptr || impl_->document[dataKey].contains(key);
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  const json::Value* v = impl_->value(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  // Any number but zero is true, so 0.5 reads as true, as does the string "0.5" below.
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    if (auto s = scalarFromString(v->get_ref<const std::string&>())) return s->number != 0;
  }
  return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  const json::Value* v = impl_->value(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) return checkedCast<std::int64_t>(v->get<std::uint64_t>());
  if (v->is_number_float()) return checkedTruncate<std::int64_t>(v->get<double>());
  if (v->is_string()) {
    // Can be unset for numeric text that number() does read, such as "1e30", which is too large
    // for 64 bits.
    if (auto s = scalarFromString(v->get_ref<const std::string&>())) return s->integer;
  }
  return std::nullopt;
}

std::optional<double> UserDefaults::number(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  const json::Value* v = impl_->value(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    if (auto s = scalarFromString(v->get_ref<const std::string&>())) return s->number;
  }
  return std::nullopt;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  const json::Value* v = impl_->value(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // A stored true reads as "1", not "true"; scalarFromString turns either back into true.
  if (v->is_boolean()) return v->get<bool>() ? "1" : "0";
  if (v->is_number()) return json::write(*v);
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> UserDefaults::data(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  const auto& data = impl_->document[dataKey];
  auto it = data.find(key);
  if (it == data.end()) return std::nullopt;
  auto bytes = base64Decode(it->get_ref<const std::string&>());
  // Text that is not valid base64 reads as absent, though contains() still finds the key.
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  const json::Value* v = impl_->value(key);
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<std::string> strings;
  for (const auto& element : *v) {
    // One element of another type makes the whole array absent, while an empty array gives an
    // empty vector.
    if (!element.is_string()) return std::nullopt;
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

std::optional<std::string> UserDefaults::json(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  const json::Value* v = impl_->value(key);
  if (v == nullptr) return std::nullopt;
  // Strings come back as JSON too, with their quotes: a stored abc reads as "abc".
  return json::write(*v);
}

void UserDefaults::set(std::string_view key, bool value) { impl_->store(key, value); }
void UserDefaults::set(std::string_view key, std::int64_t value) { impl_->store(key, value); }
void UserDefaults::set(std::string_view key, double value) {
  // JSON has no way to write NaN or infinity.
  if (!std::isfinite(value)) throw std::invalid_argument("A default cannot hold a non-finite number");
  impl_->store(key, value);
}
void UserDefaults::set(std::string_view key, std::string value) { impl_->store(key, std::move(value)); }

void UserDefaults::setStringArray(std::string_view key, std::vector<std::string> value) {
  impl_->store(key, json::Value(std::move(value)));
}

void UserDefaults::setJson(std::string_view key, std::string_view jsonText) {
  json::Value value;
  try {
    // Parsed before the store, so bad text leaves the old value. The result is a plain value like
    // others: after setting the text 5, integer() gives 5.
    value = json::parse(jsonText);
  } catch (const json::DecodingError& e) {
    throw std::invalid_argument(e.what());
  }
  impl_->store(key, std::move(value));
}

// The mirror of store, which writes only to the plain values: here the plain value goes and the
// data entry is set.
void UserDefaults::setData(std::string_view key, std::vector<std::uint8_t> value) {
  std::lock_guard lock(impl_->mutex);
  json::Value changed = impl_->document;
  changed[valuesKey].erase(std::string(key));
  changed[dataKey][std::string(key)] =
      base64Encode(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  impl_->commit(std::move(changed));
}

void UserDefaults::remove(std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  // An absent key costs neither a copy nor a write.
  if (impl_->value(key) == nullptr && !impl_->document[dataKey].contains(key)) return;
  json::Value changed = impl_->document;
  // Erased from both sections, since a loaded file may hold the key in each.
  changed[valuesKey].erase(std::string(key));
  changed[dataKey].erase(std::string(key));
  impl_->commit(std::move(changed));
}

}  // namespace platform
