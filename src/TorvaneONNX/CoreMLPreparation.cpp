/*
 * Turns one ONNX model into one or more part files in a folder. A path is mapped and wrapped as a
 * Source, the Source is decoded, the pipeline yields named part models, those get their cache key
 * unless the layout is plain, and write() encodes and streams them. Weights can stay in the source
 * as ranges until the part writer reads them, so the Source has to outlive the whole run. Encoding
 * finishes for every part before the first change on disk, and a failing write removes the parts
 * completed before it.
 */
#include "TorvaneONNX/CoreMLPreparation.h"

#include "TorvaneONNX/Decode.h"
#include "TorvaneONNX/Encode.h"
#include "TorvaneONNX/MappedFile.h"
#include "TorvaneONNX/PartWriter.h"
#include "platform/Checked.h"

#include <algorithm>
#include <unistd.h>

#include <fmt/format.h>

namespace torvane::onnx {

std::string CoreMLPreparation::cacheKey(std::string_view stem, std::string_view part) {
  std::string key;
  for (std::string_view text : {stem, part})
    for (char c : text) {
      // The limit is tested before the next character is looked at, so the key stops at 63 kept
      // characters whichever text they come from. A stem of 60 letters with the part "vision"
      // gives the stem followed by "vis".
      if (key.size() == 63) return key;
      // Bytes of multi-byte UTF-8 sequences are all >= 0x80, so they are dropped with their scalar.
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(c);
    }
  return key;
}

void CoreMLPreparation::stampCacheKey(Model& model, const std::string& key) {
  // Both names are cleared first, so a model that was stamped before ends with one key instead of
  // two. The new entry has no raw range, because no bytes of the source file hold it.
  std::erase_if(model.props, [](const Prop& p) { return p.key == cacheKeyProp || p.key == legacyCacheKeyProp; });
  model.props.push_back(Prop{std::nullopt, std::string(cacheKeyProp), key});
}

std::int64_t CoreMLPreparation::weightBytes(const Graph& graph) {
  std::int64_t total = 0;
  for (const auto& tensor : graph.initializers) {
    if (!tensor.raw) continue;
    auto sum = platform::checkedAdd<std::int64_t>(total, tensor.raw->count());
    if (!sum) throw OnnxError("the weights of a part add up to more bytes than fit 64 bits");
    total = *sum;
  }
  return total;
}

CoreMLPreparation::Report CoreMLPreparation::prepare(const std::filesystem::path& source,
                                                     const std::filesystem::path& into, Layout layout,
                                                     const CacheKey& cacheKey,
                                                     const std::function<void(double)>& progress,
                                                     const Patches::Note& note) {
  // The mapping must stay alive until the inner call returns, because the part writer still reads
  // from the source while it writes.
  MappedFile file(source);
  return prepare(Source(file.bytes()), into, layout, cacheKey, progress, note);
}

CoreMLPreparation::Report CoreMLPreparation::prepare(const Source& source, const std::filesystem::path& into,
                                                     Layout layout, const CacheKey& cacheKey,
                                                     const std::function<void(double)>& progress,
                                                     const Patches::Note& note) {
  auto decoded = Decode::preparable(source);
  auto result = pipeline(std::move(decoded.model), std::move(decoded.graph), source, layout, note);
  if (layout != Layout::plain)
    for (auto& part : result.parts) stampCacheKey(part.model, cacheKey(part.name));
  Report report = std::move(result.counts);
  report.parts = write(result.parts, source, into, progress);
  return report;
}

std::vector<CoreMLPreparation::Part> CoreMLPreparation::write(const std::vector<NamedModel>& parts,
                                                              const Source& source,
                                                              const std::filesystem::path& into,
                                                              const std::function<void(double)>& progress) {
  struct Planned {
    Encoded encoded;
    std::int64_t weightBytes;
  };
  std::vector<Planned> planned;
  std::int64_t planTotal = 0;
  for (const auto& part : parts) {
    Planned p{Encode::model(part.model, source), part.model.graph ? weightBytes(*part.model.graph) : 0};
    auto sum = platform::checkedAdd<std::int64_t>(planTotal, p.encoded.count());
    if (!sum) throw OnnxError("the parts add up to more bytes than fit 64 bits");
    planTotal = *sum;
    planned.push_back(std::move(p));
  }
  // With nothing to write the sum is 0, and the floor of 1 keeps the progress division finite.
  double total = static_cast<double>(std::max<std::int64_t>(1, planTotal));

  std::filesystem::create_directories(into);

  std::vector<Part> written;
  try {
    std::int64_t done = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto url = into / (parts[i].name + ".onnx");
      std::function<void(std::int64_t)> onWrite;
      // Progress runs over all parts together: with parts of 300 and 100 bytes, n = 50 in the
      // second reports (300 + 50) / 400 = 0.875.
      if (progress) onWrite = [&](std::int64_t n) { progress(static_cast<double>(done + n) / total); };
      PartWriter::write(planned[i].encoded, source, url, onWrite);
      written.push_back(Part{parts[i].name, url, planned[i].weightBytes});
      done += planned[i].encoded.count();
    }
  } catch (...) {
    // The failing part left nothing; the parts completed before it go too.
    for (const auto& part : written) ::unlink(part.url.c_str());
    throw;
  }
  if (progress) progress(1.0);
  return written;
}

}  // namespace torvane::onnx
