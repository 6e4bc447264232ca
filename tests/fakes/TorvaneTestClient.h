#pragma once
// The zavod's side of the model link for tests: a plain loopback TCP socket that writes and
// reads frames by the wire format itself ("TVNK", version 3, 32-byte little-endian header, a pad
// byte when header and body fill a whole 512-byte multiple), sharing no code with the server.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace torvane::server::testing {

// Message type numbers as the zavod sends and receives them.
namespace Zavod {
enum Type : std::uint16_t {
  helloReq = 1,
  helloResp = 2,
  engineReq = 3,
  engineResp = 4,
  uploadChunk = 5,
  uploadDone = 6,
  progress = 7,
  inferReq = 8,
  inferResp = 9,
  stateReq = 12,
  stateResp = 13,
  error = 14,
  ping = 15,
  pong = 16,
  shutdownReq = 17,
  shutdownResp = 18,
  leave = 19,
};
inline constexpr std::uint32_t resetQueues = 1, wantState = 2, wantHidden = 4;
}  // namespace Zavod

struct Frame {
  std::uint16_t type = 0;
  std::uint32_t seq = 0;
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> body;

  nlohmann::json json() const;
  std::uint32_t word(std::size_t index) const;  // little-endian 32-bit word at 4 * index
  std::vector<float> floats(std::size_t from, std::size_t count) const;  // at byte `from`
};

class TestClient {
 public:
  // Connects to 127.0.0.1:port.
  explicit TestClient(std::uint16_t port);
  // The zavod side of a connection the server dialled: waits up to `seconds` on a listening
  // socket for it; throws when none comes.
  static std::unique_ptr<TestClient> accept(int listeningFd, double seconds = 10);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  void send(std::uint16_t type, std::uint32_t seq, std::span<const std::uint8_t> body = {}, std::uint32_t flags = 0);
  void sendJSON(std::uint16_t type, std::uint32_t seq, const nlohmann::json& body);
  void sendText(std::uint16_t type, std::uint32_t seq, const std::string& body);
  // The next frame; fails the test and throws when none arrives within `seconds`.
  Frame receive(double seconds = 10);
  // Whether the server closed the connection within `seconds`.
  bool closedByServer(double seconds = 10);
  // Sends a PING and reads up to its PONG (or ERROR): every frame before it.
  std::vector<Frame> drainWithPing(std::uint32_t seq);
  void close();
  // The connected socket, for a caller that writes and reads frames of its own on it.
  int fd() const { return fd_; }

 private:
  TestClient() = default;
  bool readExactly(std::uint8_t* into, std::size_t count, double seconds);
  int fd_ = -1;
};

// An UPLOAD_CHUNK body: the offset, then the bytes.
std::vector<std::uint8_t> chunk(std::uint64_t offset, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> textBytes(const std::string& text);

}  // namespace torvane::server::testing
