// libFuzzer target over a driving model's spec as the model server reads it (its JSON form,
// with the input and output shapes, slices and frame skip a model declares) and the frame
// staging built from it: a spec is refused (a decoding, host or staging error) or gives a
// staging that takes frames of its request layout, prestaged in pieces of any size, and keeps
// every read and write inside the request and the engine's buffers; the check made before a
// model is accepted agrees with it.
#include "FuzzInput.h"

#include "fakes/TorvaneFakeEngine.h"
#include "TorvaneServer/Engine/ModelSpec.h"
#include "TorvaneServer/Engine/Staging.h"
#include "TorvaneServer/Wire/WireProtocol.h"

#include <nlohmann/json.hpp>

#include <vector>

using namespace torvane::server;
using namespace torvane::server::testing;

namespace {

constexpr std::int64_t mostElements = 1 << 16;  // the fuzzer's own bound on a buffer

// An engine with a buffer for every input and output the spec names, of the type the input's
// byte chooses; nullopt for buffers past the bound.
std::optional<std::vector<TensorSpec>> tensors(const std::vector<NamedShape>& shapes, fuzz::Input& in) {
  static constexpr ElementType types[] = {ElementType::float_, ElementType::float16, ElementType::uint8,
                                          ElementType::int32, ElementType::double_};
  std::vector<TensorSpec> out;
  for (const NamedShape& shape : shapes) {
    const TensorSpec spec{shape.name, types[in.byte() % std::size(types)], shape.shape};
    try {
      if (spec.count() > mostElements) return std::nullopt;
    } catch (const HostError&) {
      return std::nullopt;
    }
    out.push_back(spec);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::string_view text = in.take(in.u16());
  ModelSpec spec;
  try {
    spec = ModelSpec::from(nlohmann::ordered_json::parse(text));
  } catch (const std::exception&) {
    return 0;
  }
  auto inputs = tensors(spec.inputShapes, in);
  auto outputs = tensors(spec.outputShapes, in);
  if (!inputs || !outputs) return 0;
  // The check made before a model is accepted agrees with the staging for an engine at single
  // precision: what it passes stages, what it refuses does not.
  bool allFloat = true;
  for (const auto* list : {&*inputs, &*outputs})
    for (const TensorSpec& tensor : *list) allFloat = allFloat && tensor.type == ElementType::float_;
  bool checked = true;
  try {
    Staging::checkSpec(spec);
  } catch (const StagingError&) {
    checked = false;
  } catch (const HostError&) {
    checked = false;
  }
  std::unique_ptr<FrameStaging> staging;
  std::shared_ptr<FakeEngine> engine;
  try {
    if (spec.inferReqBytes() > mostElements * 8) return 0;
    engine = std::make_shared<FakeEngine>(*inputs, *outputs);
    staging = Staging::forModel(spec, engine);
  } catch (const StagingError&) {
    if (allFloat && checked) __builtin_trap();
    return 0;
  } catch (const HostError&) {
    if (allFloat && checked) __builtin_trap();
    return 0;
  }
  if (allFloat && !checked) __builtin_trap();
  const FrameLayout& layout = staging->layout();
  if (layout.warpedBytes < 0 || layout.requestBytes < Wire::inferReqSize + layout.warpedBytes) __builtin_trap();
  // Frames as a session hands them over: each a few prestaged pieces of what follows the
  // request's head (as much as has arrived, the packed section too), then the whole request,
  // with bytes from the input (zeros once it is used up).
  std::vector<std::uint8_t> request(static_cast<std::size_t>(layout.requestBytes));
  const std::uint8_t* warped = request.data() + Wire::inferReqSize;
  const std::int64_t afterHead = layout.requestBytes - Wire::inferReqSize;
  for (std::uint64_t arrival = 1; !in.empty() && arrival < 64; ++arrival) {
    for (std::uint8_t& b : request) b = in.byte();
    const std::uint8_t pieces = in.byte() % 4;
    std::int64_t arrived = 0;
    for (std::uint8_t p = 0; p < pieces; ++p) {
      arrived = std::min(afterHead, arrived + in.u16());
      staging->prestage(arrival, warped, arrived);
    }
    try {
      staging->stage(warped, warped + layout.warpedBytes, in.byte() % 2 ? arrival : 0);
    } catch (const std::exception&) {
      continue;  // a frame the engine refuses; the session answers it as failed
    }
    // As the session does: the outputs kept when they are floats, then the frame filed away.
    if (layout.output && (layout.outputType == ElementType::float_ || layout.outputType == ElementType::float16))
      staging->keep(layout.output, *layout.outputType);
    if (in.byte() % 2) staging->settle();
    if (in.byte() % 8 == 0) staging->reset();
  }
  return 0;
}
