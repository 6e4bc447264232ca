/*
 * Settles which model should run when the phone and the zavod may each have chosen one, and keeps
 * the answer across restarts. The constructor restores the standing pick and the last one heard;
 * pickHere() and meet() then change them under the lock and save before releasing it. Times from
 * the zavod arrive as ages and are put on the phone's clock, so the two clocks need not agree. A
 * failed write is only logged, and the pick in memory still stands.
 */
#include "TorvaneServer/Host/PickStore.h"

#include <cmath>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "TorvaneKit/PythonRound.h"
#include "platform/Checked.h"
#include "platform/Files.h"

namespace torvane::server {

using platform::json::Value;

namespace {

double wallNow(std::optional<double> now) { return now ? *now : registry::secondsSince1970(); }

std::optional<double> number(const Value& object, const std::string& key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::optional<std::string> text(const Value& object, const std::string& key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A JSON number's value as a signed 64-bit integer, truncated; none when it does not fit.
std::optional<std::int64_t> integer(const Value& object, const std::string& key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_unsigned()) return platform::checkedCast<std::int64_t>(found->get<std::uint64_t>());
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_float()) return platform::checkedTruncate<std::int64_t>(found->get<double>());
  return std::nullopt;
}

// Falls from name to ref to the first 16 digits of the digest; for log lines only.
std::string label(const PickStore::Pick& pick) {
  if (pick.name) return *pick.name;
  if (pick.ref) return *pick.ref;
  if (pick.sha256) return pick.sha256->substr(0, 16);
  return "?";
}

}  // namespace

// MARK: picks

bool PickStore::Pick::sameModel(const Pick& other) const {
  if (ref && other.ref) return *ref == *other.ref;
  return sha256 && other.sha256 && *sha256 == *other.sha256;
}

bool PickStore::Pick::samePick(const Pick& other) const {
  if (!sameModel(other)) return false;
  // The zavod's stamp stays the same from one HELLO to the next, while `at` is worked out anew
  // from an age each time and drifts with delay and clock changes, hence the wider 5 s allowance
  // below.
  if (zavodAt && other.zavodAt) return std::fabs(*zavodAt - *other.zavodAt) < 1;
  return std::fabs(at - other.at) < 5;
}

std::string PickStore::leadingCharacters(const std::string& text, std::size_t count) {
  if (text.size() <= count) return text;  // never more characters than bytes
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::int32_t end = u.length();
  if (U_SUCCESS(status)) {
    it->setText(u);
    std::int32_t at = it->first();
    // Each step passes one perceived character, which may be several code units: an "e" with a
    // combining accent, then "xy", cut to 2 ends at unit 3. Text that runs out first gives DONE,
    // and `end` stays at the full length.
    for (std::size_t n = 0; n < count && at != icu::BreakIterator::DONE; ++n) at = it->next();
    if (at != icu::BreakIterator::DONE) end = at;
  } else {
    // Without break rules, whole code points.
    end = u.moveIndex32(0, static_cast<std::int32_t>(std::min<std::size_t>(count, static_cast<std::size_t>(u.length()))));
  }
  std::string out;
  u.tempSubString(0, end).toUTF8String(out);
  return out;
}

// A malformed field is dropped rather than failing the whole object, as a valid digest or a valid
// ref is enough by itself. `zavodAtKey` differs by source: in a HELLO the zavod's stamp is under
// "at", but in the saved file "at" is the phone's time and the stamp is under "zavod_at".
std::optional<PickStore::Pick> PickStore::parse(const Value& object, double at, std::string by,
                                                const std::string& zavodAtKey) {
  if (!object.is_object()) return std::nullopt;
  Pick pick;
  if (auto sha = text(object, "sha256"); sha && registry::CacheLayout::isSHA256(*sha)) pick.sha256 = std::move(sha);
  if (auto ref = text(object, "ref"); ref && registry::CacheLayout::isRef(*ref)) pick.ref = std::move(ref);
  if (!pick.sha256 && !pick.ref) return std::nullopt;
  if (auto size = integer(object, "nbytes"); size && *size > 0) pick.nbytes = size;
  if (auto name = text(object, "name"); name && !name->empty()) pick.name = leadingCharacters(*name, nameLimit);
  if (auto stamp = number(object, zavodAtKey); stamp && std::isfinite(*stamp) && *stamp > 0) pick.zavodAt = stamp;
  pick.at = at;
  pick.by = std::move(by);
  return pick;
}

// MARK: the store

PickStore::PickStore(const registry::CacheLayout& layout) : url_(layout.pickURL()) {
  std::string bytes;
  try {
    bytes = platform::readFile(url_);
  } catch (const std::system_error& e) {
    // A missing file just means no pick has been saved yet, so there is nothing to keep aside.
    if (!platform::isMissingFile(e)) keepUnreadable(e.code().message());
    return;
  } catch (const std::exception&) {
    return;  // a folder that fails the check: nothing in it is read or written
  }
  Value object;
  try {
    object = platform::json::parse(bytes);
  } catch (const std::exception& e) {
    keepUnreadable(e.what());
    return;
  }
  // What save() writes always holds a time and a model.
  const auto at = object.is_object() ? number(object, "at") : std::nullopt;
  // A file without "by" counts as picked here, which makes the pick harder to displace:
  // zavodWins() always lets a pick by "zavod" be replaced.
  if (at) pick_ = parse(object, *at, text(object, "by").value_or("here"));
  if (!pick_) {
    keepUnreadable("no pick in it");
    return;
  }
  auto heard = object.find("heard");
  if (heard != object.end() && heard->is_object()) {
    // A bad "heard" part is dropped without losing the pick. save() writes no "by" for it, since a
    // heard pick can only be the zavod's.
    if (auto heardAt = number(*heard, "at")) heard_ = parse(*heard, *heardAt, "zavod");
  }
}

// Moves the bad file out of the way so that the next save() has a free path. If that fails,
// `unwritable_` makes save() do nothing for the life of this object, while picks go on working in
// memory.
void PickStore::keepUnreadable(const std::string& why) {
  try {
    platform::keepAsideAndSay(url_, "The model pick", why, "the next pick takes its place");
  } catch (const std::exception& e) {
    unwritable_ = true;
    log_.warning("the model pick " + platform::shownPath(url_) + " can't be read (" + why +
                 ") nor kept aside, so no pick is kept over it: " + e.what());
  }
}

std::optional<PickStore::Pick> PickStore::current() const {
  std::lock_guard guard(lock_);
  return pick_;
}

std::optional<PickStore::Pick> PickStore::heard() const {
  std::lock_guard guard(lock_);
  return heard_;
}

// Absent fields are left out rather than written as null. The write is atomic, so a crash midway
// leaves the earlier file whole.
void PickStore::save() {
  if (!pick_ || unwritable_) return;
  try {
    Value object = Value::object();
    object["at"] = pick_->at;
    object["by"] = pick_->by;
    if (pick_->zavodAt) object["zavod_at"] = *pick_->zavodAt;
    if (heard_) {
      Value heard = Value::object();
      heard["at"] = heard_->at;
      if (heard_->zavodAt) heard["zavod_at"] = *heard_->zavodAt;
      if (heard_->ref) heard["ref"] = *heard_->ref;
      if (heard_->sha256) heard["sha256"] = *heard_->sha256;
      object["heard"] = std::move(heard);
    }
    if (pick_->name) object["name"] = *pick_->name;
    if (pick_->nbytes) object["nbytes"] = *pick_->nbytes;
    if (pick_->ref) object["ref"] = *pick_->ref;
    if (pick_->sha256) object["sha256"] = *pick_->sha256;
    platform::writeFileAtomically(url_, platform::json::write(object, {.sortedKeys = true}));
  } catch (const std::exception& e) {
    log_.warning(std::string("could not keep the pick: ") + e.what());
  }
}

void PickStore::pickHere(const std::string& sha256, std::optional<std::string> ref, std::optional<std::int64_t> nbytes,
                         std::optional<std::string> name, std::optional<double> now) {
  // The values are matched to Pick's members by position, so reordering the struct would break
  // this. The last one is empty because only the zavod's picks carry its stamp.
  Pick mine{sha256, std::move(ref), nbytes && *nbytes > 0 ? nbytes : std::nullopt, std::move(name), wallNow(now),
            "here", std::nullopt};
  {
    std::lock_guard guard(lock_);
    // Picking the standing model again keeps its first time and writes nothing. If the zavod chose
    // that same model, the pick is replaced, so that it counts as made here from now on.
    if (!(pick_ && pick_->by == "here" && pick_->sameModel(mine))) {
      pick_ = mine;
      save();
    }
  }
  log_.info("picked here: " + (mine.name ? *mine.name : sha256.substr(0, 16)));
}

std::optional<PickStore::Pick> PickStore::meet(const Value* object, std::optional<double> now) {
  const double t = wallNow(now);
  std::optional<Pick> theirs;
  if (object && object->is_object()) {
    auto age = number(*object, "age_s");
    // With t = 1000 and an age of 30 the pick gets `at` 970. A missing, negative or non-finite age
    // makes the whole object count as no pick.
    if (age && std::isfinite(*age) && *age >= 0) theirs = parse(*object, t - *age, "zavod", "at");
  }
  if (!theirs) {
    {
      std::lock_guard guard(lock_);
      // Without a pick from the zavod the standing one remains, but the last heard is forgotten,
      // so the next HELLO is judged with no earlier one to compare.
      if (heard_) {
        heard_.reset();
        save();
      }
    }
    return current();
  }
  std::optional<std::string> newer;
  std::optional<Pick> standing;
  {
    std::lock_guard guard(lock_);
    // Taken out before `heard_` is overwritten, because zavodWins() has to compare the new pick
    // with the one heard before it.
    std::optional<Pick> heardBefore = std::move(heard_);
    heard_ = theirs;
    if (!pick_) {
      // When both name the same model the standing pick keeps its own time and origin; only
      // `heard_` changes.
      pick_ = theirs;
    } else if (!pick_->sameModel(*theirs) && zavodWins(*pick_, *theirs, heardBefore)) {
      newer = label(*theirs);
      pick_ = theirs;
    }
    save();
    standing = pick_;
  }
  if (newer) log_.info("the zavod's pick is newer: " + *newer);
  return standing;
}

// Called by meet() only when the models differ; the order of the tests matters. A standing pick
// that came from the zavod follows its latest choice whatever the times.
bool PickStore::zavodWins(const Pick& mine, const Pick& theirs, const std::optional<Pick>& heardBefore) {
  if (mine.by == "zavod") return true;
  // The zavod already had the phone's model and now names another, so it has moved on since and
  // its choice wins.
  if (heardBefore && heardBefore->sameModel(mine)) return true;
  // The zavod is only repeating a pick that the phone's has already outlasted. With stamps on both
  // sides, a change of the phone's clock between HELLOs can't overturn that result.
  if (heardBefore && heardBefore->samePick(theirs)) return false;
  // The later pick wins and a tie keeps the phone's: 990 here against 970 there stays.
  return mine.at < theirs.at;
}

Value PickStore::wire(const std::optional<Pick>& pick, std::optional<double> now) {
  if (!pick) return nullptr;
  auto optional = [](const auto& value) { return value ? Value(*value) : Value(nullptr); };
  Value object = Value::object();
  object["sha256"] = optional(pick->sha256);
  object["ref"] = optional(pick->ref);
  object["nbytes"] = optional(pick->nbytes);
  object["name"] = optional(pick->name);
  // An age rather than a time, so the receiver needs no matching clock. It is held at 0 if the
  // phone's clock was set back after the pick; meet() itself refuses negative ages.
  object["age_s"] = pythonRound(std::max(0.0, wallNow(now) - pick->at), 1);
  object["by"] = pick->by;
  return object;
}

}  // namespace torvane::server
