/*
 * Removes passthrough nodes from a graph and prints strings and nested number lists in Python's
 * notation. The removal walks the node list in place, reconnects the neighbours of each dropped
 * node through the two rename helpers, and then clears the opset import and value infos that no
 * longer apply. The text helpers hold no state; pyRepr also quotes the operator name when the
 * removal refuses a node.
 */
#include "TorvaneONNX/Patches.h"

#include "platform/Checked.h"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

namespace torvane::onnx {
namespace {

// The Unicode scalars of well-formed UTF-8 (names come from the decoder, which checks it).
std::vector<std::uint32_t> scalars(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many continuation bytes follow, and the mask keeps its payload bits.
    // For C3 A9, extra is 1, C3 & 1F gives 3, and (3 << 6) | 29 gives E9.
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    std::uint32_t v = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(v);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace

std::string pyRepr(std::string_view text) {
  bool single = text.find('\'') != std::string_view::npos;
  bool dbl = text.find('"') != std::string_view::npos;
  // Double quotes are used only when the text has a single quote and no double one, so it's prints
  // as "it's". With both present, single quotes enclose the text and those inside are escaped.
  char quote = single && !dbl ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == quote) { out += '\\'; out += quote; }
    else if (b < 32 || b == 127) out += fmt::format("\\x{:02x}", b);
    else out += c;  // bytes of non-ASCII scalars pass unchanged
  }
  out += quote;
  return out;
}

std::string pyStrList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + pyRepr(texts[i]);
  return out + "]";
}

std::string pyList(std::span<const std::int64_t> values, std::span<const std::int64_t> shape) {
  // An empty shape means a scalar, so the first value is printed without brackets.
  if (shape.empty()) return values.empty() ? "[]" : std::to_string(values[0]);
  auto rest = shape.subspan(1);
  // A product past 64 bits (never met: the values would not fit in memory) saturates.
  auto stride = std::max<std::int64_t>(
      platform::checkedProduct<std::int64_t>(rest).value_or(std::numeric_limits<std::int64_t>::max()), 1);
  std::string out = "[";
  for (std::int64_t i = 0; i < shape[0]; ++i) {
    if (i) out += ", ";
    if (rest.empty()) {
      out += static_cast<std::size_t>(i) < values.size() ? std::to_string(values[static_cast<std::size_t>(i)]) : "";
    } else {
      // Where item k begins in the flat values, clamped to their end so that too few values give
      // shorter items, not a read out of range. With shape [2, 3] the stride is 3 and item 1
      // covers values 3 up to 6.
      auto at = [&](std::int64_t k) {
        auto offset = platform::checkedMul(k, stride);
        return offset ? std::min(values.size(), static_cast<std::size_t>(*offset)) : values.size();
      };
      auto from = at(i), to = at(i + 1);
      out += pyList(values.subspan(from, to - from), rest);
    }
  }
  return out + "]";
}

bool pyLess(std::string_view a, std::string_view b) {
  auto x = scalars(a), y = scalars(b);
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// Only node slots change here and in renameInputs. Names in the graph's own outputs and value
// infos stay as they are, which the caller has to allow for.
void Patches::renameOutputs(Graph& graph, const std::string& name, const std::string& to) {
  for (auto& node : graph.nodes)
    for (auto& slot : node.outputs)
      if (slot == name) slot = to;
}

void Patches::renameInputs(Graph& graph, const std::string& name, const std::string& to) {
  for (auto& node : graph.nodes)
    for (auto& slot : node.inputs)
      if (slot == name) slot = to;
}

std::int64_t Patches::stripTinygradOps(Graph& graph, std::vector<OpsetImport>& opsets) {
  std::set<std::string> outputs;
  for (const auto& info : graph.outputs) outputs.insert(info.key());
  std::int64_t removed = 0;
  // The index moves on only past a kept node, since erasing brings the next one to the same
  // position.
  for (std::size_t i = 0; i < graph.nodes.size();) {
    const auto& node = graph.nodes[i];
    if (node.domainName() != tinygradDomain) {
      ++i;
      continue;
    }
    if (!among(passthroughOps, node.op()))
      throw OnnxError(fmt::format("unknown {} op {}; it may not be a no-op, so dropping it is not safe", tinygradDomain,
                                  pyRepr(node.op())));
    if (node.inputs.size() != 1 || node.outputs.size() != 1 || !node.attributes.empty())
      throw OnnxError(node.op() + " is not a plain one-in one-out passthrough");
    // Copies, because the renames below may rewrite this node's own slots and the erase destroys
    // them.
    std::string src = node.inputs[0], dst = node.outputs[0];
    // A graph output must keep its name, so the producer of src and its other readers switch to
    // dst. Otherwise the readers of dst switch to src: in A to x to Contiguous to y to B, B then
    // reads x.
    if (outputs.contains(dst)) {
      renameOutputs(graph, src, dst);
      renameInputs(graph, src, dst);
    } else {
      renameInputs(graph, dst, src);
    }
    graph.nodes.erase(graph.nodes.begin() + static_cast<std::ptrdiff_t>(i));
    ++removed;
  }
  if (removed == 0) return 0;
  // Each node of this domain has been removed or refused by now, so nothing needs the import.
  auto opset = std::find_if(opsets.begin(), opsets.end(), [](const OpsetImport& o) { return o.domain == tinygradDomain; });
  if (opset != opsets.end()) opsets.erase(opset);
  std::set<std::string> used;
  for (const auto& node : graph.nodes) {
    used.insert(node.inputs.begin(), node.inputs.end());
    used.insert(node.outputs.begin(), node.outputs.end());
  }
  // The renames leave names that no node reads or writes, and their recorded types go with them.
  std::erase_if(graph.valueInfo, [&](const ValueInfo& info) { return !used.contains(info.key()); });
  return removed;
}

}  // namespace torvane::onnx
