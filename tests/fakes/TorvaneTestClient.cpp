/*
 * A blocking TCP client for the server's framed protocol, which either dials a loopback port or
 * adopts a connection accepted from a listening socket. send() writes a 32-byte little-endian
 * header, the body and sometimes a pad byte; receive() reads the same layout and hides the padding
 * from the test. The other senders go through send(), and drainWithPing() uses a ping as a marker
 * to collect the frames that arrive up to its answer. The object owns its socket.
 */
#include "fakes/TorvaneTestClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace torvane::server::testing {

namespace {

constexpr std::size_t headerSize = 32;
constexpr std::uint32_t padded = 128;

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  // Lowest byte first, whatever the host's byte order: put(out, 3, 2) appends 03 00.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t get(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  // Starts at the last byte so that the first ends up lowest, undoing put(): 03 00 gives 3.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

nlohmann::json Frame::json() const { return nlohmann::json::parse(body.begin(), body.end()); }

std::uint32_t Frame::word(std::size_t index) const {
  // The index counts 32-bit words: word 1 lies in bytes 4 to 7 and needs a body of at least 8.
  if (body.size() < 4 * index + 4) throw std::out_of_range("frame body too short");
  return static_cast<std::uint32_t>(get(body.data() + 4 * index, 4));
}

std::vector<float> Frame::floats(std::size_t from, std::size_t count) const {
  // `from` is a byte offset but `count` is in floats: from 8, count 2 reads bytes 8 to 15.
  if (body.size() < from + 4 * count) throw std::out_of_range("frame body too short");
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto bits = static_cast<std::uint32_t>(get(body.data() + from + 4 * i, 4));
    // Copies the bit pattern; assigning the integer would convert its value instead.
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

TestClient::TestClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when a constructor throws, so the socket is closed by hand on
  // failure.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect failed");
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::unique_ptr<TestClient> TestClient::accept(int listeningFd, double seconds) {
  pollfd waiting{listeningFd, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(seconds * 1000)) <= 0) throw std::runtime_error("nothing dialled in time");
  const int fd = ::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) throw std::runtime_error("accept failed");
  std::unique_ptr<TestClient> client(new TestClient());
  client->fd_ = fd;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return client;
}

TestClient::~TestClient() { close(); }

void TestClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the socket as closed, so the destructor does nothing after an explicit close().
  fd_ = -1;
}

void TestClient::send(std::uint16_t type, std::uint32_t seq, std::span<const std::uint8_t> body, std::uint32_t flags) {
  // Pads a frame whose size would be a multiple of 512: a 480-byte body makes 512 and gets the
  // extra byte, a 481-byte body does not.
  const bool pad = (headerSize + body.size()) % 512 == 0;
  std::vector<std::uint8_t> head;
  head.reserve(headerSize + 1);
  // The fields must add up to headerSize: 4 + 2 + 2 + 4 + 4 + 4 + 8 + 4 = 32.
  head.insert(head.end(), {'T', 'V', 'N', 'K'});
  put(head, 3, 2);
  put(head, type, 2);
  put(head, seq, 4);
  put(head, flags | (pad ? padded : 0), 4);
  // The length leaves out the pad byte; only the flag tells the reader that one follows.
  put(head, body.size(), 4);
  put(head, 0, 8);
  put(head, 0, 4);
  head.push_back(0);  // the pad byte, sent only when the frame needs it
  // Header, body and pad byte in one gathered write, the body sent from where it lies, as the
  // zavod sends a model's chunks from its file.
  iovec parts[3] = {{head.data(), headerSize},
                    {const_cast<std::uint8_t*>(body.data()), body.size()},
                    {head.data() + headerSize, pad ? 1u : 0u}};
  std::size_t index = 0;
  while (index < 3) {
    // Empty parts are skipped, since a sendmsg() with nothing left to send would return 0 and be
    // taken for a failure.
    if (parts[index].iov_len == 0) {
      ++index;
      continue;
    }
    msghdr message{};
    message.msg_iov = parts + index;
    message.msg_iovlen = 3 - index;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would kill the test process.
    ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    // The kernel may take only part of the data. If it takes 100 bytes of a 32-byte header and
    // 480-byte body, the header is done and the next write starts at body byte 68.
    for (auto left = static_cast<std::size_t>(n); left > 0 && index < 3;) {
      const std::size_t taken = std::min(left, parts[index].iov_len);
      parts[index].iov_base = static_cast<std::uint8_t*>(parts[index].iov_base) + taken;
      parts[index].iov_len -= taken;
      left -= taken;
      if (parts[index].iov_len == 0) ++index;
    }
  }
}

void TestClient::sendJSON(std::uint16_t type, std::uint32_t seq, const nlohmann::json& body) { sendText(type, seq, body.dump()); }

void TestClient::sendText(std::uint16_t type, std::uint32_t seq, const std::string& body) {
  send(type, seq, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

bool TestClient::readExactly(std::uint8_t* into, std::size_t count, double seconds) {
  // One deadline covers the whole read, and each poll gets only what is left of it, so data
  // trickling in cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t got = 0;
  while (got < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::recv(fd_, into + got, count - got, 0);
    // Zero means the peer closed; callers get the same false as for a timeout or an error.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

Frame TestClient::receive(double seconds) {
  std::uint8_t header[headerSize];
  if (!readExactly(header, headerSize, seconds)) {
    ADD_FAILURE() << "no frame from the server";
    throw std::runtime_error("no frame from the server");
  }
  // EXPECT_EQ records a mismatch without stopping, so the frame is still read to its end.
  EXPECT_EQ(std::memcmp(header, "TVNK", 4), 0);
  EXPECT_EQ(get(header + 4, 2), 3u);
  Frame frame;
  frame.type = static_cast<std::uint16_t>(get(header + 6, 2));
  frame.seq = static_cast<std::uint32_t>(get(header + 8, 4));
  frame.flags = static_cast<std::uint32_t>(get(header + 12, 4));
  auto length = static_cast<std::size_t>(get(header + 16, 4));
  // The pad byte is read with the body and then cut off, or it would be taken for the start of the
  // next header: a padded length of 480 reads 481 bytes and returns 480.
  frame.body.resize(length + ((frame.flags & padded) ? 1 : 0));
  if (!readExactly(frame.body.data(), frame.body.size(), seconds)) throw std::runtime_error("short frame body");
  frame.body.resize(length);
  frame.flags &= ~padded;
  return frame;
}

bool TestClient::closedByServer(double seconds) {
  std::uint8_t byte;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::recv(fd_, &byte, 1, 0);
    // Pending bytes are read and thrown away until the end of the stream shows; a reset counts as
    // closed too, while running out of time gives false.
    if (n <= 0) return true;
  }
}

std::vector<Frame> TestClient::drainWithPing(std::uint32_t seq) {
  send(Zavod::ping, seq);
  std::vector<Frame> frames;
  for (;;) {
    Frame frame = receive();
    // An error frame carrying the ping's seq also ends the wait. The answer itself is kept as the
    // last frame returned.
    bool answer = frame.seq == seq && (frame.type == Zavod::pong || frame.type == Zavod::error);
    frames.push_back(std::move(frame));
    if (answer) return frames;
  }
}

std::vector<std::uint8_t> chunk(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  // The offset goes first as eight little-endian bytes: 256 becomes 00 01 and six zeros, then the
  // data follows.
  put(out, offset, 8);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

std::vector<std::uint8_t> textBytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace torvane::server::testing
