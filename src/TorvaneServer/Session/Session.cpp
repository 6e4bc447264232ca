/*
 * Serves one link from its first message to its end: a loop receives a message, hands it to the
 * handler of its type and answers on the same link. A client says hello, asks for a model, uploads
 * the model's file in chunks where needed, and then sends frames. The request on record decides
 * what an upload is checked against and which frames run: a frame is staged and run under the
 * engine host's lock if the loaded model matches the request, and its reply goes out after that
 * lock is released. A hello clears the request and sets the sequence number that later stream
 * messages must exceed. lock_ guards the request, the client's names, the medium and the trip
 * figures.
 */
#include "TorvaneServer/Session/Session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "TorvaneKit/DownloadFailure.h"
#include "TorvaneKit/PythonRound.h"
#include "TorvaneServer/Base/LocalPaths.h"
#include "TorvaneServer/Engine/Convert.h"
#include "TorvaneServer/Engine/Staging.h"
#include "TorvaneServer/Host/FrameStats.h"
#include "platform/Checked.h"
#include "platform/Logger.h"
#include "platform/SaveFailure.h"
#include "platform/Sha256.h"

namespace torvane::server {

using platform::json::Value;
namespace fs = std::filesystem;

namespace {

// A model file that could not be written, read or moved during an upload.
class FileError : public std::runtime_error {
 public:
  // Names the file without its folder, because this text reaches the client through the loop's
  // error reply.
  FileError(const std::string& what, const fs::path& path, int error)
      : std::runtime_error("could not " + what + " " + path.filename().string() + ": " + std::strerror(error)) {}
};

// Closes a descriptor on every path.
class FileDescriptor {
 public:
  // Takes ownership of the descriptor. A negative one from a failed open is accepted and not
  // closed, so the caller can test get() after construction.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by the second close the number may belong to a
  // file opened elsewhere.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// 1 MiB, the step in which chunks are written and the uploaded file is read back for its check.
constexpr std::size_t hashPiece = 1 << 20;

// The pointer leads into `object`, so it holds only while that value lives unchanged. Null means
// the key is absent; a key holding a JSON null gives a pointer to that null.
const Value* member(const Value& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of another type counts as absent, so callers treat a malformed field like a missing one.
std::optional<std::string> stringMember(const Value& object, const char* key) {
  const Value* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A JSON number (a Boolean counts as 1 or 0) as a double.
std::optional<double> numberMember(const Value& object, const char* key) {
  const Value* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_number()) return v->get<double>();
  return std::nullopt;
}

// A JSON number (a Boolean counts as 1 or 0) cut toward zero; -1 when it does not fit, which
// every size and count refuses.
std::optional<std::int64_t> integerMember(const Value& object, const char* key) {
  const Value* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  // The unsigned case is tested first because is_number_integer() is true for unsigned numbers
  // too. 9223372036854775808, one past the signed range, becomes -1 here; a float 3.9 becomes 3
  // below.
  if (v->is_number_unsigned()) return platform::checkedCast<std::int64_t>(v->get<std::uint64_t>()).value_or(-1);
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) return platform::checkedTruncate<std::int64_t>(v->get<double>()).value_or(-1);
  return std::nullopt;
}

// The shortest text that reads back as the same double, always with a fractional part.
std::string decimalText(double value) {
  // 12.0 is formatted as "12" and gets ".0". "0.5" and texts with letters, such as "inf", hold a
  // character outside the set and stay as they are.
  std::string text = fmt::format("{}", value);
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

// A figure cut toward zero, in decimal.
std::string wholeText(double value) {
  // A figure outside the signed 64-bit range, or one that is not finite, has no whole number here
  // and is formatted from the double instead.
  if (auto whole = platform::checkedTruncate<std::int64_t>(value)) return std::to_string(*whole);
  return fmt::format("{:.0f}", std::trunc(value));
}

// A status without a textual state reads as "none", so the replies that use it carry a string in
// either case.
std::string stateText(const Value& status) {
  auto state = stringMember(status, "state");
  return state ? *state : "none";
}

// Text the client chose goes through here on its way into a log line.
std::string escaped(std::string_view text) { return platform::escapeForLog(text); }

// The pointer cast gives null for another exception type instead of throwing, so such failures
// count as recoverable. A FatalEngineError must also say itself that it is unrecoverable.
bool isFatal(const std::exception& e) {
  const auto* fatal = dynamic_cast<const FatalEngineError*>(&e);
  return fatal && fatal->isUnrecoverable();
}

}  // namespace

// MARK: leave reasons

namespace leaveReason {

std::string_view rawValue(LeaveReason reason) {
  switch (reason) {
    case LeaveReason::behind: return "behind";
    case LeaveReason::lost: return "lost";
    case LeaveReason::stopped: return "stopped";
    case LeaveReason::provisioned: return "provisioned";
  }
  // Reached only by a value outside the enumeration, which then reads as an ordinary stop.
  return "stopped";
}

// Compares with rawValue() so that the two directions cannot drift apart. The match is exact, and
// onLeave logs an unknown word as the client sent it.
std::optional<LeaveReason> fromRaw(std::string_view text) {
  for (LeaveReason reason : allCases) {
    if (rawValue(reason) == text) return reason;
  }
  return std::nullopt;
}

// Worded to complete onLeave's line "... is leaving: ".
std::string_view sentence(LeaveReason reason) {
  switch (reason) {
    case LeaveReason::behind: return "dezove fell behind the large model";
    case LeaveReason::lost: return "the zavod lost the link";
    case LeaveReason::stopped: return "dezove stopped";
    case LeaveReason::provisioned: return "the provisioning run finished";
  }
  return "dezove stopped";
}

}  // namespace leaveReason

// The key is one fixed word and the record of repeats belongs to the host, so link lines from
// successive sessions are filed together.
void logLinkLine(EngineHost& host, const ServerLog& log, Log::Level level, const std::string& line) {
  host.repeats().write(log, level, "link", line);
}

// MARK: the session

struct Session::InferReply {
  // The defaults form the answer to a frame that was not run: onInfer sends an untouched
  // InferReply with notReady, zero times and no outputs.
  std::uint32_t frameID = 0;
  Wire::Status status = Wire::Status::notReady;
  std::uint32_t gpuUs = 0;
  std::uint32_t queueUs = 0;
  std::uint32_t totalUs = 0;
  // How many floats of outputBuffer_ belong to this reply; 0 unless the run produced outputs.
  std::int64_t outputCount = 0;
  // The part of the outputs to leave out of the reply, set when the client did not ask for it.
  std::optional<IndexRange> hidden;
  bool wantsState = false;
  // True once the payload had the right size and a run was attempted, even if it failed. It
  // decides whether the staging is settled and the frame counted.
  bool ran = false;
  // Carried out of the host's lock instead of thrown, so that the client gets its reply before the
  // fatal hook is called.
  std::exception_ptr failure;
  std::int64_t requestBytes = 0;  // what the model takes, for a frame of another size
};

// medium_ and trips_ read the members transport_ and host_, since the parameters have been moved
// from by then. Members are initialised in the order of their declaration, so those two must stay
// declared first.
Session::Session(std::shared_ptr<MessageLink> transport, std::shared_ptr<EngineHost> host)
    : transport_(std::move(transport)),
      host_(std::move(host)),
      medium_(transport_->medium()),
      trips_(host_->uptime()),
      outputBuffer_(static_cast<std::size_t>(initialOutputCapacity)) {
  // Replaceable from outside. Nothing means the space could not be read, and an upload then goes
  // ahead without the space check. `available` is what an unprivileged process may use, which can
  // be less than what is free.
  freeSpace = [](const fs::path& folder) -> std::optional<std::uint64_t> {
    std::error_code ec;
    auto space = fs::space(folder, ec);
    if (ec) return std::nullopt;
    return space.available;
  };
}

Session::~Session() = default;

// Returns a copy taken under the lock, so a handler works on one consistent request throughout.
std::optional<Request> Session::pendingRequest() const {
  std::lock_guard guard(lock_);
  return request_;
}

std::optional<LinkMedium> Session::medium() const {
  std::lock_guard guard(lock_);
  return medium_;
}

// Name, medium and model are read under one hold of lock_, so the event describes a single moment.
// Since this takes lock_, callers release their own guard first.
LinkEvent Session::linkEvent() const {
  std::lock_guard guard(lock_);
  std::optional<std::string> medium;
  if (medium_) medium = std::string(rawValue(*medium_));
  return {LinkState::connected, "", transport_->peer(), medium, helloName_,
          request_ ? std::optional<std::string>(request_->sha256) : std::nullopt};
}

std::string Session::peer() const { return transport_->peer(); }

// Takes lock_, so it must not be called with that lock held. The client is unnamed until a hello
// with a client object has arrived, and again after a hello without one.
std::string Session::who() const {
  std::lock_guard guard(lock_);
  return client_.empty() ? "an unnamed client" : escaped(client_);
}

std::optional<std::string> Session::summary() const {
  double now = host_->uptime();
  std::lock_guard guard(lock_);
  return trips_.summary(now);
}

// MARK: the loop

std::string Session::serveForever() {
  // A transport that counts as connected once open is announced at once; otherwise the link is
  // announced at its first message. The loop then runs until the link fails and returns the reason
  // as text.
  if (transport_->connectsOnOpen()) announce();
  transport_->watchArrivals([this](const Wire::Header& header, Bytes arrived) { onArriving(header, arrived); });
  struct Unwatch {
    Session& session;
    ~Unwatch() {
      // Runs on every way out of the loop. The watcher captures this session, so it must be gone
      // before the session can be, and refusals still being counted are written to the log.
      session.transport_->watchArrivals({});
      session.endRefusals();
    }
  } unwatch{*this};
  for (;;) {
    Message message;
    try {
      message = transport_->recv();
    } catch (const LinkError& e) {
      // A timeout means a quiet link, not a closed one, so the loop goes on waiting.
      if (e.kind() == LinkError::Kind::timedOut) continue;
      logLinkLine(*host_, log_, Log::Level::info, std::string("link closed: ") + e.what());
      return e.what();
    } catch (const std::exception& e) {
      return e.what();
    }
    if (!announced_.load()) {
      // A first hello is read before the announcement, so that the first event published already
      // carries the client's name and medium. greet() then finds nothing changed and does not
      // publish the same facts again.
      if (message.msgType == static_cast<std::uint16_t>(Wire::Msg::helloReq)) adopt(helloClient(message));
      announce();
    }
    if (onMessage) onMessage();
    // A datagram can come between the reads of a stream message, which keeps its name.
    handledArrival_ = message.viaDatagram ? 0 : std::exchange(incomingArrival_, 0);
    try {
      // A link error ends the session, as there is no link left to answer on. Another failure is
      // logged and reported to the client, and the loop goes on with the next message.
      handle(message);
    } catch (const LinkError& e) {
      return e.what();
    } catch (const std::exception& e) {
      logError(std::string("handler failed: ") + e.what());
      try {
        // The exception's type name serves as the error code. Its text may hold paths below the
        // cache's root, so that root is passed along for withoutLocalPaths to work on.
        reply(message.seq, plainTypeName(typeid(e)), withoutLocalPaths(e.what(), {host_->cache().root()}));
      } catch (const std::exception&) {
        return "could not report an error to the client";
      }
    }
  }
}

void Session::handle(const Message& message) {
  auto type = Wire::msgFromRaw(message.msgType);
  if (!type) {
    error(message.seq, "unknown_message", "type " + std::to_string(message.msgType));
    return;
  }
  // Only frames are taken from datagrams; other types are dropped without an answer. These frames
  // also pass by the sequence check below and leave lastSeq_ alone.
  if (message.viaDatagram) {
    if (*type == Wire::Msg::inferReq) onInfer(message);
    return;
  }
  // Must come before the sequence check: a new client may number from the start again, and greet()
  // sets lastSeq_ to the hello's own number.
  if (*type == Wire::Msg::helloReq) {
    auto client = greet(message);
    onHello(message, client);
    return;
  }
  // After a hello with number 7, a message numbered 7 or less is dropped and 8 is handled. Gaps
  // are accepted, so 12 may follow 8.
  if (lastSeq_ >= message.seq) {
    log_.warning(fmt::format("dropping replayed message type={} seq={} (last {})", message.msgType, message.seq, lastSeq_));
    return;
  }
  // Recorded before the handler runs, so a message whose handler throws has still used up its
  // number.
  lastSeq_ = message.seq;
  switch (*type) {
    case Wire::Msg::engineReq: return onEngineReq(message);
    case Wire::Msg::uploadChunk: return onUploadChunk(message);
    case Wire::Msg::uploadDone: return onUploadDone(message);
    case Wire::Msg::inferReq: return onInfer(message);
    case Wire::Msg::stateReq: return onState(message);
    case Wire::Msg::ping: return onPing(message);
    case Wire::Msg::shutdownReq: return onShutdown(message);
    case Wire::Msg::leave: return onLeave(message);
    // Known types that have no handler here, such as replies this side sends itself, are answered
    // like unknown ones.
    default: error(message.seq, "unknown_message", "type " + std::to_string(message.msgType));
  }
}

void Session::close() {
  host_->detachSession(this);
  upload_.reset();  // the partial upload stays for the next link
  transport_->close();
}

void Session::interrupt() {
  // Both steps are needed: the flag ends a long hash check, which does not touch the link, and the
  // transport's shutdown ends a wait for the next message. The flag goes first, so a loop woken by
  // the shutdown finds it set.
  interrupted_.store(true);
  transport_->shutdown();
}

void Session::announce() {
  // From here on greet() and setRequest() publish changes themselves; until then they stay silent,
  // as nothing has been announced to change. `true` marks a new link, where greet() passes false
  // for news of the same one.
  announced_.store(true);
  if (onLink) onLink(linkEvent(), true);
}

// MARK: sending

void Session::send(Wire::Msg type, std::uint32_t seq, std::span<const Bytes> parts, Wire::Flag flags) {
  transport_->sendParts(type, seq, parts, flags);
}

void Session::sendJSON(Wire::Msg type, std::uint32_t seq, const Value& body) {
  // A body that cannot be encoded goes out as an empty object. The part is a view of `text`, which
  // therefore has to live until send() returns.
  std::string text = JSONLine::encode(body).value_or("{}");
  Bytes part(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  send(type, seq, std::span<const Bytes>(&part, 1));
}

void Session::error(std::uint32_t seq, const std::string& code, const std::string& detail) {
  // Logged before the reply is sent, so the line exists even if the link fails during the send.
  logError(code + ": " + detail);
  reply(seq, code, detail);
}

void Session::logError(const std::string& line) { host_->repeats().write(log_, Log::Level::error, who(), line); }

void Session::reply(std::uint32_t seq, const std::string& code, const std::string& detail) {
  Value body = Value::object();
  body["error"] = code;
  body["detail"] = detail;
  sendJSON(Wire::Msg::error, seq, body);
}

void Session::progress(const std::string& stage, double frac, const std::string& msg) {
  Value body = Value::object();
  body["stage"] = stage;
  body["frac"] = pythonRound(frac, 4);
  body["msg"] = msg;
  // Progress is a notice and not an answer, hence sequence number 0. A failed send is swallowed so
  // that the work being reported goes on; a broken link shows itself in the loop's next receive.
  try {
    sendJSON(Wire::Msg::progress, 0, body);
  } catch (const std::exception&) {
  }
}

void Session::engineUpdate() {
  // Sends the wanted model's status without having been asked, again under number 0 and without
  // passing a failed send on to the caller.
  if (onMessage) onMessage();
  try {
    respondEngine(0);
  } catch (const std::exception&) {
  }
}

void Session::respondEngine(std::uint32_t seq) {
  auto [sha, frameSkip] = wanted();
  sendJSON(Wire::Msg::engineResp, seq, host_->status(sha, frameSkip));
}

std::pair<std::optional<std::string>, std::optional<std::int64_t>> Session::wanted() const {
  // Both values come from one hold of the lock, so the hash and the frame skip belong to the same
  // request.
  std::lock_guard guard(lock_);
  if (!request_) return {std::nullopt, std::nullopt};
  return {request_->sha256, request_->frameSkip};
}

void Session::setRequest(std::optional<Request> request) {
  // The pending count was made under the old request's key and wording, so it is written out
  // before the request changes.
  endRefusals();
  // An upload on this link belongs to the request it was made for; its file stays for a
  // later request of the same model.
  if (upload_ && !(request && request->sha256 == upload_->request.sha256 && request->nbytes == upload_->request.nbytes)) {
    upload_.reset();
  }
  // A reason left from an earlier request would otherwise be given for the next request's failed
  // check.
  uploadRefusal_.reset();
  bool asksAnew = false;
  {
    std::lock_guard guard(lock_);
    // Only the hashes are compared: asking for the same model with another frame skip replaces the
    // request but publishes nothing.
    asksAnew = (request ? std::optional(request->sha256) : std::nullopt) !=
               (request_ ? std::optional(request_->sha256) : std::nullopt);
    request_ = std::move(request);
  }
  // Called after the guard has gone, because linkEvent() takes lock_ itself.
  if (asksAnew && announced_.load() && onRequest) onRequest(linkEvent());
}

// MARK: greeting

std::optional<Value> Session::helloClient(const Message& message) {
  // Gives nothing if the body does not decode or "client" is not an object. The result is a copy,
  // since the decoded body ends with this function.
  auto body = JSONLine::decode(message.payload);
  if (!body) return std::nullopt;
  const Value* client = member(*body, "client");
  if (!client || !client->is_object()) return std::nullopt;
  return *client;
}

// Takes over the name and medium a hello gives and tells whether either changed. An empty name
// counts as none, and a hello without a client object clears the name.
bool Session::adopt(const std::optional<Value>& client) {
  std::optional<std::string> name;
  if (client) {
    name = stringMember(*client, "name");
    if (name && name->empty()) name.reset();
  }
  bool nameChanged = false;
  {
    std::lock_guard guard(lock_);
    nameChanged = name != helloName_;
    helloName_ = std::move(name);
  }
  const Value* link = client ? member(*client, "link") : nullptr;
  // Called in a statement of its own for its effect; placed inside the || below, it would be
  // skipped whenever the name had changed.
  bool mediumChanged = adopt(link && link->is_object() ? linkMedium::fromHelloLink(link) : std::nullopt);
  return nameChanged || mediumChanged;
}

bool Session::adopt(std::optional<LinkMedium> medium) {
  if (!medium) return false;
  std::lock_guard guard(lock_);
  if (medium == medium_) return false;
  // A known USB speed is not replaced by the vaguer "usb": with usb3 on record, a hello saying usb
  // changes nothing, while one saying usb2 does.
  bool specific = medium_ == LinkMedium::usb3 || medium_ == LinkMedium::usb2 || medium_ == LinkMedium::usb1;
  if (*medium == LinkMedium::usb && specific) return false;
  medium_ = medium;
  return true;
}

std::optional<Value> Session::greet(const Message& message) {
  auto client = helloClient(message);
  // adopt() stands first in the condition because it must run for its effect even when nothing can
  // be published yet.
  if (adopt(client) && announced_.load() && onLink) onLink(linkEvent(), false);

  std::string identity;
  if (client) {
    // The identity is "name/nonce": name "desk" with the number 42 gives "desk/42", and without a
    // nonce "desk/?". The same name with another nonce therefore counts as a different client.
    std::string nonce = "?";
    if (const Value* n = member(*client, "nonce")) nonce = n->is_string() ? n->get<std::string>() : n->dump();
    std::string name;
    {
      std::lock_guard guard(lock_);
      name = helloName_.value_or("client");
    }
    identity = name + "/" + nonce;
  }
  std::string old;
  {
    std::lock_guard guard(lock_);
    // Swapped before the log line below, so that who() already names the new client there.
    old = std::exchange(client_, identity);
  }
  // A first hello finds no old identity and a repeated one finds the same, so neither is logged as
  // a handover.
  if (!old.empty() && old != identity) log_.info("session handed from " + escaped(old) + " to " + who());

  greeted_ = true;
  lastSeq_ = message.seq;
  // A greeting starts from nothing: the client has to ask for its model again before frames are
  // run, even when that model is still loaded.
  setRequest(std::nullopt);
  frames_.store(0);
  // The staging is told of the new client under the host's lock, the same one infer() runs under,
  // so this cannot fall into the middle of a frame.
  host_->withLock([&](EngineHost::State& state) {
    if (state.loaded) state.loaded->staging->newClient();
    state.lastSeenAt = host_->uptime();
  });
  logLinkLine(*host_, log_, Log::Level::info, "hello from " + who() + " (seq " + std::to_string(message.seq) + ")");
  return client;
}

void Session::onHello(const Message& message, const std::optional<Value>& client) {
  // greet() has just cleared the request, so both values are empty and the status is asked for no
  // particular model.
  auto [sha, frameSkip] = wanted();
  Value body = Value::object();
  body["protocol"] = Wire::version;
  body["engine_state"] = stateText(host_->status(sha, frameSkip));
  auto loaded = host_->loadedSHA();
  body["loaded"] = loaded ? Value(*loaded) : Value(nullptr);
  body["frames_served"] = frames_.load();
  body["cached_models"] = host_->cache().inventory();
  body["telemetry"] = host_->telemetry().read();
  body["sleep_after"] = host_->hooks().sleepAfter;
  const Value* theirs = client ? member(*client, "pick") : nullptr;
  body["pick"] = PickStore::wire(host_->picks().meet(theirs));
  body["fetches"] = host_->canFetch();
  // Written after the fields above, so a backend entry with the same key replaces the one set
  // there.
  for (const auto& [key, value] : host_->backend().describe()) body[key] = value;
  // The port and token are sent only when the transport makes an offer; without these fields the
  // client has no datagram path to use.
  if (auto offer = transport_->offerDatagrams()) {
    body["frame_port"] = offer->port;
    body["frame_token"] = offer->token;
  }
  sendJSON(Wire::Msg::helloResp, message.seq, body);
}

// MARK: engine request and upload

void Session::onEngineReq(const Message& message) {
  auto body = JSONLine::decode(message.payload);
  std::optional<std::string> sha = body ? stringMember(*body, "sha256") : std::nullopt;
  std::optional<std::int64_t> nbytes = body ? integerMember(*body, "nbytes") : std::nullopt;
  // Both fields are required. On a malformed message the request made before stays in force.
  if (!sha || !nbytes) {
    error(message.seq, "bad_request", "ENGINE_REQ needs sha256 and nbytes");
    return;
  }
  std::int64_t frameSkip = integerMember(*body, "frame_skip").value_or(ModelConstants::defaultFrameSkip);
  bool fetch = false;
  // Only a number or Boolean equal to 1 or 0 is taken; a 2, a text or a missing field leaves
  // fetching off.
  if (auto f = numberMember(*body, "fetch"); f && (*f == 1 || *f == 0)) fetch = *f == 1;
  Request request(*sha, *nbytes, frameSkip, fetch, stringMember(*body, "ref"));
  // Stored before the host is asked, so that an engineUpdate() during the call already reports on
  // this model.
  setRequest(request);
  Value status = host_->request(request, shared_from_this());
  sendJSON(Wire::Msg::engineResp, message.seq, status);
}

void Session::onUploadChunk(const Message& message) {
  auto request = pendingRequest();
  if (!request) {
    error(message.seq, "no_model", "send ENGINE_REQ first");
    return;
  }
  // The payload is an 8-byte offset followed by the data. Exactly 8 bytes is a valid, empty chunk.
  if (message.payload.size() < 8) {
    error(message.seq, "bad_upload", "missing chunk offset");
    return;
  }
  const std::uint64_t offset = Wire::getU64(message.payload.data());
  const Bytes data = message.payload.subspan(8);
  // The checked sum catches an offset near the top of the range: 2^64 - 4 plus 8 bytes would wrap
  // to 4 and pass the size test.
  auto end = platform::checkedAdd<std::uint64_t>(offset, data.size());
  // The end may equal the declared size: for a model of 100 bytes, 10 bytes at offset 90 are
  // accepted and 11 are refused.
  if (!end || *end > static_cast<std::uint64_t>(request->nbytes)) {
    error(message.seq, "bad_upload", "chunk exceeds declared model size");
    return;
  }

  // The first chunk of this link for the request (or one at offset 0) checks the declared size
  // and the free space; a partial upload an earlier link left for the same model is taken up
  // where it stands unless the chunk starts over at offset 0.
  std::error_code ec;
  if (offset == 0 || !upload_) {
    if (request->nbytes > maxUploadBytes) {
      const std::string detail = fmt::format("a model of {} bytes is larger than the {} bytes an upload may hold",
                                             request->nbytes, maxUploadBytes);
      error(message.seq, "bad_upload", detail);
      refuseUpload(*request, detail, downloadFailure::tooLarge(maxUploadBytes));
      return;
    }
    // Called before the free space is read, so that whatever it frees counts in the check below.
    host_->cache().makeRoomForUpload(*request);
    fs::path model = host_->cache().modelPath(*request);
    fs::path partial = host_->cache().uploadPath(*request);
    // The bytes an earlier upload of this model holds are either replaced or kept: they count
    // as room either way.
    std::uint64_t reclaimed = fs::is_regular_file(partial, ec) ? fs::file_size(partial, ec) : 0;
    // file_size() returns the largest possible value when it fails, which would spoil the sum
    // below.
    if (ec) reclaimed = 0;
    auto free = freeSpace ? freeSpace(model.parent_path()) : std::nullopt;
    // With 10 GB free and a partial file of 4 GB, a model of 12 GB is accepted and one of 15 GB is
    // refused.
    if (free && *free + reclaimed < static_cast<std::uint64_t>(request->nbytes)) {
      const std::uint64_t room = *free + reclaimed;
      const std::string detail =
          fmt::format("not enough free space for a model of {} bytes ({} bytes free)", request->nbytes, room);
      error(message.seq, "bad_upload", detail);
      refuseUpload(*request, detail,
                   downloadFailure::noRoom(request->nbytes, platform::checkedCast<std::int64_t>(room).value_or(0)));
      return;
    }
    // Starts without a hash, which is made below once the file has been opened and so exists. A
    // hash still held by an earlier upload of this link is dropped here.
    upload_ = Upload{*request, partial, nullptr};
    uploadRefusal_.reset();
  }
  // Offset 0 starts over; any other offset writes into what is there (made when missing).
  const bool fresh = offset == 0 || !fs::is_regular_file(upload_->partial, ec);
  // Truncates at offset 0 alone; doing so for a later chunk would throw away the bytes before it.
  // The file is readable and writable by its owner only.
  FileDescriptor fd(::open(upload_->partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0), 0600));
  if (fd.get() < 0) throw FileError(fresh ? "create" : "open", upload_->partial, errno);
  if (!upload_->hash) upload_->hash = std::make_unique<UploadHash>(upload_->partial);
  UploadHash& hash = *upload_->hash;
  // A file made anew holds none of the bytes hashed, and bytes already hashed that are written
  // again may differ (should this write fail part of the way, too): the hash starts over.
  if (fresh || offset < hash.frontier()) hash.restart();
  // A piece at a time: each is hashed, and taken to disk, while the next is written and the
  // next chunk comes in, so that the check finds the hash all but done and a later flush little
  // left to write.
  const bool inOrder = offset == hash.frontier();
  const std::uint8_t* at = data.data();
  std::uint64_t position = offset;
  // A chunk of 2.5 MiB at offset 0 is written in three pieces, ending at 1, 2 and 2.5 MiB. The
  // steps count from the chunk's own offset and need not fall on whole multiples.
  while (position < *end) {
    const std::uint64_t start = position;
    const std::uint64_t stop = std::min<std::uint64_t>(*end, start + hashPiece);
    while (position < stop) {
      // pwrite() may take fewer bytes than it is offered, so the inner loop repeats until the
      // piece is complete.
      ssize_t n = ::pwrite(fd.get(), at, static_cast<std::size_t>(stop - position), static_cast<off_t>(position));
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved at once, because the calls below may change errno.
        const int failure = errno;
        // A full disk is also recorded as the upload's refusal, so that a later UPLOAD_DONE names
        // it as the reason instead of a mismatch. The throw then reports this chunk's failure to
        // the client.
        if (platform::isDiskFull(failure)) {
          refuseUpload(*request, "no room left on the disk for the model's upload", downloadFailure::noRoom());
        }
        throw FileError("write", upload_->partial, failure);
      }
      at += n;
      position += static_cast<std::uint64_t>(n);
    }
    ::sync_file_range(fd.get(), static_cast<off_t>(start), static_cast<off_t>(stop - start), SYNC_FILE_RANGE_WRITE);
    // Told after the write, as the hash is given an end position and no bytes. A chunk beyond the
    // frontier leaves a gap and is not reported; uploadedDigest() reads from the point the hash
    // reached to the end of the file.
    if (inOrder) hash.written(stop);
  }
}

std::optional<std::string> Session::uploadedDigest(Upload& upload) const {
  // Gives nothing when the file cannot be opened or read, or when the session is interrupted. The
  // caller tells the last case apart by the flag.
  FileDescriptor fd(::open(upload.partial.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  // Whatever comes of the check, the hash is taken: a next check starts over.
  platform::Sha256 hash;
  off_t position = 0;
  // Takes over the running hash and the number of bytes it covers. If it reached 30 MiB of a 32
  // MiB file, only the last 2 MiB are read below; an upload without a hash is read from the start.
  if (auto taken = upload.hash ? upload.hash->take(interrupted_) : std::nullopt) {
    hash = std::move(taken->first);
    position = static_cast<off_t>(taken->second);
  } else if (upload.hash) {
    return std::nullopt;
  }
  upload.hash.reset();
  // Left unfilled: most checks find nothing past the hash, and read nothing into it.
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(hashPiece);
  for (;;) {
    // A take-over or a stopping server does not wait for a long check.
    if (interrupted_.load()) return std::nullopt;
    ssize_t n = ::pread(fd.get(), piece.get(), hashPiece, position);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The end of the file is found by reading, so bytes beyond the declared size would enter the
    // digest as well.
    if (n == 0) break;
    hash.update(piece.get(), static_cast<std::size_t>(n));
    position += n;
  }
  return hash.hexDigest();
}

void Session::onUploadDone(const Message& message) {
  auto request = pendingRequest();
  if (!request) {
    error(message.seq, "no_model", "send ENGINE_REQ first");
    return;
  }
  if (!upload_) {
    // No chunk on this link: a partial upload an earlier link left is checked as its own.
    std::error_code ec;
    fs::path partial = host_->cache().uploadPath(*request);
    if (fs::is_regular_file(partial, ec)) upload_ = Upload{*request, partial, nullptr};
  }
  std::optional<std::string> digest;
  // Stays empty if there is no upload or the check could not finish; unless interrupted, that
  // leads to the failure answer below.
  if (upload_) digest = uploadedDigest(*upload_);
  // A take-over or a stopping server cut the check short: the upload stays as it is, for the
  // next link's check, and this link answers nothing more.
  if (!digest && interrupted_.load()) return;
  if (digest && *digest == request->sha256) {
    // The verified file waits under a name of its own, out of reach of this link's next chunks,
    // while the engine host builds from it; the host gives it the model's name once its bytes
    // are on disk (EngineHost::request).
    const fs::path arrived = host_->cache().arrivalPath(*request);
    std::error_code ec;
    fs::rename(upload_->partial, arrived, ec);
    if (ec) {
      const int reason = ec.value();
      // A file that could not be moved is given up, so that the next upload starts afresh.
      removeUpload();
      throw FileError("move into place the upload of", host_->cache().modelPath(request->sha256), reason);
    }
    // Lets go of the record only; the file has already moved to `arrived`.
    upload_.reset();
    uploadRefusal_.reset();
    progress("upload", 1.0, "verified");
    // Passing `arrived` tells the host which file holds the verified bytes, as the model's own
    // name does not lead to them yet.
    Value status = host_->request(*request, shared_from_this(), arrived);
    sendJSON(Wire::Msg::engineResp, message.seq, status);
    return;
  }
  // The rejected file is removed, so that a later link does not resume on bytes that failed the
  // check.
  removeUpload();
  // A check that fails after a chunk could not be kept says why that was.
  Value body = Value::object();
  body["state"] = "failed";
  body["detail"] = uploadRefusal_.value_or("sha256 mismatch after upload");
  body["sha256"] = request->sha256;
  body["chunk"] = ModelConstants::chunk;
  sendJSON(Wire::Msg::engineResp, message.seq, body);
}

void Session::refuseUpload(const Request& request, const std::string& detail, const std::string& reason) {
  // Kept for the answer to a later UPLOAD_DONE. Nothing is sent from here: the callers report the
  // failure to the client themselves.
  uploadRefusal_ = detail;
  host_->refuseUpload(request, detail, reason);
}

void Session::removeUpload() {
  // Leaves a finished or absent upload alone. The file is removed before the record, which holds
  // its path.
  if (!upload_) return;
  std::error_code ec;
  fs::remove(upload_->partial, ec);
  upload_.reset();
}

// MARK: ping, shutdown, leave

void Session::onPing(const Message& message) {
  // A request counts as well as a hello, because handle() accepts an engine request from a client
  // that has not greeted.
  if (greeted_ || pendingRequest()) {
    send(Wire::Msg::pong, message.seq);
    return;
  }
  error(message.seq, "no_hello",
        "no hello on this connection; the server restarted or reopened the link since, so say hello again");
}

void Session::onShutdown(const Message& message) {
  auto body = JSONLine::decode(message.payload);
  std::string reason = body ? stringMember(*body, "reason").value_or("") : "";
  log_.warning("shutdown requested by the client: " + (reason.empty() ? std::string("no reason given") : escaped(reason)));
  std::function<void()> action;
  // The hook returns the action without carrying it out, so the reply can say whether there is one
  // before it starts.
  if (const auto& hook = host_->hooks().shutdown) action = hook(reason);
  Value reply = Value::object();
  reply["ok"] = static_cast<bool>(action);
  reply["detail"] = action ? "powering off" : "this server cannot power its device off";
  // Sent before the action starts, since powering off may take the link with it.
  sendJSON(Wire::Msg::shutdownResp, message.seq, reply);
  if (!action) {
    host_->emit(ShutdownRequestedHostEvent{reason});
    return;
  }
  // The action runs beside the loop, which goes on serving and can be interrupted meanwhile.
  if (poweringOff_.exchange(true)) return;
  // Started once per session: a repeated request gets its reply but returns above, before it could
  // replace the running thread.
  powerOff_ = NamedThread("torvane-poweroff", std::move(action), 0, ThreadClass::userInitiated);
}

void Session::onLeave(const Message& message) {
  auto decoded = JSONLine::decode(message.payload);
  // A body that does not decode is treated as empty, so the leaving is still logged, without a
  // reason or figures.
  const Value body = decoded ? *decoded : Value::object();
  std::string sentence = "no reason given";
  if (auto reason = stringMember(body, "reason")) {
    auto known = leaveReason::fromRaw(*reason);
    sentence = known ? std::string(leaveReason::sentence(*known)) : escaped(*reason);
  }
  std::string line = who() + " is leaving: " + sentence;
  // A missing figure, or one that is not a number, gives nothing, and its part of the line is left
  // out.
  auto figure = [&](const char* key) { return numberMember(body, key); };
  // The measurements below mean little without a frame count, so they depend on it. frames 1200
  // and span_s 60 give "; the zavod measured 1200 frames in 60.0 s".
  if (auto frames = figure("frames")) {
    line += "; the zavod measured " + wholeText(*frames) + " frames";
    if (auto span = figure("span_s")) line += " in " + decimalText(*span) + " s";
    auto p50 = figure("p50_ms"), p99 = figure("p99_ms"), max = figure("max_ms");
    // The three times are written together or not at all.
    if (p50 && p99 && max) {
      line += ": whole frame p50 " + decimalText(*p50) + " p99 " + decimalText(*p99) + " max " + decimalText(*max) + " ms";
    }
    if (auto server = figure("server_ms")) line += ", server " + decimalText(*server) + " ms";
    if (auto over = figure("over")) line += ", " + wholeText(*over) + " over 50 ms";
    if (auto held = figure("held"); held && *held > 0) line += ", " + wholeText(*held) + " held";
    if (auto shadowed = figure("shadowed"); shadowed && *shadowed > 0) {
      line += "; " + wholeText(*shadowed) + " more ran with the small model driving";
    }
  }
  auto drops = figure("drops"), lags = figure("lags");
  // Independent of the frame count, but both figures are needed, as the sentence names both.
  if (drops && lags) {
    line += "; handed back for a lost link " + wholeText(*drops) + " and for lag " + wholeText(*lags) + " times this drive";
  }
  logLinkLine(*host_, log_, Log::Level::warning, line);
  if (auto served = summary()) log_.info("this session served " + *served);
}

// MARK: inference and state

bool Session::canServe(const EngineHost::State& state) const {
  // The request is written on this thread only, so reading it here needs no lock.
  const auto& loaded = state.loaded;
  // The frame skip is part of the match: the right model loaded for another frame skip does not
  // serve this request.
  return loaded && request_ && loaded->sha256 == request_->sha256 && loaded->spec.frameSkip == request_->frameSkip &&
         !state.benchmarking;
}

Session::Refusal Session::refusalOf(const EngineHost::State& state) const {
  // Called after canServe() has said no under the same hold of the host's lock. It goes through
  // the same conditions in turn, so what remains at the end is the benchmark.
  if (!request_) return Refusal::noRequest;
  if (!state.loaded) return Refusal::noEngine;
  if (state.loaded->sha256 != request_->sha256) return Refusal::otherModel;
  if (state.loaded->spec.frameSkip != request_->frameSkip) return Refusal::otherFrameSkip;
  return Refusal::benchmark;
}

void Session::refused(Refusal why, std::size_t bytes, std::int64_t wanted) {
  // Twenty a second: counted here, handed on a few times a minute.
  constexpr std::size_t batch = 100;
  // The first refusal of a kind is logged at once. The next 99 are only counted, and the 100th
  // hands the count of 100 on with the same line.
  if (why == refusal_) {
    if (++refusedPending_ < batch) return;
    host_->repeats().write(log_, Log::Level::warning, refusalKey_, refusalLine_, std::exchange(refusedPending_, 0));
    return;
  }
  // A new reason closes the series before it, whose count is written under its own key and line.
  endRefusals();
  const auto request = pendingRequest();
  std::string reason;
  switch (why) {
    case Refusal::noRequest: reason = "as not ready: it has asked for no model on this link"; break;
    case Refusal::noEngine: reason = "as not ready: no model is loaded"; break;
    case Refusal::otherModel:
      // The request is present here, because refusalOf() gives this reason only after finding one.
      reason = "as not ready: the model loaded is not " + request->sha256.substr(0, 16) + ", which it asks for";
      break;
    case Refusal::otherFrameSkip:
      reason = "as not ready: the model is loaded for another frame skip than its " + std::to_string(request->frameSkip);
      break;
    case Refusal::benchmark: reason = "as not ready: a benchmark holds the engine"; break;
    case Refusal::badShape: reason = fmt::format("as the wrong size: {} bytes, where the model takes {}", bytes, wanted); break;
    case Refusal::none: return;
  }
  // Remembered together with the key and line, so that repeats are filed under the wording of the
  // first.
  refusal_ = why;
  refusalKey_ = request ? request->sha256 : std::string();
  refusalLine_ = "answering the frames of " + who() + " " + reason;
  host_->repeats().write(log_, Log::Level::warning, refusalKey_, refusalLine_);
}

void Session::endRefusals() {
  // Writes out a count that has not reached a full batch. Clearing the reason makes the next
  // refusal, even of the same kind, log at once again.
  if (refusedPending_ > 0) {
    host_->repeats().write(log_, Log::Level::warning, refusalKey_, refusalLine_, std::exchange(refusedPending_, 0));
  }
  refusal_ = Refusal::none;
}

void Session::onArriving(const Wire::Header& header, Bytes arrived) {
  // Only a frame this link will run, on the images it keeps: a new sequence number and no reset
  // of the queues (which would clear what is put in place now).
  if (header.msgType != static_cast<std::uint16_t>(Wire::Msg::inferReq) || lastSeq_ >= header.seq ||
      arrived.size() < static_cast<std::size_t>(Wire::inferReqSize) ||
      Wire::Flag{Wire::getU32(arrived.data() + 4)}.contains(Wire::Flag::resetQueues())) {
    return;
  }
  // Shared by all sessions, because successive links may feed the same staging and must not use
  // the same arrival name twice. It counts from 1, as 0 stands for no arrival.
  static std::atomic<std::uint64_t> arrivals{0};
  // Named at the first call for a message and kept for further calls, until the loop takes the
  // name when the whole message has been received.
  if (incomingArrival_ == 0) incomingArrival_ = arrivals.fetch_add(1) + 1;
  host_->withLock([&](EngineHost::State& state) {
    if (!canServe(state)) return;
    FrameStaging& staging = *state.loaded->staging;
    // The header's length covers the whole payload, so a frame of the wrong size is turned away
    // before its bytes are put in place.
    if (static_cast<std::int64_t>(header.length) != staging.layout().requestBytes) return;
    // Passes the image bytes received so far, without the request's fixed head.
    staging.prestage(incomingArrival_, arrived.data() + Wire::inferReqSize,
                     static_cast<std::int64_t>(arrived.size()) - Wire::inferReqSize);
  });
}

void Session::onInfer(const Message& message) {
  Refusal refusal = Refusal::none;
  // The host's lock is held for the whole run, so the model cannot be exchanged under the frame. A
  // refusal's reason is found under the same hold and so fits the state that caused it.
  auto reply = host_->withLock([&](EngineHost::State& state) -> std::optional<InferReply> {
    if (!canServe(state)) {
      refusal = refusalOf(state);
      return std::nullopt;
    }
    return infer(state, *state.loaded, message);
  });
  if (!reply) {
    // The client is answered before the refusal is logged, so logging does not delay the reply.
    // The frame is matched by its sequence number, as the reply's frame ID is still 0.
    respond(message.seq, InferReply{}, {});
    refused(refusal, message.payload.size(), 0);
    return;
  }
  std::string state;
  // Read outside the host's lock and before the send is timed, so it adds to neither the lock's
  // hold nor sendUs.
  if (reply->wantsState) state = host_->telemetry().json();
  const std::uint64_t sendStart = monotonicNanoseconds();
  // Run after the reply has gone out or failed to. Failures the engine can recover from were
  // logged in infer() and are passed over here.
  auto reportFatal = [&] {
    if (!reply->failure) return;
    try {
      std::rethrow_exception(reply->failure);
    } catch (const std::exception& e) {
      if (!isFatal(e)) return;
      log_.error(std::string("the engine cannot recover from this: ") + e.what());
      if (const auto& fatal = host_->hooks().fatal) fatal(e);
    } catch (...) {
    }
  };
  // The frame's histories are filed once the reply is out (or by the next frame's staging).
  auto settle = [&] {
    if (!reply->ran) return;
    // The lock was released for the send, so the model may have been unloaded or a benchmark begun
    // since; the state is tested anew.
    host_->withLock([](EngineHost::State& state) {
      if (state.loaded && state.loaded->staging && !state.benchmarking) state.loaded->staging->settle();
    });
  };
  try {
    respond(message.seq, *reply, state);
  } catch (...) {
    // A failed send does not undo the run: the staging is still settled and a fatal failure still
    // reported before the loop sees the exception.
    settle();
    reportFatal();
    throw;
  }
  const std::uint32_t sendUs = microseconds(sendStart);
  settle();
  reportFatal();
  if (!reply->ran) {
    // A frame of the wrong size was not run, so it joins the counted refusals and stays out of the
    // statistics.
    if (reply->status == Wire::Status::badShape) refused(Refusal::badShape, message.payload.size(), reply->requestBytes);
    return;
  }
  if (refusal_ != Refusal::none) endRefusals();
  // Counts attempted runs, including those answered as failed or not finite.
  frames_.fetch_add(1);
  {
    std::lock_guard guard(lock_);
    trips_.record(reply->totalUs);
  }
  // The send comes after totalUs has been taken, so it is tested by itself, against 10 ms.
  if (reply->totalUs > FrameStats::slowUs || sendUs > 10000) {
    auto ms = [](std::uint32_t us) { return decimalText(static_cast<double>(us) / 1000.0); };
    log_.warning("slow frame " + std::to_string(reply->frameID) + ": gpu " + ms(reply->gpuUs) + " queue " +
                 ms(reply->queueUs) + " total " + ms(reply->totalUs) + " send " + ms(sendUs) + " ms");
  }
  host_->frameStats().record(reply->totalUs, reply->gpuUs, reply->queueUs, sendUs);
}

Session::InferReply Session::infer(EngineHost::State& state, const Loaded& loaded, const Message& message) {
  const std::uint64_t start = monotonicNanoseconds();
  state.lastSeenAt = host_->uptime();
  FrameStaging& staging = *loaded.staging;
  const FrameLayout& layout = staging.layout();
  InferReply reply;
  // Must come before the payload is read: the fields and both image blocks below rely on this
  // exact size.
  if (static_cast<std::int64_t>(message.payload.size()) != layout.requestBytes) {
    reply.status = Wire::Status::badShape;
    reply.requestBytes = layout.requestBytes;
    return reply;
  }
  const std::uint8_t* payload = message.payload.data();
  reply.frameID = Wire::getU32(payload);
  const Wire::Flag flags{Wire::getU32(payload + 4)};
  reply.status = Wire::Status::ok;
  // Turns a failure into the reply's status. The log line is filed under the model's hash, so the
  // same failure repeated on frame after frame is recognised as one.
  auto fail = [&](std::exception_ptr failure, const std::string& description) {
    host_->repeats().write(log_, Log::Level::error, request_ ? request_->sha256 : std::string(),
                           "inference failed: " + description);
    reply.status = Wire::Status::inferFailed;
    reply.failure = std::move(failure);
  };
  // Runs one step and tells whether it succeeded. Catching here means the frame still gets an
  // answer when staging or the engine throws.
  auto attempt = [&](auto&& step) {
    try {
      step();
      return true;
    } catch (const std::exception& e) {
      fail(std::current_exception(), e.what());
    } catch (...) {
      fail(std::current_exception(), "an unknown failure");
    }
    return false;
  };
  // Clears the queues before this frame is staged; done afterwards, it would clear the frame too.
  if (flags.contains(Wire::Flag::resetQueues())) staging.reset();
  const std::uint8_t* warped = payload + Wire::inferReqSize;
  // The payload holds two image blocks, the second warpedBytes after the first. handledArrival_
  // names what onArriving() may already have put in place, and is 0 for a datagram. The engine
  // runs only if staging succeeded.
  if (attempt([&] { staging.stage(warped, warped + layout.warpedBytes, handledArrival_); })) {
    reply.queueUs = microseconds(start);
    attempt([&] { loaded.engine->run(); });
  }

  const std::int64_t count = layout.outputCount;
  // Grows to the largest model seen and is not shrunk. The old contents are not needed, so a new
  // vector takes their place.
  if (static_cast<std::int64_t>(outputBuffer_.size()) < count) {
    outputBuffer_ = std::vector<float>(static_cast<std::size_t>(count));
  }
  if (reply.status == Wire::Status::ok) {
    if (!layout.outputType || !layout.output) {
      reply.status = Wire::Status::inferFailed;
    } else if (*layout.outputType == ElementType::float_) {
      std::memcpy(outputBuffer_.data(), layout.output, static_cast<std::size_t>(count) * sizeof(float));
    } else if (*layout.outputType == ElementType::float16) {
      // Replies carry 32-bit floats, so half-precision outputs are widened; another element type
      // is answered as a failure.
      Convert::f16ToF32(layout.output, outputBuffer_.data(), count);
    } else {
      reply.status = Wire::Status::inferFailed;
    }
    if (reply.status == Wire::Status::ok && !Convert::allFinite(outputBuffer_.data(), count)) {
      reply.status = Wire::Status::notFinite;
    }
    // Outputs that are not finite are still sent, under their own status, but not handed to the
    // staging.
    if (reply.status == Wire::Status::ok) staging.keep(layout.output, *layout.outputType);
  }
  const bool produced = reply.status == Wire::Status::ok || reply.status == Wire::Status::notFinite;
  reply.gpuUs = loaded.engine->lastGpuUs();
  reply.totalUs = microseconds(start);
  reply.outputCount = produced ? count : 0;
  // The hidden part is cut out unless the client asked for it, which makes the reply smaller.
  if (produced && !flags.contains(Wire::Flag::wantHidden())) reply.hidden = layout.hidden;
  reply.wantsState = flags.contains(Wire::Flag::wantState());
  reply.ran = true;
  return reply;
}

void Session::respond(std::uint32_t seq, const InferReply& reply, std::string_view state) {
  // The head, parts_ and the outputs are members used again for each reply. The parts are views,
  // so these and the caller's `state` must stay unchanged until send() returns.
  Wire::packInferResp(reply.frameID, reply.status, reply.gpuUs, reply.queueUs, reply.totalUs, responseHead_.data());
  std::size_t count = 0;
  parts_[count++] = Bytes(responseHead_.data(), responseHead_.size());
  const auto* outputs = reinterpret_cast<const std::uint8_t*>(outputBuffer_.data());
  const auto n = static_cast<std::size_t>(reply.outputCount);
  if (!reply.hidden) {
    if (n > 0) parts_[count++] = Bytes(outputs, n * sizeof(float));
  } else {
    // The upper bound is clamped first so that the lower one can be held to it, which keeps the
    // sizes below from going negative. With 1000 outputs and a hidden range from 200 up to 700,
    // floats 0 to 199 (800 bytes) and 700 to 999 (1200 bytes) are sent.
    const auto hi = std::clamp<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(0, reply.hidden->upper)), 0, n);
    const auto lo = std::clamp<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(0, reply.hidden->lower)), 0, hi);
    parts_[count++] = Bytes(outputs, lo * sizeof(float));
    parts_[count++] = Bytes(outputs + hi * sizeof(float), (n - hi) * sizeof(float));
  }
  if (!state.empty()) parts_[count++] = Bytes(reinterpret_cast<const std::uint8_t*>(state.data()), state.size());
  send(Wire::Msg::inferResp, seq, std::span<const Bytes>(parts_.data(), count));
}

void Session::onState(const Message& message) {
  auto [sha, frameSkip] = wanted();
  Value status = host_->status(sha, frameSkip);
  Value body = host_->telemetry().read();
  // The fields below are set by key, so telemetry that is not an object is replaced by an empty
  // one.
  if (!body.is_object()) body = Value::object();
  body["engine_state"] = stateText(status);
  body["detail"] = stringMember(status, "detail").value_or("");
  auto loaded = host_->loadedSHA();
  body["loaded"] = loaded ? Value(*loaded) : Value(nullptr);
  body["frames_served"] = frames_.load();
  sendJSON(Wire::Msg::stateResp, message.seq, body);
}

}  // namespace torvane::server
