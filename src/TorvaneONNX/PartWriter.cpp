/*
 * Turns the walk over an encoded model into ordered writes on one descriptor. Small literal runs
 * gather in buffer_, while transposed and widened weights are built in bands that bypass it, so
 * each band producer flushes the buffer first to keep the bytes in file order. Everything reaches
 * the file through emit, which keeps the running total in written_. The static write compares that
 * total with the planned size before it gives the temporary file its final name.
 */
#include "TorvaneONNX/PartWriter.h"

#include "TorvaneONNX/Elements.h"
#include "platform/Checked.h"
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace torvane::onnx {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}


// Copies columns c0 up to c1 of a row-major matrix so that each becomes a contiguous row of the
// band. In a 2 by 3 matrix with c0 = 1, the element at row 1, column 2 moves from index 1 * 3 + 2
// = 5 to index (2 - 1) * 2 + 1 = 3.
template <class Word>
void transposeWords(const std::uint8_t* raw, std::uint8_t* band, std::size_t rows, std::size_t cols,
                    std::size_t c0, std::size_t c1) {
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = c0; c < c1; ++c) {
      // Copied through memcpy because raw may start at an address not aligned for Word, where a
      // plain pointer read would be undefined.
      Word w;
      std::memcpy(&w, raw + (r * cols + c) * sizeof(Word), sizeof(Word));
      std::memcpy(band + ((c - c0) * rows + r) * sizeof(Word), &w, sizeof(Word));
    }
}

void transposeBand(const std::uint8_t* raw, std::uint8_t* band, std::size_t rows, std::size_t cols,
                   std::size_t size, std::size_t c0, std::size_t c1) {
  // A size known at compile time lets each element move as one load and store; other sizes give
  // the same layout through memcpy with a run-time length.
  switch (size) {
    case 1: return transposeWords<std::uint8_t>(raw, band, rows, cols, c0, c1);
    case 2: return transposeWords<std::uint16_t>(raw, band, rows, cols, c0, c1);
    case 4: return transposeWords<std::uint32_t>(raw, band, rows, cols, c0, c1);
    case 8: return transposeWords<std::uint64_t>(raw, band, rows, cols, c0, c1);
    default:
      for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = c0; c < c1; ++c)
          std::memcpy(band + ((c - c0) * rows + r) * size, raw + (r * cols + c) * size, size);
  }
}

std::string widenMismatch(std::int64_t have, std::int64_t expected) {
  return fmt::format("a weight has {} bytes where its fp32 copy expects {}", have, expected);
}

// Closes the descriptor on every way out unless released.
struct FdCloser {
  // Negative once released. The static write sets it to -1 before its own close, as closing twice
  // could hit a descriptor number that was already reused.
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Removes the temporary file on every way out unless released.
struct TempRemover {
  std::filesystem::path path;
  bool armed = true;
  ~TempRemover() {
    if (armed) ::unlink(path.c_str());
  }
};

}  // namespace

PartWriter::PartWriter(int fd, std::function<void(std::int64_t)> onWrite) : fd_(fd), onWrite_(std::move(onWrite)) {
  // No write lets the buffer grow past bufferSize, and clear keeps the capacity, so this one
  // allocation serves the writer's whole life.
  buffer_.reserve(bufferSize);
}

void PartWriter::write(const Encoded& encoded, const Source& source, const std::filesystem::path& path,
                       const std::function<void(std::int64_t)>& onWrite) {
  // A hidden temporary name in the same folder, so the final rename stays on one file system.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp fills in the X characters in place, so only after this call does temp hold the real
  // name that the remover and the rename need.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw OnnxError("could not create " + platform::shownPath(path));
  // Declared before the closer and so destroyed after it: on a failure the descriptor is closed
  // first, then the file is unlinked.
  TempRemover remover{temp};
  FdCloser closer{fd};  // mode 0600, as mkstemp makes it: the part is its user's alone

  PartWriter writer(fd, onWrite);
  encoded.walk(source, {[&](std::span<const std::uint8_t> bytes) { writer.write(bytes); },
                        [&](const Transpose& t) { writer.transpose(t, source, nullptr); },
                        [&](const Widen& w) { writer.widen(w, source); }});
  // Buffered bytes are not yet counted in written_, so this must come before the size check below.
  writer.flush();
  // Not flushed here: whoever trusts the part flushes it first, along with the rest it trusts.
  closer.fd = -1;
  // Checked because close can report a write error that earlier calls did not.
  if (::close(fd) != 0) throwErrno("could not close " + platform::shownPath(path));
  // Compared before the rename, so a file of the wrong length never takes the final name; the
  // throw leaves the remover armed.
  if (writer.written_ != encoded.count())
    throw OnnxError(fmt::format("wrote {} bytes of {} where {} were planned", writer.written_,
                                path.filename().string(), encoded.count()));
  // Replaces an existing file in one step: a reader that opens the path finds either the old file
  // or the complete new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) throwErrno("could not rename into " + platform::shownPath(path));
  remover.armed = false;
}

void PartWriter::emit(std::span<const std::uint8_t> bytes) {
  // The system may accept fewer bytes than asked, so the loop goes on with the rest until the span
  // is empty.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted call wrote nothing, so the same span is tried again.
      if (errno == EINTR) continue;
      throwErrno("could not write a part file");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    written_ += n;
  }
  if (onWrite_) onWrite_(written_);
}

void PartWriter::write(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() <= bufferSize) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return;
  }
  // Earlier bytes must reach the file before this run does. A run of at least bufferSize then
  // skips the buffer and goes out in chunks, 20 MiB as 8, 8 and 4, with progress reported after
  // each.
  flush();
  if (bytes.size() >= bufferSize) {
    for (std::size_t at = 0; at < bytes.size(); at += chunkSize) emit(bytes.subspan(at, std::min(chunkSize, bytes.size() - at)));
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
}

void PartWriter::flush() {
  if (buffer_.empty()) return;
  emit(buffer_);
  buffer_.clear();
}

void PartWriter::transpose(const Transpose& t, const Source& source, const Sink* sink) {
  auto raw = elementBytes(t.elements.value, source);
  transpose(raw.view, t, sink);
}

void PartWriter::transpose(std::span<const std::uint8_t> raw, const Transpose& t, const Sink* sink) {
  // Equality with raw.size() is what keeps every index in transposeBand inside the source, so it
  // has to hold before any copying.
  auto need = platform::checkedProduct<std::int64_t>(std::array{t.rows, t.cols, t.elementSize});
  if (!need || static_cast<std::uint64_t>(*need) != raw.size())
    throw OnnxError(fmt::format("a weight has {} bytes where [{}, {}] needs {}", raw.size(), t.rows, t.cols,
                                need ? fmt::format("{}", *need) : std::string("more than fit 64 bits")));
  // A matrix without elements writes nothing; returning here also keeps the division by rowBytes
  // below from dividing by zero.
  if (t.rows < 1 || t.cols < 1 || raw.empty()) return;
  auto rows = static_cast<std::size_t>(t.rows);
  auto cols = static_cast<std::size_t>(t.cols);
  auto size = static_cast<std::size_t>(t.elementSize);
  std::size_t rowBytes = rows * size;  // bounded by raw.size(), checked above
  // As many columns as fit in blockSize, but at least one, so a column larger than a block still
  // makes progress. With 1024 rows of 2 bytes a column takes 2048 bytes and a band holds up to
  // 2048 columns; 3000 columns go out as 2048 and 952.
  std::size_t band = std::max<std::size_t>(1, std::min(cols, blockSize / rowBytes));
  Bytes buffer(rowBytes * band);
  flush();
  for (std::size_t c0 = 0; c0 < cols; c0 += band) {
    std::size_t c1 = std::min(cols, c0 + band);
    transposeBand(raw.data(), buffer.data(), rows, cols, size, c0, c1);
    std::span<const std::uint8_t> out(buffer.data(), (c1 - c0) * rowBytes);
    if (sink)
      (*sink)(out);
    else
      emit(out);
  }
}

void PartWriter::widen(const Widen& w, const Source& source) {
  // Each half takes two bytes, so the source must hold exactly twice w.count bytes.
  auto expected = platform::checkedMul<std::int64_t>(w.count, 2);
  if (!expected || w.count < 0) throw OnnxError(fmt::format("a widened weight counts {} elements", w.count));
  if (auto* t = std::get_if<Transpose>(&w.elements.value)) {
    // Ties the matrix to w.count; transpose later ties the same matrix to the bytes really
    // present. Elements must be two bytes wide because widening reads them in pairs.
    auto tBytes = platform::checkedProduct<std::int64_t>(std::array{t->rows, t->cols, t->elementSize});
    if (!tBytes || *tBytes != *expected || t->elementSize != 2)
      throw OnnxError(widenMismatch(tBytes.value_or(-1), *expected));
    flush();
    Sink sink = [this](std::span<const std::uint8_t> band) {
      // A band is made of whole two-byte elements, so its own size serves as the expected one; the
      // total was checked above.
      widen(band, static_cast<std::int64_t>(band.size()));
    };
    transpose(*t, source, &sink);
    return;
  }
  // Such a tensor has its elements in a typed field as varints, not as packed two-byte values, so
  // they must be decoded one by one.
  if (auto* typed = std::get_if<std::shared_ptr<const Tensor>>(&w.elements.value);
      typed && (*typed)->elementType() == DataType::float16 && !(*typed)->raw && !(*typed)->isExternal) {
    widenTyped(**typed, source, *expected);
    return;
  }
  ElementBytes raw;
  if (auto* range = std::get_if<Range>(&w.elements.value))
    raw = elementBytes(*range, source);
  else if (auto* bytes = std::get_if<Bytes>(&w.elements.value))
    raw.view = *bytes;
  else
    raw = elementBytes(std::get<std::shared_ptr<const Tensor>>(w.elements.value), source);
  widen(raw.view, *expected);
}

void PartWriter::widen(std::span<const std::uint8_t> raw, std::int64_t expected) {
  if (static_cast<std::int64_t>(raw.size()) != expected)
    throw OnnxError(widenMismatch(static_cast<std::int64_t>(raw.size()), expected));
  if (raw.empty()) return;
  std::size_t n = raw.size() / 2;
  std::size_t band = std::max<std::size_t>(1, std::min(n, widenBandElements));
  Bytes out(band * 4);
  flush();
  for (std::size_t i0 = 0; i0 < n; i0 += band) {
    std::size_t i1 = std::min(n, i0 + band);
    // Offsets advance by two bytes per element in the source, while the output doubles in size: a
    // full band reads 2 MiB and emits 4 MiB.
    widenBand(raw.data() + 2 * i0, out.data(), i1 - i0);
    emit(std::span<const std::uint8_t>(out.data(), (i1 - i0) * 4));
  }
}

void PartWriter::widenTyped(const Tensor& tensor, const Source& source, std::int64_t expected) {
  // Counted first, so a mismatch fails before anything of this weight is written.
  auto count = Elements::typedCount(tensor, source);
  auto have = platform::checkedMul<std::int64_t>(count, 2);
  if (!have || *have != expected) throw OnnxError(widenMismatch(have.value_or(-1), expected));
  if (count == 0) return;
  auto band = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(widenBandElements)));
  Bytes halves(band * 2), out(band * 4);
  std::size_t filled = 0;
  // Widens and emits the halves gathered so far, then starts the band again; filled counts
  // elements, not bytes.
  auto emitBand = [&] {
    widenBand(halves.data(), out.data(), filled);
    emit(std::span<const std::uint8_t>(out.data(), filled * 4));
    filled = 0;
  };
  flush();
  auto entry = tensor.typed.find(*Elements::typedField(DataType::float16));
  if (entry == tensor.typed.end()) return;
  for (const auto& range : entry->second) {
    auto reader = source.reader(range);
    while (!reader.atEnd()) {
      std::uint64_t value = reader.varint();
      // Keeps the low 16 bits of the varint, low byte first, which is the layout widenBand reads.
      halves[2 * filled] = static_cast<std::uint8_t>(value);
      halves[2 * filled + 1] = static_cast<std::uint8_t>(value >> 8);
      if (++filled == band) emitBand();
    }
  }
  // The last band is usually not full, and its elements would be lost without this.
  if (filled > 0) emitBand();
}

void PartWriter::widenBand(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Assembled and split by shifts, so the result is little-endian on any host. The bytes 00 3C
    // form 0x3C00, which is 1.0, and become 0x3F800000, stored as 00 00 80 3F.
    auto half = static_cast<std::uint16_t>(src[2 * i] | (src[2 * i + 1] << 8));
    std::uint32_t bits = halfToFloatBits(half);
    for (int k = 0; k < 4; ++k) dst[4 * i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
  }
}

}  // namespace torvane::onnx
