#pragma once
// The server's side of one link to the zavod. A session reads one message at a time, checks it
// against the replay guard, answers it on the same link and keeps what the zavod said about
// itself: its name and link medium from the greeting, the model it asked for, the frames it was
// served. Greeting, engine request and model upload, ping, shutdown and leave, inference frames
// and state queries are handled here; the server runs serveForever() on a thread of its own.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TorvaneKit/LinkMedium.h"
#include "TorvaneKit/StatusEvents.h"
#include "TorvaneServer/Base/NamedThread.h"
#include "TorvaneServer/Base/ServerLog.h"
#include "TorvaneServer/Host/EngineHost.h"
#include "TorvaneServer/Session/SessionTrips.h"
#include "TorvaneServer/Session/UploadHash.h"
#include "TorvaneServer/Wire/MessageLink.h"
#include "platform/Json.h"

namespace torvane::server {

// Why the zavod says it leaves.
enum class LeaveReason { behind, lost, stopped, provisioned };

namespace leaveReason {
inline constexpr std::array<LeaveReason, 4> allCases{LeaveReason::behind, LeaveReason::lost, LeaveReason::stopped,
                                                     LeaveReason::provisioned};
// "behind", "lost", "stopped", "provisioned".
std::string_view rawValue(LeaveReason reason);
std::optional<LeaveReason> fromRaw(std::string_view text);
// The words logged for the reason.
std::string_view sentence(LeaveReason reason);
}  // namespace leaveReason

// A line each link writes alike when a zavod comes back again and again (dialled, connected,
// greeted, gone): written for the first link, and counted for the links like it that follow
// (EngineHost::repeats(), across links).
void logLinkLine(EngineHost& host, const ServerLog& log, Log::Level level, const std::string& line);

// Always held by a std::shared_ptr (the engine host keeps the attached session as one).
class Session final : public EngineSession, public std::enable_shared_from_this<Session> {
 public:
  // Pieces of an inference reply: head, outputs before the hidden range, after it, state.
  static constexpr std::size_t maxParts = 4;
  // Floats of the reply output buffer at creation; it grows only for a larger model.
  static constexpr std::int64_t initialOutputCapacity = 18452;
  // The largest model file the zavod may upload.
  static constexpr std::int64_t maxUploadBytes = std::int64_t{2} << 30;

  // (the connected link's event, fresh): fresh when the link is announced, false when the
  // zavod's greeting changed what is known of an announced link.
  using LinkCallback = std::function<void(const LinkEvent& event, bool fresh)>;
  // Bytes free for a new file in `folder`; nullopt when that cannot be learnt.
  using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)>;

  // Starts nothing; never fails.
  Session(std::shared_ptr<MessageLink> transport, std::shared_ptr<EngineHost> host);
  // Waits for a power-off action that is still running; does not close the link. An
  // unfinished upload stays in the cache for the next link.
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The read loop, on the calling thread, until the link ends; gives the reason in words.
  std::string serveForever();
  // Answers one message. Throws what a handler or a send throws.
  void handle(const Message& message);
  // Detaches the session from the engine host, leaves an unfinished upload for the next link
  // and closes the link. Run by the session's thread after serveForever(); never waits for other work.
  void close();
  // Shuts the link down from any thread so that the loop ends soon, also while it is checking
  // an uploaded model. Never fails, never waits.
  void interrupt();

  // EngineSession: the model the zavod asked for with its last engine request.
  std::optional<Request> pendingRequest() const override;
  // A PROGRESS message (seq 0); a failed send is dropped. Any thread.
  void progress(const std::string& stage, double frac, const std::string& msg) override;
  // An unasked ENGINE_RESP (seq 0) for the pending request; a failed send is dropped. Any thread.
  void engineUpdate() override;

  LinkEvent linkEvent() const;
  std::string peer() const;
  // The zavod's identity text ("name/nonce") for log lines, its control characters escaped,
  // or "an unnamed client".
  std::string who() const;
  // The round-trip summary of the frames served; nullopt when none was served.
  std::optional<std::string> summary() const;
  // Frames served since the last greeting. Any thread.
  std::int64_t frames() const { return frames_.load(); }
  // The link was announced as connected.
  bool announced() const { return announced_.load(); }
  std::optional<LinkMedium> medium() const;

  // Set these before serveForever() starts.
  LinkCallback onLink;
  // Called with the link anew when the model the zavod asks for changes on an announced link.
  std::function<void(const LinkEvent&)> onRequest;
  // Called before each received message is handled and before each unasked engine reply.
  std::function<void()> onMessage;
  // Free space of the models folder, checked before an upload starts. Default: the file
  // system's; an empty function or an unknown answer skips the check.
  FreeSpace freeSpace;

 private:
  struct InferReply;
  struct Upload {
    Request request;
    std::filesystem::path partial;
    // The hash of the file's first bytes, taken as the chunks that wrote them came in in order
    // (made by the first chunk of this link); the check reads only what lies past them (chunks
    // out of order, a partial upload an earlier link left).
    std::unique_ptr<UploadHash> hash;
  };

  // Sending.
  void send(Wire::Msg type, std::uint32_t seq, std::span<const Bytes> parts = {}, Wire::Flag flags = {});
  void sendJSON(Wire::Msg type, std::uint32_t seq, const platform::json::Value& body);
  // An ERROR reply, logged; reply() only sends it (its failure was logged in other words).
  void error(std::uint32_t seq, const std::string& code, const std::string& detail);
  void reply(std::uint32_t seq, const std::string& code, const std::string& detail);
  void respondEngine(std::uint32_t seq);
  std::pair<std::optional<std::string>, std::optional<std::int64_t>> wanted() const;
  void setRequest(std::optional<Request> request);
  void announce();

  // Greeting.
  static std::optional<platform::json::Value> helloClient(const Message& message);
  bool adopt(const std::optional<platform::json::Value>& client);
  bool adopt(std::optional<LinkMedium> medium);
  std::optional<platform::json::Value> greet(const Message& message);
  void onHello(const Message& message, const std::optional<platform::json::Value>& client);

  // Engine request and model upload.
  void onEngineReq(const Message& message);
  void onUploadChunk(const Message& message);
  void onUploadDone(const Message& message);
  // The digest of the upload's file: its hash so far, continued over the rest of the file. None
  // when the file cannot be read or the check was cut short.
  std::optional<std::string> uploadedDigest(Upload& upload) const;
  // Deletes this link's upload file (a failed check) and forgets it.
  void removeUpload();
  // A chunk of the upload of `request` cannot be kept (`detail`, for the zavod; `reason`, for
  // the person): the engine host is told, and a check at the upload's end that fails says so.
  void refuseUpload(const Request& request, const std::string& detail, const std::string& reason);

  // Ping, shutdown and leave.
  void onPing(const Message& message);
  void onShutdown(const Message& message);
  void onLeave(const Message& message);

  // Inference and state.
  // Whether the loaded model is the one this link asked for, at its frame skip, and free to run
  // frames. Session's thread only.
  bool canServe(const EngineHost::State& state) const;
  // A frame still coming in: the staging starts on what is in.
  void onArriving(const Wire::Header& header, Bytes arrived);
  void onInfer(const Message& message);
  InferReply infer(EngineHost::State& state, const Loaded& loaded, const Message& message);
  void respond(std::uint32_t seq, const InferReply& reply, std::string_view state);
  void onState(const Message& message);

  // Why a frame is answered without being run.
  enum class Refusal : std::uint8_t { none, noRequest, noEngine, otherModel, otherFrameSkip, benchmark, badShape };
  // The session's thread, under the host lock, for a frame canServe() refuses.
  Refusal refusalOf(const EngineHost::State& state) const;
  // A frame answered without being run (`bytes` long, where the model takes `wanted`): the
  // first of a run of one kind is logged, the rest counted (in batches, across links:
  // EngineHost::repeats()).
  void refused(Refusal why, std::size_t bytes, std::int64_t wanted);
  // Hands on the count of the run of refused frames, which has ended.
  void endRefusals();
  // An error line: written once for this zavod, counted when it comes again (EngineHost::repeats()).
  void logError(const std::string& line);

  const std::shared_ptr<MessageLink> transport_;
  const std::shared_ptr<EngineHost> host_;
  ServerLog log_{"session"};

  // Written on the session's thread, read by the server's threads.
  mutable std::mutex lock_;
  std::string client_;
  std::optional<std::string> helloName_;
  std::optional<LinkMedium> medium_;
  std::optional<Request> request_;
  SessionTrips trips_;

  // The session's thread only.
  bool greeted_ = false;
  std::uint32_t lastSeq_ = 0;
  // The names the staging knows the stream message coming in and the message being handled by
  // (0: it never started on it).
  std::uint64_t incomingArrival_ = 0;
  std::uint64_t handledArrival_ = 0;
  std::optional<Upload> upload_;
  // Why a chunk of the pending request's upload could not be kept since the upload began (for
  // the zavod); none when every chunk was.
  std::optional<std::string> uploadRefusal_;
  Refusal refusal_ = Refusal::none;
  std::string refusalLine_, refusalKey_;
  std::size_t refusedPending_ = 0;
  std::vector<float> outputBuffer_;
  alignas(8) std::array<std::uint8_t, Wire::inferRespSize> responseHead_{};
  std::array<Bytes, maxParts> parts_{};

  std::atomic<std::int64_t> frames_{0};
  std::atomic<bool> announced_{false};
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> poweringOff_{false};
  NamedThread powerOff_;
};

}  // namespace torvane::server
