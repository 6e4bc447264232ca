// The small group of nodes at the end of the vision trunk that feed the output Concat (the
// vision heads) computed in single precision on a graph that is otherwise half precision.
#include "TorvaneONNX/NameBook.h"
#include "TorvaneONNX/Patches.h"
#include "TorvaneONNX/Split.h"
#include "platform/Logger.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace torvane::onnx {
namespace {

// Gives names taken from unordered sets a fixed order, so that the new names, the added
// initializers and the messages come out the same on each run.
std::vector<std::string> sortedPy(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return pyLess(a, b); });
  return names;
}

Node cast(std::string input, std::string output, std::string name, std::int64_t to) {
  Node n;
  n.inputs = {std::move(input)};
  n.outputs = {std::move(output)};
  n.name = std::move(name);
  n.opType = "Cast";
  n.attributes.push_back(Attribute::ofInt("to", to));
  return n;
}

}  // namespace

// The logger is built on the first call and shared by later ones.
const platform::Logger& Patches::log() {
  static const platform::Logger logger("io.halvarn.torvane", "onnx");
  return logger;
}

// Walks back from the Concats that write graph outputs. A node joins when the vision mask covers
// it, its operator is in headOps, it writes no graph output, and its outputs go only to heads or
// to those Concats. Returns node indexes in ascending order, or nothing when there is no such
// Concat or the group is too large.
std::vector<std::size_t> Patches::visionHeads(const Graph& graph) {
  auto mask = Split::visionMask(graph);
  std::unordered_set<std::string> outputs;
  for (const auto& info : graph.outputs) outputs.insert(info.key());
  auto writesOutput = [&](const Node& n) {
    return std::any_of(n.outputs.begin(), n.outputs.end(), [&](const auto& o) { return outputs.contains(o); });
  };
  // These are where the walk starts and are not heads themselves: writesOutput rejects them below,
  // so they go on reading the original value names.
  std::unordered_set<std::size_t> concats;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i)
    if (graph.nodes[i].op() == "Concat" && writesOutput(graph.nodes[i])) concats.insert(i);
  if (concats.empty()) return {};

  std::unordered_map<std::string, std::vector<std::size_t>> consumers;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i)
    for (const auto& name : graph.nodes[i].inputs) consumers[name].push_back(i);

  std::unordered_set<std::size_t> heads;
  // Repeats until a pass adds nothing. Scanning from the back meets readers before producers in an
  // ordered graph, so a chain A, B, Concat is collected in one pass, B first and then A, and a
  // second pass finds no change.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = graph.nodes.size(); i-- > 0;) {
      const auto& node = graph.nodes[i];
      if (heads.contains(i) || !mask[i] || !among(headOps, node.op()) || writesOutput(node)) continue;
      bool feedsHeads = std::all_of(node.outputs.begin(), node.outputs.end(), [&](const auto& o) {
        auto c = consumers.find(o);
        // An output that nothing reads disqualifies the node, since it does not lead to a Concat.
        return c != consumers.end() && !c->second.empty() &&
               std::all_of(c->second.begin(), c->second.end(),
                           [&](std::size_t j) { return heads.contains(j) || concats.contains(j); });
      });
      if (feedsHeads) {
        heads.insert(i);
        changed = true;
      }
    }
  }
  // A group over the limit is given up as a whole, not cut down to size.
  if (heads.size() > static_cast<std::size_t>(headMaxNodes)) return {};
  std::vector<std::size_t> sorted(heads.begin(), heads.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// Makes all its checks before the first change, so a refusal returns 0 with the graph as it was.
// After that it picks the float32 names, rebuilds the node list with Casts at the border of the
// group, and removes initializers and type records that no longer apply. Returns the number of
// heads.
std::int64_t Patches::headsInFP32(Graph& graph, const Source& source, const Note& note) {
  auto stayFP16 = [&](const std::string& line) {
    log().error(line);
    if (note) note(line);
    return std::int64_t{0};
  };
  auto heads = visionHeads(graph);
  if (heads.empty())
    return stayFP16(fmt::format("heads_in_fp32: no heads found after the vision trunk (no output Concat they feed, or "
                                "more than {} nodes); the whole graph stays fp16",
                                headMaxNodes));
  std::unordered_set<std::size_t> isHead(heads.begin(), heads.end());
  auto index = lastIndexByName(graph.initializers);

  // Sorts what the heads read into three groups: constants, values made by other heads, and
  // external values from the rest of the graph. Only the external ones need a Cast on the way in.
  std::unordered_set<std::string> headOutputs;
  for (auto i : heads) headOutputs.insert(graph.nodes[i].outputs.begin(), graph.nodes[i].outputs.end());
  std::unordered_set<std::string> weightSet, externalSet;
  for (auto i : heads)
    for (const auto& n : graph.nodes[i].inputs) {
      // An empty name stands for an omitted optional input.
      if (n.empty()) continue;
      if (index.contains(n)) weightSet.insert(n);
      else if (!headOutputs.contains(n)) externalSet.insert(n);
    }
  auto types = staticTypes(graph);
  auto externals = sortedPy({externalSet.begin(), externalSet.end()});
  auto weights = sortedPy({weightSet.begin(), weightSet.end()});

  // An external value without a type stops the whole preparation with an exception, unlike the
  // refusals below. It also means that types.at finds each name in the next loop.
  for (const auto& x : externals)
    if (!types.contains(x))
      throw OnnxError("the export records no type for " + x + "; this model cannot be prepared on iPhone or iPad");
  std::vector<std::string> notHalf;
  for (const auto& x : externals)
    if (types.at(x) != DataType::float16) notHalf.push_back(x);
  if (!notHalf.empty())
    return stayFP16(fmt::format("heads_in_fp32: a head reads {}, which is not fp16; the whole graph stays fp16",
                                pyStrList(notHalf)));
  std::vector<std::string> odd;
  for (const auto& w : weights) {
    auto type = graph.initializers[index.at(w)].elementType();
    // A float32 weight is fine as it is and a float16 one gets widened. Any other type refuses the
    // rewrite, so a single int64 shape constant read by a head is enough.
    if (type != DataType::float16 && type != DataType::float_) odd.push_back(w);
  }
  if (!odd.empty())
    return stayFP16(fmt::format("heads_in_fp32: head weights {} are neither fp16 nor fp32; the whole graph stays fp16",
                                pyStrList(odd)));

  std::unordered_set<std::string> usedOutside;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i)
    if (!isHead.contains(i)) usedOutside.insert(graph.nodes[i].inputs.begin(), graph.nodes[i].inputs.end());
  std::unordered_set<std::string> escaping, internal;
  // An escaping output has a reader outside the group, the output Concat included, and must still
  // exist as float16 under its old name. An internal one is read by heads alone, so it keeps its
  // name and simply becomes float32.
  for (const auto& o : headOutputs) (usedOutside.contains(o) ? escaping : internal).insert(o);

  NameBook names(graph);
  std::unordered_map<std::string, std::string> widened;  // float16 weight -> its float32 copy
  for (const auto& w : weights) {
    // Copied: appending may move the initializer list.
    Tensor weight = graph.initializers[index.at(w)];
    if (weight.elementType() != DataType::float16) continue;
    widened[w] = names.addInitializer(graph, widenedTensor(weight, w + "__fp32", source), source);
  }
  std::unordered_map<std::string, std::string> fp32Name;  // external input or escaping output -> float32 value
  // For an external x the heads will read x__fp32. For an escaping o the head will write o__fp32,
  // and a Cast then produces o.
  for (const auto& x : externals) fp32Name[x] = names.fresh(x + "__fp32");
  for (const auto& o : sortedPy({escaping.begin(), escaping.end()})) fp32Name[o] = names.fresh(o + "__fp32");

  std::vector<Node> rebuilt;
  rebuilt.reserve(graph.nodes.size() + externals.size() + escaping.size());
  std::unordered_set<std::string> castIn;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    Node node = graph.nodes[i];
    if (!isHead.contains(i)) {
      rebuilt.push_back(std::move(node));
      continue;
    }
    for (auto& input : node.inputs) {
      if (externalSet.contains(input)) {
        // The first head that reads the value gets the Cast right in front of it, and later heads
        // share the result. The Cast is built before input is renamed, because it has to read the
        // original name.
        if (castIn.insert(input).second)
          rebuilt.push_back(cast(input, fp32Name.at(input), names.freshNode(input + "__cast_fp32"), DataType::float_));
        input = fp32Name.at(input);
      } else if (escaping.contains(input)) {
        // A head that reads another head's escaping output takes the float32 value directly, not
        // the one rounded to float16.
        input = fp32Name.at(input);
      } else if (auto w = widened.find(input); w != widened.end()) {
        input = w->second;
      }
    }
    std::vector<std::string> escapes;
    for (auto& output : node.outputs)
      if (escaping.contains(output)) {
        escapes.push_back(output);
        output = fp32Name.at(output);
      }
    rebuilt.push_back(std::move(node));
    // The Casts back follow the node that computes their input. They write the original names, so
    // readers outside the group stay unchanged.
    for (const auto& o : escapes)
      rebuilt.push_back(cast(fp32Name.at(o), o, names.freshNode(o + "__cast_fp16"), DataType::float16));
  }
  graph.nodes = std::move(rebuilt);

  // A float16 weight goes once its float32 copy has replaced it, unless a node outside the heads
  // still reads it. In that case both stay.
  std::erase_if(graph.initializers, [&](const Tensor& t) {
    return widened.contains(t.key()) && widened.at(t.key()) != t.key() && !usedOutside.contains(t.key());
  });
  // The recorded types of internal values would still say float16, so they are dropped.
  std::erase_if(graph.valueInfo, [&](const ValueInfo& info) { return internal.contains(info.key()); });
  return static_cast<std::int64_t>(heads.size());
}

}  // namespace torvane::onnx
