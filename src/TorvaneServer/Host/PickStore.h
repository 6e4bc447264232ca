#pragma once
// The model pick that the phone and the zavod agree on: the driving model that should run and
// who chose it ("here" on the phone, "zavod" from the zavod's HELLO). The current pick and the
// last pick heard from the zavod are kept in "pick.json" in the model cache.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "TorvaneRegistry/CacheLayout.h"
#include "TorvaneServer/Base/ServerLog.h"
#include "platform/Json.h"

namespace torvane::server {

class PickStore {
 public:
  struct Pick {
    std::optional<std::string> sha256;  // 64 lowercase hexadecimal digits
    std::optional<std::string> ref;     // 40 lowercase hexadecimal digits
    std::optional<std::int64_t> nbytes; // above 0
    std::optional<std::string> name;    // not empty, at most 200 characters
    double at = 0;                      // seconds since 1970 on the phone's clock
    std::string by;                     // "here" or "zavod"
    std::optional<double> zavodAt;      // the zavod's own time stamp, finite and above 0

    // By refs when both have one, else by digests (false when either lacks one).
    bool sameModel(const Pick& other) const;
    // The same model, made within 1 s by the zavod's stamps when both have one, else within
    // 5 s by `at`.
    bool samePick(const Pick& other) const;
    bool operator==(const Pick&) const = default;
  };

  static constexpr std::size_t nameLimit = 200;

  // Loads "pick.json" of the layout; a missing or malformed file gives no pick, and a malformed
  // or unreadable one is kept aside first (platform::keepAside), never written over; when it
  // can't be, nothing is saved over it. Never fails.
  explicit PickStore(const registry::CacheLayout& layout);

  const std::filesystem::path& url() const { return url_; }
  std::optional<Pick> current() const;
  std::optional<Pick> heard() const;

  // A pick made on the phone; `now` defaults to the wall clock. A size of 0 or less is none.
  void pickHere(const std::string& sha256, std::optional<std::string> ref, std::optional<std::int64_t> nbytes,
                std::optional<std::string> name, std::optional<double> now = std::nullopt);
  // Meets the zavod's pick object of its HELLO (null, or anything but an object, is none)
  // and gives the pick that stands.
  std::optional<Pick> meet(const platform::json::Value* theirs, std::optional<double> now = std::nullopt);

  // The pick as it goes to the zavod: null, or {"sha256", "ref", "nbytes", "name", "age_s", "by"}.
  static platform::json::Value wire(const std::optional<Pick>& pick, std::optional<double> now = std::nullopt);
  // Whether the zavod's pick replaces the phone's.
  static bool zavodWins(const Pick& mine, const Pick& theirs, const std::optional<Pick>& heardBefore);
  // A pick from a JSON object; none when it names no valid model.
  static std::optional<Pick> parse(const platform::json::Value& object, double at, std::string by,
                                   const std::string& zavodAtKey = "zavod_at");

  // The first `count` user-perceived characters of UTF-8 text; never splits a sequence.
  static std::string leadingCharacters(const std::string& text, std::size_t count);

 private:
  void save();  // with `lock_` held
  void keepUnreadable(const std::string& why);

  std::filesystem::path url_;
  mutable std::mutex lock_;
  std::optional<Pick> pick_;
  std::optional<Pick> heard_;
  bool unwritable_ = false;  // the file could not be read, nor kept aside
  ServerLog log_{"server"};
};

}  // namespace torvane::server
