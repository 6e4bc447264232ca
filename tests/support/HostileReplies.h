#pragma once
// What a hostile peer answers, for the table of hostile replies each family of screens is
// tested against: bodies that are not UTF-8, huge strings and documents, error replies with a
// huge text, a body that trickles and silence. With the check every text shown for them must
// pass, and a way to give a peer that trickles the time it asks for on a virtual clock.
#include "fakes/FakeHttpServer.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support::hostile {

using namespace std::chrono_literals;

// A body of `size` bytes made as it is sent and never held whole: `head`, 'x' repeated, then
// `tail`. With `announced` its length goes ahead in a Content-Length; else it is chunked.
inline fakes::Reply generated(std::uint64_t size, std::string head, std::string tail, bool announced = false,
                              int status = 200) {
  fakes::Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  if (announced) reply.headers.emplace_back("Content-Length", std::to_string(size));
  // Each answer makes its body from the start.
  reply.generator = [head = std::move(head), tail = std::move(tail), size] {
    const std::uint64_t padding = size > head.size() + tail.size() ? size - head.size() - tail.size() : 0;
    auto left = std::make_shared<std::uint64_t>(padding);
    auto part = std::make_shared<int>(0);  // 0 the head, 1 the padding, 2 the tail, 3 done
    return [head, tail, left, part]() -> std::optional<std::string> {
      switch (*part) {
        case 0:
          *part = 1;
          if (!head.empty()) return head;
          [[fallthrough]];
        case 1:
          if (*left > 0) {
            const std::uint64_t n = std::min<std::uint64_t>(*left, 64u << 10);
            *left -= n;
            return std::string(n, 'x');
          }
          *part = 2;
          [[fallthrough]];
        case 2:
          *part = 3;
          if (!tail.empty()) return tail;
          [[fallthrough]];
        default:
          return std::nullopt;
      }
    };
  };
  return reply;
}

// A JSON document of `size` bytes.
inline fakes::Reply hugeDocument(std::uint64_t size, bool announced) {
  return generated(size, R"({"pad":")", R"("})", announced);
}

// A JSON string of `size` bytes that is never closed.
inline fakes::Reply unterminatedString(std::uint64_t size) { return generated(size, "\"", "", true); }

// An error reply whose "error" text is `size` bytes.
inline fakes::Reply hugeError(int status, std::uint64_t size) {
  return generated(size, R"({"error":")", R"("})", true, status);
}

// A 200 whose body is neither JSON nor UTF-8.
inline fakes::Reply notUtf8() { return fakes::Reply::text(200, "\xFF\xFE<html>\xC3(\x80</html>", "application/json"); }

// The status and headers at once, then a byte every 10 ms, never ending.
inline fakes::Reply trickle() {
  std::vector<fakes::Piece> pieces(100'000, fakes::Piece{"x", 10ms});
  return fakes::Reply::chunked(std::move(pieces), fakes::Reply::Ending::hold);
}

// Reads the request and never answers.
inline fakes::Reply silence() { return fakes::Reply::hold(); }

// A redirect a client of the device must never follow: one of each status, to another server
// on loopback (which then records what reached it) or back to the device at another path, which
// a client that followed it would ask with the token.
struct Redirect {
  int status;
  std::string location;
};
inline std::vector<Redirect> redirects(const fakes::FakeHttpServer& elsewhere) {
  std::vector<Redirect> out;
  for (int status : {301, 302, 303, 307, 308}) {
    out.push_back({status, elsewhere.url("/v1/status?from=zavod")});
    out.push_back({status, "/v1/v1/control/remote_start?from=zavod"});
  }
  return out;
}

// One row of a table of hostile replies: what the peer does and the text a person then reads.
struct Told {
  const char* what;
  fakes::Reply reply;
  std::string shown;
};

// Moves the virtual clock on a quarter of a second at a time, the loop taking in for up to 15 ms
// of real time what arrived between the steps (so a peer that trickles keeps every wait short),
// until `done` or `limit` has passed. Work that takes real time rather than the clock's (a large
// reply decoded off the main loop, slow under a sanitizer on a loaded machine) then has up to
// two minutes more to end.
template <class Pred>
bool advanceUntil(platform::MainLoop& loop, platform::VirtualClock& clock, Pred done,
                  platform::Duration limit = std::chrono::seconds(60)) {
  constexpr platform::Duration step = std::chrono::milliseconds(250);
  for (platform::Duration passed{}; passed <= limit; passed += step) {
    if (loop.runUntil(done, 15ms)) return true;
    clock.advance(step);
  }
  return loop.runUntil(done, std::chrono::minutes(2));
}

// The most bytes a text shown for a reply may take: a sentence of the app's own around one
// excerpt of the reply.
inline constexpr std::size_t showableBytes = platform::utf8::excerptBytes + 120;

// Why `text` may not be shown to a person ("" when it may): it must be valid UTF-8, short, and
// hold none of the JSON library's wording.
inline std::string unshowable(std::string_view text) {
  if (!platform::utf8::isValid(text)) return "not UTF-8";
  if (text.size() > showableBytes) return std::to_string(text.size()) + " bytes";
  for (std::string_view library : {"json.exception", "parse error", "last read", "syntax error"}) {
    if (text.find(library) != std::string_view::npos) return "the library's wording: " + std::string(text);
  }
  return "";
}

}  // namespace testing_support::hostile
