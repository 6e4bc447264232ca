#pragma once
// The "output_slices" metadata of a driving model: base64 text of a pickled dict from region
// name to slice over the flat output vector. The pickle is read by a small machine that knows
// only the opcodes such a dict needs and refuses every other one.
#include "TorvaneONNX/Protobuf.h"

#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

namespace torvane::onnx {

struct OutputSlice {
  std::string name;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> stop;
  bool operator==(const OutputSlice&) const = default;
};

struct OutputSlices {
  static std::vector<OutputSlice> decode(std::string_view base64);
  static std::vector<OutputSlice> decode(std::span<const std::uint8_t> pickle);
};

// The standard base64 alphabet, skipping characters outside it; none when the rest does not
// decode (length not a multiple of four, misplaced padding).
std::optional<Bytes> decodeBase64(std::string_view text);

struct PickleDict;

// A value the pickle machine builds. Copies are cheap: texts and the parts of tuples and
// slices are shared, dicts are references.
class PickleValue {
 public:
  enum class Case { int_, str, global, tuple, slice, dict, none };

  static PickleValue ofInt(std::int64_t value);
  static PickleValue ofStr(std::shared_ptr<const std::string> text);
  static PickleValue ofGlobal(std::shared_ptr<const std::string> module, std::shared_ptr<const std::string> name);
  static PickleValue ofTuple(std::vector<PickleValue> items);
  static PickleValue ofSlice(PickleValue start, PickleValue stop, PickleValue step);
  static PickleValue ofDict(PickleDict* dict);
  static PickleValue none();

  Case which() const { return case_; }
  std::int64_t integer() const { return integer_; }
  const std::string& text() const { return *text_; }      // str; a global's module
  const std::string& name() const { return *name_; }      // a global's name
  const std::vector<PickleValue>& parts() const { return *parts_; }  // tuple items; slice start, stop, step
  PickleDict* dict() const { return dict_; }
  // Values counted through nested tuples and slices (1 for a leaf or a dict).
  std::size_t weight() const { return weight_; }
  std::size_t hash() const { return hash_; }

  std::string kind() const;
  bool isSliceCallable() const;
  bool operator==(const PickleValue& other) const;

 private:
  Case case_ = Case::none;
  std::int64_t integer_ = 0;
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const std::string> name_;
  std::shared_ptr<const std::vector<PickleValue>> parts_;
  PickleDict* dict_ = nullptr;
  std::size_t weight_ = 1;
  std::size_t hash_ = 0;
};

struct PickleDict {
  std::vector<std::pair<PickleValue, PickleValue>> items;
  // Replaces the value of the first equal key in place, or appends the pair.
  void set(PickleValue key, PickleValue value);

 private:
  std::unordered_multimap<std::size_t, std::size_t> index_;  // key hash -> item
};

// One run over one pickle. Dicts live as long as the machine.
class PickleVM {
 public:
  explicit PickleVM(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  PickleValue run();

  // Tuples and slices hold at most this many values in all, which bounds the cost of comparing
  // keys and the depth of nesting.
  static constexpr std::size_t maxWeight = 256;

 private:
  std::span<const std::uint8_t> take(std::size_t n);
  std::uint64_t uint(std::size_t n);
  std::shared_ptr<const std::string> string(std::size_t n);
  std::shared_ptr<const std::string> line();
  std::shared_ptr<const std::string> intern(std::string_view text);
  static std::int64_t long_(std::span<const std::uint8_t> bytes);
  PickleValue pop();
  std::vector<PickleValue> pop(std::size_t n);
  std::vector<PickleValue> popMark();
  PickleDict& dict(std::size_t index);
  PickleValue recall(std::int64_t index, std::size_t offset);
  PickleValue bounded(PickleValue value);
  void push(PickleValue value) { stack_.push_back(std::move(value)); }
  [[noreturn]] void fail(const std::string& message) const { fail(message, pos_); }
  [[noreturn]] void fail(const std::string& message, std::size_t offset) const;

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::vector<PickleValue> stack_;
  std::vector<std::size_t> marks_;
  std::map<std::int64_t, PickleValue> memo_;
  std::deque<PickleDict> dicts_;
  std::unordered_map<std::string_view, std::shared_ptr<const std::string>> strings_;
};

}  // namespace torvane::onnx
