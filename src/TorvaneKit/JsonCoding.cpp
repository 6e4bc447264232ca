/*
 * Turns records into JSON objects and back, and reports bad input by key path. On writing, the
 * typed setters of ObjectWriter end in set(), which styles the key and stores the value until
 * take() moves the object out. On reading, ObjectReader looks members up in a Value it points to
 * but does not own, so that Value must outlive the reader and the readers made from it. Required
 * reads fail on a missing or null member, while optional ones give nullopt; both fail on a wrong
 * kind.
 */
#include "TorvaneKit/JsonCoding.h"

#include <cctype>
#include <cmath>

#include "platform/Checked.h"

namespace torvane {

// Puts an underscore before a capital that follows a small letter, or that follows a capital and
// precedes a small letter. In "HTTPServer" the S has P before it and e after it, which gives
// "http_server". A capital after a digit meets neither test, so "sha256Sum" becomes "sha256sum".
std::string snakeCase(std::string_view key) {
  auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
  std::string out;
  out.reserve(key.size() + 4);
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (i > 0 && isUpper(c)) {
      bool afterLower = isLower(key[i - 1]);
      bool endsCapitalRun = isUpper(key[i - 1]) && i + 1 < key.size() && isLower(key[i + 1]);
      if (afterLower || endsCapitalRun) out.push_back('_');
    }
    out.push_back(isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

namespace coding {

Value number(double value, std::string_view key) {
  // nlohmann writes NaN and infinity as null, which would lose the number without an error.
  if (!std::isfinite(value)) {
    throw JSONWriteError("cannot write the number of " + std::string(key) + ": it is not finite");
  }
  return Value(value);
}

void ObjectWriter::set(std::string_view key, Value value) {
  std::string name = style_ == KeyStyle::snakeCase ? snakeCase(key) : std::string(key);
  // Assignment replaces an earlier member of the same name, and styling can make two keys equal:
  // "textURL" and "textUrl" both become "text_url", and the later one stays.
  object_[name] = std::move(value);
}

std::optional<std::int64_t> wholeNumber(const Value& value) {
  // is_number_integer() is also true for unsigned values, so these are left to the next line,
  // where the cast checks them against the signed range.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return platform::checkedCast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_float()) {
    double d = value.get<double>();
    auto whole = platform::checkedTruncate<std::int64_t>(d);
    // Comparing back rejects fractions: 3.0 gives 3, but 3.5 truncates to 3, differs, and gives
    // nullopt.
    if (whole && static_cast<double>(*whole) == d) return whole;
  }
  return std::nullopt;
}

ObjectReader::ObjectReader(const Value& value, std::string path) : value_(&value), path_(std::move(path)) {
  if (!value.is_object()) {
    throw platform::json::DecodingError((path_.empty() ? std::string() : path_ + ": ") +
                                        "expected an object, found " + value.type_name());
  }
}

// Joins with a dot, so "name" under "items[2]" reads "items[2].name"; at the root the key stands
// alone.
std::string ObjectReader::pathOf(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

void ObjectReader::fail(const char* key, const std::string& problem) const {
  throw platform::json::DecodingError(pathOf(key) + ": " + problem);
}

const Value* ObjectReader::member(const char* key) const {
  auto found = value_->find(key);
  if (found == value_->end() || found->is_null()) return nullptr;
  return &*found;
}

// Tests in order for missing, null and wrong kind, so each gets its own message. `is` is the kind
// test to run on the member, and `kind` is only its wording for the message.
const Value& ObjectReader::required(const char* key, const char* kind, bool (Value::*is)() const noexcept) const {
  auto found = value_->find(key);
  if (found == value_->end()) fail(key, "missing");
  if (found->is_null()) fail(key, "null where a value is required");
  if (!((*found).*is)()) fail(key, std::string("expected ") + kind + ", found " + found->type_name());
  return *found;
}

const Value& ObjectReader::raw(const char* key) const {
  auto found = value_->find(key);
  if (found == value_->end()) fail(key, "missing");
  if (found->is_null()) fail(key, "null where a value is required");
  return *found;
}

std::string ObjectReader::text(const char* key) const {
  return required(key, "a string", &Value::is_string).get<std::string>();
}

std::optional<std::string> ObjectReader::optText(const char* key) const {
  const Value* v = member(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) fail(key, std::string("expected a string, found ") + v->type_name());
  return v->get<std::string>();
}

double ObjectReader::number(const char* key) const {
  return required(key, "a number", &Value::is_number).get<double>();
}

std::optional<double> ObjectReader::optNumber(const char* key) const {
  const Value* v = member(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) fail(key, std::string("expected a number, found ") + v->type_name());
  return v->get<double>();
}

std::int64_t ObjectReader::integer(const char* key) const {
  const Value& v = required(key, "a number", &Value::is_number);
  auto whole = wholeNumber(v);
  // A fraction such as 2.5 passes the number test above and is refused here.
  if (!whole) fail(key, "expected a whole number within the signed 64-bit range");
  return *whole;
}

std::optional<std::int64_t> ObjectReader::optInteger(const char* key) const {
  const Value* v = member(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) fail(key, std::string("expected a number, found ") + v->type_name());
  auto whole = wholeNumber(*v);
  if (!whole) fail(key, "expected a whole number within the signed 64-bit range");
  return whole;
}

bool ObjectReader::flag(const char* key) const {
  return required(key, "a boolean", &Value::is_boolean).get<bool>();
}

ObjectReader ObjectReader::object(const char* key) const {
  return ObjectReader(required(key, "an object", &Value::is_object), pathOf(key));
}

std::optional<ObjectReader> ObjectReader::optObject(const char* key) const {
  const Value* v = member(key);
  if (!v) return std::nullopt;
  // The constructor does the kind check, so a member that is not an object throws with its own
  // path rather than giving nullopt.
  return ObjectReader(*v, pathOf(key));
}

}  // namespace coding
}  // namespace torvane
