// The event reader on Boost.JSON's push parser, whose compiled part is built here, once for
// the program (Boost.JSON is otherwise header-only to this project). It reads text at about a
// gigabyte a second, where building the library's own document costs tens of times that.
#include "platform/JsonEvents.h"

#include <boost/json/src.hpp>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace platform::json {

namespace {

namespace bj = boost::json;

// Boost.JSON's handler, handing every event on. A key, string or number may come in parts; the
// parts are joined before the event.
class Handler {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  explicit Handler(Events& events) : events_(events) {}

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) {
    events_.beginObject();
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    events_.endObject();
    return true;
  }
  bool on_array_begin(bj::error_code&) {
    events_.beginArray();
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    events_.endArray();
    return true;
  }
  bool on_key_part(bj::string_view part, std::size_t, bj::error_code&) {
    parts_.append(part.data(), part.size());
    return true;
  }
  bool on_key(bj::string_view last, std::size_t, bj::error_code&) {
    events_.key(joined(last));
    return true;
  }
  bool on_string_part(bj::string_view part, std::size_t, bj::error_code&) {
    parts_.append(part.data(), part.size());
    return true;
  }
  bool on_string(bj::string_view last, std::size_t, bj::error_code&) {
    events_.string(joined(last));
    return true;
  }
  bool on_number_part(bj::string_view part, bj::error_code&) {
    parts_.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t value, bj::string_view, bj::error_code&) {
    parts_.clear();
    events_.scalar(Value(value));
    return true;
  }
  bool on_uint64(std::uint64_t value, bj::string_view, bj::error_code&) {
    parts_.clear();
    events_.scalar(Value(value));
    return true;
  }
  // The library's own conversion may miss the nearest double by a unit in the last place: the
  // number's text is read again, exactly.
  bool on_double(double, bj::string_view last, bj::error_code& ec) {
    const std::string_view text = joined(last);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
      // Too small for a double reads as zero (as strtod reads it); too large is refused.
      value = std::strtod(std::string(text).c_str(), nullptr);
      if (!std::isfinite(value)) {
        ec = bj::error::exponent_overflow;
        return false;
      }
    } else if (error != std::errc() || end != text.data() + text.size()) {
      ec = bj::error::syntax;
      return false;
    }
    events_.scalar(Value(value));
    return true;
  }
  bool on_bool(bool value, bj::error_code&) {
    events_.scalar(Value(value));
    return true;
  }
  bool on_null(bj::error_code&) {
    events_.scalar(Value());
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // The whole text of a key, string or number whose last part is `last`.
  std::string_view joined(bj::string_view last) {
    if (parts_.empty()) return {last.data(), last.size()};
    parts_.append(last.data(), last.size());
    whole_.swap(parts_);
    parts_.clear();
    return whole_;
  }

  Events& events_;
  std::string parts_, whole_;
};

}  // namespace

void readEvents(std::string_view text, Events& events) {
  bj::parse_options options;
  options.max_depth = maximumDepth;
  bj::basic_parser<Handler> parser(options, events);
  bj::error_code ec;
  const std::size_t read = parser.write_some(false, text.data(), text.size(), ec);
  if (ec == bj::error::too_deep) {
    throw DecodingError("invalid JSON: nested more than " + std::to_string(maximumDepth) + " levels");
  }
  if (ec == bj::error::exponent_overflow) throw DecodingError("invalid JSON: a number out of range");
  if (ec == bj::error::incomplete) throw DecodingError("invalid JSON: the text ends early");
  if (ec || read != text.size()) {
    throw DecodingError("invalid JSON at byte " + std::to_string(read + 1) + " of " + std::to_string(text.size()));
  }
}

}  // namespace platform::json
