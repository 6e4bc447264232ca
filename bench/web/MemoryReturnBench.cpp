// How much memory a large transient allocation leaves resident once freed, and what giving it
// back costs, under the ways the app could give it back. Each case runs in a child process of
// its own, so each starts from a fresh heap. Prints one table:
//
//   memory_return_bench [--quick]
//
// Shapes (in a process that freed one such block before, as one that has run a while has; freed
// while a small allocation made between each pair of large ones stays alive, as the parsed
// messages and renders around them do):
//   keys      600 strings of 512 KiB (the "frame shown" keys of a hostile page, before they were
//             bounded)
//   outbox    500 messages of 1 MiB (an outbox that grew without bound)
//   page      4 windows of 256 KiB (1 MiB: a page with a big window going away)
//   behind    64 windows of 256 KiB (16 MiB: what a page that fell behind had waiting, at most)
// Ways:
//   kept      glibc as it is: freed memory stays resident for reuse
//   trim      malloc_trim(0) once after the free (what the web front does after large frees)
//   mmap      mallopt(M_MMAP_THRESHOLD, 128 KiB) at start: every block past it is a mapping of
//             its own, unmapped when freed
// And the costs: how long the trim takes, and what one 250 KiB allocation, written and freed,
// costs under each way (the mmap threshold makes every such block a fresh mapping).
#include "platform/Memory.h"
#include "support/ProgramHelp.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::residentMiB;
using Clock = std::chrono::steady_clock;

struct Shape {
  const char* name;
  std::size_t count;
  std::size_t bytes;
};

struct Figures {
  double before = 0, peak = 0, freed = 0, trimmed = 0, trimMs = 0, allocUs = 0;
};

// One shape under one way, in this (child) process.
Figures measure(const Shape& shape, const std::string& way) {
  if (way == "mmap") ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // A process that has run a while has freed a block this large before: glibc then raises its
  // mapping threshold past it, and later ones come from the heap.
  void* volatile before = std::malloc(shape.bytes + 64);
  std::free(before);
  Figures f;
  f.before = residentMiB();
  std::vector<std::unique_ptr<std::string>> large, small;
  for (std::size_t i = 0; i < shape.count; ++i) {
    large.push_back(std::make_unique<std::string>(shape.bytes, static_cast<char>('a' + i % 26)));
    small.push_back(std::make_unique<std::string>(200, 's'));
  }
  f.peak = residentMiB();
  large.clear();
  f.freed = residentMiB();
  const auto start = Clock::now();
  if (way == "trim") ::malloc_trim(0);
  f.trimMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  f.trimmed = residentMiB();

  // The steady cost: a 250 KiB block written and freed, as a render's text is.
  constexpr int rounds = 4000;
  const auto from = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto* block = static_cast<char*>(std::malloc(250 * 1024));
    std::memset(block, i, 250 * 1024);
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
  }
  f.allocUs = std::chrono::duration<double, std::micro>(Clock::now() - from).count() / rounds;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(argc, argv,
                              "Usage: memory_return_bench [--quick]\n"
                              "How much memory a large transient allocation leaves resident once freed, and what\n"
                              "giving it back costs, each way in a child process of its own (--quick: one shape).\n");
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::vector<Shape> shapes = quick ? std::vector<Shape>{{"keys", 60, 512 * 1024}}
                                          : std::vector<Shape>{{"keys", 600, 512 * 1024},
                                                               {"outbox", 500, 1024 * 1024},
                                                               {"page", 4, 256 * 1024},
                                                               {"behind", 64, 256 * 1024}};
  std::printf("%-8s %-5s %9s %9s %9s %9s %8s %12s\n", "shape", "way", "peak MiB", "freed", "after", "before",
              "trim ms", "250K alloc us");
  std::fflush(stdout);
  for (const Shape& shape : shapes) {
    for (const std::string way : {"kept", "trim", "mmap"}) {
      int out[2];
      if (::pipe(out) != 0) return 1;
      pid_t child = ::fork();
      if (child == 0) {
        ::close(out[0]);
        Figures f = measure(shape, way);
        ssize_t sent = ::write(out[1], &f, sizeof f);
        ::_exit(sent == sizeof f ? 0 : 1);
      }
      ::close(out[1]);
      Figures f;
      ssize_t got = ::read(out[0], &f, sizeof f);
      ::close(out[0]);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (got != sizeof f) return 1;
      std::printf("%-8s %-5s %9.0f %9.0f %9.0f %9.0f %8.2f %12.1f\n", shape.name, way.c_str(), f.peak, f.freed,
                  f.trimmed, f.before, f.trimMs, f.allocUs);
      std::fflush(stdout);
    }
  }
  return 0;
}
