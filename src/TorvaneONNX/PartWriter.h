#pragma once
// Streams one encoded part model to disk: literal bytes are gathered in a small buffer, long
// ranges of the mapped source go straight to the file, and transposed or widened weights are
// produced band by band, so no whole weight or model is ever held in memory. The file is
// written under a temporary name beside the target and renamed into place only once every
// planned byte is written; on failure nothing is left under either name. The file is not
// flushed: a power cut may leave it incomplete until its user flushes it.
#include "TorvaneONNX/Encoded.h"

#include <filesystem>

namespace torvane::onnx {

class PartWriter {
 public:
  static constexpr std::size_t bufferSize = 1 << 20;  // the most the buffer holds
  static constexpr std::size_t chunkSize = 8 << 20;   // the largest single write of a long run
  static constexpr std::size_t blockSize = 4 << 20;   // the size aimed at for a transposed band
  static constexpr std::size_t widenBandElements = 1 << 20;

  // Writes `encoded` to `path` and calls `onWrite` with the running byte total after every
  // write to the file. Throws OnnxError for an unreadable weight or a size mismatch, and
  // std::system_error when the file cannot be created, written or closed.
  static void write(const Encoded& encoded, const Source& source, const std::filesystem::path& path,
                    const std::function<void(std::int64_t)>& onWrite = {});

  // Half-precision bit patterns at src (little-endian, unaligned) to single precision at dst.
  static void widenBand(const std::uint8_t* src, std::uint8_t* dst, std::size_t count);

 private:
  using Sink = std::function<void(std::span<const std::uint8_t>)>;

  PartWriter(int fd, std::function<void(std::int64_t)> onWrite);

  void write(std::span<const std::uint8_t> bytes);
  void flush();
  void transpose(const Transpose& t, const Source& source, const Sink* sink);
  void transpose(std::span<const std::uint8_t> raw, const Transpose& t, const Sink* sink);
  void widen(const Widen& w, const Source& source);
  void widen(std::span<const std::uint8_t> raw, std::int64_t expected);
  // float16 elements kept as int32_data varints, decoded band by band.
  void widenTyped(const Tensor& tensor, const Source& source, std::int64_t expected);
  // Hands bytes to the file and reports the new total.
  void emit(std::span<const std::uint8_t> bytes);

  int fd_;
  Bytes buffer_;
  std::int64_t written_ = 0;
  std::function<void(std::int64_t)> onWrite_;
};

}  // namespace torvane::onnx
