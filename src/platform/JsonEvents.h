#pragma once
// Reading a JSON text as a stream of events, without building its document: for a large reply
// read straight into records of its own (a route of thousands of maneuvers), where the document
// would cost many times the text to build and free. The text is read as parse() reads it: the
// whole text and nothing after it, nesting bounded at the same depth, malformed UTF-8 refused,
// numbers read exactly (to the nearest double, as strtod reads them), a number out of the
// double's range refused.
#include "platform/Json.h"

#include <string_view>

namespace platform::json {

// What the text holds, in order. A key's or string's text is valid only during the call. An
// exception a call throws ends the reading and goes to the caller of readEvents.
class Events {
 public:
  virtual ~Events() = default;
  virtual void beginObject() = 0;
  virtual void key(std::string_view key) = 0;  // before each member's value
  virtual void endObject() = 0;
  virtual void beginArray() = 0;
  virtual void endArray() = 0;
  virtual void string(std::string_view text) = 0;
  // null, a boolean or a number (signed or unsigned integer as the text has it, else a double).
  virtual void scalar(const Value& value) = 0;
};

// Reads `text` into `events`; throws DecodingError on malformed text, as parse() does, saying
// where the text went wrong (never quoting it).
void readEvents(std::string_view text, Events& events);

}  // namespace platform::json
