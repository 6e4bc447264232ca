// A served frame allocates nothing on the session's thread: over a real loopback link, with the
// real staging of the tiny queued model, whole frames and frames the staging starts on while
// they come in. Heap allocations are counted by the replaced operator new below, for the one
// thread being watched; not built for the sanitizers, which bring their own allocator.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "SessionFixture.h"
#include "WireTestSupport.h"

namespace {

std::atomic<std::thread::id> watched{};
std::atomic<std::int64_t> allocations{0};

void* counted(std::size_t n, std::size_t align = 0) {
  if (std::this_thread::get_id() == watched.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (n == 0) n = 1;
  void* p = align ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, std::align_val_t a) { return counted(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace torvane::server::testing {
namespace {

class SessionAllocations : public SessionFixture {};

TEST_F(SessionAllocations, AServedFrameAllocatesNothingOnTheSessionThread) {
  const ModelSpec spec = tinySpec(shaA, 100, 2);
  auto engine = std::make_shared<FakeEngine>(backend->inputs, backend->outputs);
  auto loaded = std::make_shared<Loaded>(Loaded{shaA, spec, engine, Staging::forModel(spec, engine)});
  host->withLock([&](EngineHost::State& state) { state.loaded = loaded; });
  open([](Session& s) { s.onMessage = [] { watched.store(std::this_thread::get_id()); }; },
       LinkDescription{LinkMedium::tcp});
  engineRequest(1, {{"sha256", shaA}, {"nbytes", 100}, {"frame_skip", 2}});

  std::uint32_t seq = 1;
  std::vector<std::uint8_t> body(static_cast<std::size_t>(spec.inferReqBytes()), 3);
  // Whole, or in two pieces with the session told of the first before the second is sent.
  auto serveOne = [&](bool inPieces) {
    const std::uint32_t at = ++seq;
    body[0] = static_cast<std::uint8_t>(at);
    body[4] = static_cast<std::uint8_t>(at % 3 == 0 ? Zavod::wantHidden : 0);
    if (!inPieces) {
      client->send(Zavod::inferReq, at, body);
    } else {
      const auto bytes = testing::frame(Zavod::inferReq, at, 0, body);
      const std::size_t first = Wire::headerSize + 8 + 5;
      const int told = describedLink->arrivalsTold.load();
      ASSERT_EQ(::send(client->fd(), bytes.data(), first, MSG_NOSIGNAL), static_cast<ssize_t>(first));
      for (int i = 0; i < 5000 && describedLink->arrivalsTold.load() == told; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_GT(describedLink->arrivalsTold.load(), told);
      ASSERT_EQ(::send(client->fd(), bytes.data() + first, bytes.size() - first, MSG_NOSIGNAL),
                static_cast<ssize_t>(bytes.size() - first));
    }
    Frame reply = client->receive();
    ASSERT_EQ(reply.seq, at);
    ASSERT_EQ(reply.word(1), 0u);  // ok
  };
  // The first frames may size what later frames reuse.
  for (int i = 0; i < 4; ++i) serveOne(i % 2 == 1);
  const std::int64_t before = allocations.load();
  for (int i = 0; i < 40; ++i) {
    serveOne(i % 2 == 1);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(allocations.load() - before, 0) << "heap allocations on the session's thread over 40 frames";
  EXPECT_EQ(session->frames(), 44);
}

}  // namespace
}  // namespace torvane::server::testing
