/*
 * Turns base64 text holding a Python pickle of a dict from names to slices into a list of
 * `OutputSlice` entries. `decodeBase64` yields the bytes, `PickleVM::run` executes a small set of
 * pickle opcodes over a stack, a mark list and a memo, and `OutputSlices::decode` checks the
 * resulting dict and extracts the bounds. No Python object is imported or called: a global is just
 * a pair of names, and slice is the one callable that REDUCE accepts. Dicts belong to the VM and
 * values point to them, so the VM must outlive its result.
 */
#include "TorvaneONNX/OutputSlices.h"

#include <fmt/format.h>

#include <functional>

namespace torvane::onnx {

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Characters outside the alphabet, such as line breaks, are skipped before the length is checked.
// The result is none when what remains is not a multiple of four characters, ends in more than two
// '=' or has one before the final run. Empty text gives empty bytes.
std::optional<Bytes> decodeBase64(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (c == '=' || base64Value(c) >= 0) kept.push_back(c);
  if (kept.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < kept.size() && kept[kept.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return std::nullopt;
  if (kept.find('=') < kept.size() - padding) return std::nullopt;

  Bytes out;
  out.reserve(kept.size() / 4 * 3);
  std::uint32_t group = 0;
  int bits = 0;
  for (std::size_t i = 0; i < kept.size() - padding; ++i) {
    group = (group << 6) | static_cast<std::uint32_t>(base64Value(kept[i]));
    bits += 6;
    // `group` holds the bits not yet written. The text TWE= has three digits, or 18 bits: two
    // bytes, 'M' and 'a', come out and the last 2 bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(group >> bits));
      group &= (1u << bits) - 1;
    }
  }
  return out;
}

PickleValue PickleValue::ofInt(std::int64_t value) {
  PickleValue v;
  v.case_ = Case::int_;
  v.integer_ = value;
  v.hash_ = mix(1, std::hash<std::int64_t>{}(value));
  return v;
}

PickleValue PickleValue::ofStr(std::shared_ptr<const std::string> text) {
  PickleValue v;
  v.case_ = Case::str;
  v.hash_ = mix(2, std::hash<std::string>{}(*text));
  v.text_ = std::move(text);
  return v;
}

PickleValue PickleValue::ofGlobal(std::shared_ptr<const std::string> module, std::shared_ptr<const std::string> name) {
  PickleValue v;
  v.case_ = Case::global;
  v.hash_ = mix(mix(3, std::hash<std::string>{}(*module)), std::hash<std::string>{}(*name));
  v.text_ = std::move(module);
  v.name_ = std::move(name);
  return v;
}

// Hash and weight are combined from those stored in the items, not found by walking down, so
// building a tuple costs time for its direct items alone. A tuple placed twice counts twice in the
// weight.
PickleValue PickleValue::ofTuple(std::vector<PickleValue> items) {
  PickleValue v;
  v.case_ = Case::tuple;
  v.hash_ = 4;
  for (const auto& item : items) {
    v.hash_ = mix(v.hash_, item.hash_);
    v.weight_ += item.weight_;
  }
  v.parts_ = std::make_shared<const std::vector<PickleValue>>(std::move(items));
  return v;
}

PickleValue PickleValue::ofSlice(PickleValue start, PickleValue stop, PickleValue step) {
  auto v = ofTuple({std::move(start), std::move(stop), std::move(step)});
  v.case_ = Case::slice;
  v.hash_ = mix(v.hash_, 5);
  return v;
}

// Hash and equality use the dict's address, so a dict can keep changing without its value's hash
// going stale.
PickleValue PickleValue::ofDict(PickleDict* dict) {
  PickleValue v;
  v.case_ = Case::dict;
  v.dict_ = dict;
  v.hash_ = mix(6, std::hash<const void*>{}(dict));
  return v;
}

PickleValue PickleValue::none() {
  PickleValue v;
  v.hash_ = 7;
  return v;
}

std::string PickleValue::kind() const {
  switch (case_) {
    case Case::int_: return "an int";
    case Case::str: return "a str";
    case Case::global: return "the global " + *text_ + "." + *name_;
    case Case::tuple: return "a tuple";
    case Case::slice: return "a slice";
    case Case::dict: return "a dict";
    case Case::none: return "None";
  }
  return "None";
}

bool PickleValue::isSliceCallable() const {
  // `__builtin__` is the Python 2 name of the module, which Python 3 also writes for protocol 2.
  return case_ == Case::global && *name_ == "slice" && (*text_ == "builtins" || *text_ == "__builtin__");
}

// Tuples and slices nest at most maxWeight deep, so this recursion is bounded.
bool PickleValue::operator==(const PickleValue& other) const {
  // Unequal hashes prove inequality, equal ones prove nothing, so the contents are still compared;
  // shared pointers cut that short.
  if (case_ != other.case_ || hash_ != other.hash_) return false;
  switch (case_) {
    case Case::int_: return integer_ == other.integer_;
    case Case::str: return text_ == other.text_ || *text_ == *other.text_;
    case Case::global:
      return (text_ == other.text_ || *text_ == *other.text_) && (name_ == other.name_ || *name_ == *other.name_);
    case Case::tuple:
    case Case::slice: return parts_ == other.parts_ || *parts_ == *other.parts_;
    case Case::dict: return dict_ == other.dict_;
    case Case::none: return true;
  }
  return false;
}

// As in Python, setting a key again replaces the value and keeps the entry's first position.
// `index_` maps hashes to positions in `items`, so entries must not be removed or reordered
// without rebuilding it.
void PickleDict::set(PickleValue key, PickleValue value) {
  auto [first, last] = index_.equal_range(key.hash());
  std::size_t found = items.size();
  for (auto it = first; it != last; ++it)
    if (it->second < found && items[it->second].first == key) found = it->second;
  if (found < items.size()) {
    items[found].second = std::move(value);
    return;
  }
  index_.emplace(key.hash(), items.size());
  items.emplace_back(std::move(key), std::move(value));
}

void PickleVM::fail(const std::string& message, std::size_t offset) const {
  throw OnnxError(fmt::format("output_slices pickle: {} (offset {})", message, offset));
}

std::span<const std::uint8_t> PickleVM::take(std::size_t n) {
  // `pos_` never passes the end, so the subtraction cannot wrap, whereas `pos_ + n` could for a
  // huge n.
  if (bytes_.size() - pos_ < n) fail("truncated");
  auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

// Little-endian; n must be at most 8, since a larger shift would be undefined.
std::uint64_t PickleVM::uint(std::size_t n) {
  std::uint64_t value = 0;
  auto b = take(n);
  for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return value;
}

std::shared_ptr<const std::string> PickleVM::intern(std::string_view text) {
  if (auto it = strings_.find(text); it != strings_.end()) return it->second;
  auto owned = std::make_shared<const std::string>(text);
  // The key views the characters of the string that the entry itself holds, so it lives as long as
  // the entry. Keying on `text` would leave a view into the caller's buffer.
  strings_.emplace(std::string_view(*owned), owned);
  return owned;
}

std::shared_ptr<const std::string> PickleVM::string(std::size_t n) {
  auto b = take(n);
  if (!isValidUtf8(b)) fail("a string that is not UTF-8");
  return intern({reinterpret_cast<const char*>(b.data()), b.size()});
}

std::shared_ptr<const std::string> PickleVM::line() {
  std::size_t end = pos_;
  while (end < bytes_.size() && bytes_[end] != 0x0A) ++end;
  if (end >= bytes_.size()) fail("GLOBAL without a newline");
  auto b = bytes_.subspan(pos_, end - pos_);
  pos_ = end + 1;
  if (!isValidUtf8(b)) fail("a GLOBAL name that is not UTF-8");
  return intern({reinterpret_cast<const char*>(b.data()), b.size()});
}

std::int64_t PickleVM::long_(std::span<const std::uint8_t> b) {
  if (b.empty()) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < b.size(); ++i) value |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  // Sign-extends a short number: one byte 0xFF becomes -1. A full 8 bytes needs no extension, and
  // shifting by 64 would be undefined.
  if (b.size() < 8 && (b.back() & 0x80)) value |= ~std::uint64_t{0} << (8 * b.size());
  return static_cast<std::int64_t>(value);
}

PickleValue PickleVM::pop() {
  if (stack_.empty()) fail("pop from an empty stack");
  // Items below the latest mark belong to an enclosing collection. Refusing them keeps each mark
  // at or below the stack size, which `popMark` relies on for its iterators.
  if (!marks_.empty() && stack_.size() - 1 < marks_.back()) fail("pop past a MARK");
  auto value = std::move(stack_.back());
  stack_.pop_back();
  return value;
}

std::vector<PickleValue> PickleVM::pop(std::size_t n) {
  if (stack_.size() < n) fail("pop from an empty stack");
  if (!marks_.empty() && stack_.size() - n < marks_.back()) fail("pop past a MARK");
  std::vector<PickleValue> values(std::make_move_iterator(stack_.end() - static_cast<std::ptrdiff_t>(n)),
                                  std::make_move_iterator(stack_.end()));
  stack_.resize(stack_.size() - n);
  return values;
}

std::vector<PickleValue> PickleVM::popMark() {
  if (marks_.empty()) fail("no MARK to pop to");
  std::size_t mark = marks_.back();
  marks_.pop_back();
  std::vector<PickleValue> values(std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(mark)),
                                  std::make_move_iterator(stack_.end()));
  stack_.resize(mark);
  return values;
}

PickleDict& PickleVM::dict(std::size_t index) {
  // On an empty stack the callers' `stack_.size() - 1` wraps to the largest index, which this
  // range check rejects too.
  if (index >= stack_.size() || stack_[index].which() != PickleValue::Case::dict)
    fail("SETITEM on something that is not a dict");
  return *stack_[index].dict();
}

PickleValue PickleVM::recall(std::int64_t index, std::size_t offset) {
  auto it = memo_.find(index);
  if (it == memo_.end()) fail(fmt::format("memo {} was never stored", index), offset);
  return it->second;
}

// Stops tuples that grow by repetition: pairing a memoized tuple with itself roughly doubles the
// weight for a few bytes of input. `run` passes each tuple and slice it builds through here, which
// limits the work of comparing them.
PickleValue PickleVM::bounded(PickleValue value) {
  if (value.weight() > maxWeight) fail(fmt::format("a tuple or slice of more than {} values in all", maxWeight));
  return value;
}

PickleValue PickleVM::run() {
  while (pos_ < bytes_.size()) {
    std::size_t at = pos_;
    std::uint8_t op = bytes_[pos_++];
    switch (op) {
      case 0x80: {  // PROTO
        auto protocol = uint(1);
        if (protocol < 2 || protocol > 5) fail(fmt::format("pickle protocol {}; expected 2 to 5", protocol));
        break;
      }
      // The frame length is read past but not used, since the whole pickle is in memory.
      case 0x95: take(8); break;  // FRAME
      case 0x7D:                  // EMPTY_DICT
        // Values keep the bare address of the entry, so `dicts_` must not move its elements as it
        // grows. Copies on the stack and in the memo share the dict, so items set later show
        // through each of them.
        dicts_.emplace_back();
        push(PickleValue::ofDict(&dicts_.back()));
        break;
      case 0x28: marks_.push_back(stack_.size()); break;  // MARK
      case 0x73: {                                          // SETITEM
        // The value lies on top of its key, and once both are gone the dict is the top item.
        auto value = pop();
        auto key = pop();
        dict(stack_.size() - 1).set(std::move(key), std::move(value));
        break;
      }
      case 0x75: {  // SETITEMS
        auto values = popMark();
        if (values.size() % 2 != 0) fail("SETITEMS with an odd number of items");
        auto& target = dict(stack_.size() - 1);
        for (std::size_t i = 0; i < values.size(); i += 2) target.set(std::move(values[i]), std::move(values[i + 1]));
        break;
      }
      case 0x58: push(PickleValue::ofStr(string(uint(4)))); break;  // BINUNICODE
      case 0x8C: push(PickleValue::ofStr(string(uint(1)))); break;  // SHORT_BINUNICODE
      case 0x8D: {                                                   // BINUNICODE8
        auto length = uint(8);
        if (length > bytes_.size()) fail("a string longer than the pickle");
        push(PickleValue::ofStr(string(length)));
        break;
      }
      case 0x63: {  // GLOBAL
        auto module = line();
        auto name = line();
        push(PickleValue::ofGlobal(std::move(module), std::move(name)));
        break;
      }
      case 0x93: {  // STACK_GLOBAL
        auto name = pop();
        auto module = pop();
        if (module.which() != PickleValue::Case::str || name.which() != PickleValue::Case::str)
          fail("STACK_GLOBAL needs two strings");
        push(PickleValue::ofGlobal(intern(module.text()), intern(name.text())));
        break;
      }
      // This four-byte form is signed, so FF FF FF FF gives -1; the one- and two-byte forms below
      // are unsigned, so a single FF gives 255.
      case 0x4A: push(PickleValue::ofInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(uint(4))))); break;
      case 0x4B: push(PickleValue::ofInt(static_cast<std::int64_t>(uint(1)))); break;
      case 0x4D: push(PickleValue::ofInt(static_cast<std::int64_t>(uint(2)))); break;
      case 0x8A: {  // LONG1
        auto count = uint(1);
        // The bytes are taken before the width is checked, so a short input is reported as
        // truncated; the width error points just after the count.
        std::size_t afterCount = pos_;
        auto b = take(count);
        if (count > 8) fail("an int wider than 64 bits", afterCount);
        push(PickleValue::ofInt(long_(b)));
        break;
      }
      case 0x4E: push(PickleValue::none()); break;
      case 0x74: push(bounded(PickleValue::ofTuple(popMark()))); break;
      case 0x85: push(bounded(PickleValue::ofTuple(pop(1)))); break;
      case 0x86: push(bounded(PickleValue::ofTuple(pop(2)))); break;
      case 0x87: push(bounded(PickleValue::ofTuple(pop(3)))); break;
      case 0x52: {  // REDUCE
        auto arguments = pop();
        auto callable = pop();
        if (!callable.isSliceCallable())
          fail("REDUCE of " + callable.kind() + "; only builtins.slice is allowed");
        if (arguments.which() != PickleValue::Case::tuple) fail("REDUCE with " + arguments.kind() + " for arguments");
        const auto& a = arguments.parts();
        // Python's argument order: slice(5) sets the stop, not the start, and omitted parts become
        // None.
        if (a.size() == 1) push(bounded(PickleValue::ofSlice(PickleValue::none(), a[0], PickleValue::none())));
        else if (a.size() == 2) push(bounded(PickleValue::ofSlice(a[0], a[1], PickleValue::none())));
        else if (a.size() == 3) push(bounded(PickleValue::ofSlice(a[0], a[1], a[2])));
        else fail(fmt::format("slice() with {} arguments", a.size()));
        break;
      }
      case 0x94:  // MEMOIZE
        if (stack_.empty()) fail("MEMOIZE on an empty stack");
        // The next index is the number of stored entries, read before `[]` inserts, so a MEMOIZE
        // on an empty memo uses 0.
        memo_[static_cast<std::int64_t>(memo_.size())] = stack_.back();
        break;
      case 0x71:  // BINPUT
        if (stack_.empty()) fail("BINPUT on an empty stack");
        memo_[static_cast<std::int64_t>(uint(1))] = stack_.back();
        break;
      case 0x72:  // LONG_BINPUT
        if (stack_.empty()) fail("LONG_BINPUT on an empty stack");
        memo_[static_cast<std::int64_t>(uint(4))] = stack_.back();
        break;
      case 0x68: {  // BINGET
        // Taken before the operand is read, so that an unknown index is reported at the operand.
        std::size_t offset = pos_;
        push(recall(static_cast<std::int64_t>(uint(1)), offset));
        break;
      }
      case 0x6A: {  // LONG_BINGET
        std::size_t offset = pos_;
        push(recall(static_cast<std::int64_t>(uint(4)), offset));
        break;
      }
      case 0x2E:  // STOP
        // A complete pickle leaves one value and no open mark. Bytes after STOP are not looked at.
        if (stack_.size() != 1 || !marks_.empty()) fail(fmt::format("STOP with {} values on the stack", stack_.size()));
        return stack_.back();
      default: {
        std::string character = (op >= 0x21 && op <= 0x7E) ? fmt::format(" ('{}')", static_cast<char>(op)) : "";
        throw OnnxError(fmt::format("output_slices pickle: unsupported opcode 0x{:x}{} at offset {}", op, character, at));
      }
    }
  }
  fail("the pickle ends without STOP");
}

std::vector<OutputSlice> OutputSlices::decode(std::string_view base64) {
  auto bytes = decodeBase64(base64);
  if (!bytes) throw OnnxError("output_slices is not valid base64");
  return decode(std::span<const std::uint8_t>(*bytes));
}

std::vector<OutputSlice> OutputSlices::decode(std::span<const std::uint8_t> pickle) {
  // `vm` has to stay in scope through the loop below, because `value` merely points to a dict that
  // it owns.
  PickleVM vm(pickle);
  auto value = vm.run();
  if (value.which() != PickleValue::Case::dict)
    throw OnnxError("output_slices pickle holds " + value.kind() + ", not a dict");
  std::vector<OutputSlice> slices;
  for (const auto& [key, slice] : value.dict()->items) {
    if (key.which() != PickleValue::Case::str)
      throw OnnxError("output_slices pickle has " + key.kind() + " key; expected str");
    const auto& name = key.text();
    if (slice.which() != PickleValue::Case::slice)
      throw OnnxError("output_slices entry " + name + " is " + slice.kind() + ", not a slice");
    const auto& parts = slice.parts();
    const auto& step = parts[2];
    // A step of 1 means the same as None and is accepted; the step itself is not passed on.
    if (!(step.which() == PickleValue::Case::none || (step.which() == PickleValue::Case::int_ && step.integer() == 1)))
      throw OnnxError("output_slices entry " + name + " has a step; expected None");
    // None becomes an open bound. Negative ints are passed on unchanged, so slice(-3, None) gives
    // start -3 and no stop.
    auto bound = [&](const PickleValue& b) -> std::optional<std::int64_t> {
      if (b.which() == PickleValue::Case::int_) return b.integer();
      if (b.which() == PickleValue::Case::none) return std::nullopt;
      throw OnnxError("output_slices entry " + name + " has " + b.kind() + " for a bound; expected an int or None");
    };
    auto start = bound(parts[0]);
    auto stop = bound(parts[1]);
    slices.push_back({name, start, stop});
  }
  return slices;
}

}  // namespace torvane::onnx
