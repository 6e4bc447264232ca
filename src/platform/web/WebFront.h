#pragma once
// The local web front: serves the app's windows to a browser on this machine, over HTTP and one
// WebSocket per page, on the main loop. Listens on 127.0.0.1 only and answers only requests
// addressed to it (Host 127.0.0.1, localhost or [::1] with its port, else 421). Every request
// and WebSocket must carry the token (in the address's `t` query, an `Authorization: Bearer`
// header, or the socket's subprotocol "larkspire-token.TOKEN"), else 403; the resources a page
// loads by itself instead carry a capability for their address alone, which the window's HTML
// names; a window's page asked for without any token comes without the window. A WebSocket or
// a request that changes something must come from the server's own origin. All of it is read
// from the request's head, before any of its body.
//
//   /           the phone window        /carplay, /widgets  their hosts, when registered
//   /ws         the page's WebSocket (compressed): renders out as the whole window or as edits
//               of the page's last one, events in (by node id)
//   /favicon.svg, /page.js  the app's icon and the page's scripts (no token needed)
//   /web/NAME   a bundled page from the resources folder, for WebView frames
//   /video, /share, /image/HASH  a VideoPlayer's file (with ranges), a ShareLink's item as a
//               download, a picture of bytes a window shows
#include "platform/ProgramStart.h"
#include "platform/ui/Host.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::web {

// A TCP listener on 127.0.0.1, bound and listening from its making: a program takes its port
// before it starts anything else, so a port another program holds is told first, and then
// serves on it (WebFrontOptions::listener).
class LoopbackListener {
 public:
  // Throws std::system_error with the system's reason (EADDRINUSE: another program listens
  // there). Port 0 picks a free one.
  explicit LoopbackListener(std::uint16_t port);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // Hands the listening socket over (closed with this object otherwise).
  int release();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// For main(): `program`'s listener on 127.0.0.1:`port`, or none after saying on standard error
// why it cannot serve there (for a port another program holds, or one below 1024 this user may
// not serve on, what to give --port).
std::shared_ptr<LoopbackListener> listenForProgram(std::string_view program, std::uint16_t port);

// What is wrong with `text` as the value of a program's --port: "" for digits alone from 0 to
// 65535, else what the option wants.
std::string portOptionProblem(std::string_view text);

// What a program of the app holds from its start on: its instance lock and its port.
struct ProgramStart {
  std::unique_ptr<InstanceLock> instance;
  std::shared_ptr<LoopbackListener> listener;  // none unless asked to listen
};

// For main(), before anything starts: the app's folders held once checked, one instance per
// user's folders (its lock on the folder `lock` names), then the port when `listen`. Gives none
// after saying on standard error why the program cannot start (a folder another user could have
// made or moves, another instance, a lock that cannot be taken, a port another program holds):
// the program then ends with status 1.
std::optional<ProgramStart> startProgram(std::string_view program, InstanceLock::Folder lock, std::uint16_t port,
                                         bool listen);

struct WebFrontOptions {
  std::uint16_t port = 0;  // 0: any free port
  // A listener taken beforehand, served on in place of binding `port`.
  std::shared_ptr<LoopbackListener> listener;
  std::string title = "Larkspire Car";
  // The token requests must carry; empty: a fresh random one.
  std::string token;
  // The folder of the page's scripts (morphdom.js), installed beside the executable at build
  // time; empty: "page-scripts" beside the running executable.
  std::filesystem::path scriptsDir;
  // Where WebView pages come from.
  std::filesystem::path resourcesDir;
  // A connection that has not sent a whole request head this long after it opened, or after its
  // last answer, is closed: idle connections never hold the descriptors new ones need.
  std::chrono::milliseconds requestTimeout{5000};
  // Where uploads land, each in a fresh folder "larkspire-import-<pid>-XXXXXX" (mode 0700); a
  // folder given here passes ensurePrivateFolder before each upload; empty: the temporary
  // folder. start() sweeps the folders of ended processes there.
  std::filesystem::path uploadFolder;
};

// Removes the upload folders in `folder` ("larkspire-import-…", this user's) that a process
// which has ended left, with what they hold: uploads a kill cut off. Gives how many went.
std::size_t sweepUploads(const std::filesystem::path& folder);

// A new random token (48 hexadecimal digits).
std::string randomToken();

// The token kept in `file` (mode 0600, replaced atomically): made on first use, replaced by a
// new one when `rotate`; a file that holds none, or can't be read, is kept aside first
// (keepAside), never written over. Its folder passes ensurePrivateFolder first
// (PrivateFolderError when it fails). Throws std::runtime_error when the file cannot be written
// (or such a file kept aside).
std::string keptToken(const std::filesystem::path& file, bool rotate = false);

class WebFront {
 public:
  explicit WebFront(WebFrontOptions options);
  ~WebFront();
  WebFront(const WebFront&) = delete;
  WebFront& operator=(const WebFront&) = delete;

  // Serves `host` at `path` ("/", "/carplay", "/widgets"). The host must outlive the server.
  // The host at "/" takes its scene phase from the pages showing it.
  void addWindow(std::string path, ui::Host& host);

  // Spoken guidance is said by one page: a page of `path` while `when()` holds (the car's
  // screen while the car is connected), else the phone window's page most recently in front
  // (opened, shown, focused or acted in).
  void preferSpeech(std::string path, std::function<bool()> when);

  // Starts listening on the main loop's context (on the options' listener when given); throws
  // std::system_error when the port is taken and std::runtime_error when a page script is
  // missing.
  void start();
  // Closes the listener and every connection.
  void stop();

  std::uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/PATH?t=TOKEN"
  std::string address(std::string_view path = "/") const;
  // Pages connected over WebSocket now.
  std::size_t connectedPages() const;
  // What the pages make the server hold now, in bytes: the messages waiting to be written to
  // them, the window each has, and what it reports showing.
  std::size_t heldBytes() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::web
