#include "platform/web/WebFront.h"

#include "platform/Checked.h"
#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/SaveFailure.h"
#include "platform/MainLoop.h"
#include "platform/Memory.h"
#include "platform/OpenURL.h"
#include "platform/Utf8.h"
#include "platform/ui/IdleTimer.h"
#include "platform/web/HtmlDiff.h"
#include "platform/web/FileImporter.h"
#include "platform/web/HtmlRenderer.h"
#include "platform/web/PageClock.h"
#include "platform/web/PageAssets.h"
#include "platform/web/SharedBytes.h"
#include "platform/web/WebPage.h"
#include "platform/speech/SpeechSynthesizer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

const Logger& log() {
  static const Logger logger("platform", "web");
  return logger;
}

// Builds before this one kept the token in a cookie of this name and the port, which browsers
// send to every port of 127.0.0.1: a page served clears it.
constexpr std::string_view kOldCookiePrefix = "larkspire_token_";
// The WebSocket's subprotocols: the page offers "larkspire" and the token as
// "larkspire-token.TOKEN" (a page's script sets no other header on a socket); the server picks
// "larkspire".
constexpr std::string_view kSocketProtocol = "larkspire";
constexpr std::string_view kSocketTokenPrefix = "larkspire-token.";
// A resource a page loads by itself (a picture, a clip, a download, a web view's page) carries a
// capability for its address alone: "c=" and 32 hex digits of an HMAC of it, last in its query.
constexpr std::size_t kCapabilityDigits = 32;
constexpr std::size_t kMaxHeader = 16 * 1024;       // a request's head
constexpr std::size_t kMaxBody = 1 << 20;           // requests carry events and forms only
constexpr std::size_t kMaxMessage = 1 << 20;        // one WebSocket message from the page
constexpr std::size_t kMaxOutbox = 16 << 20;        // messages other than the window a page lets wait
constexpr std::size_t kMaxUpload = 512u << 20;      // one imported file
constexpr std::size_t kMaxUploadsAtOnce = 2;        // uploads received at the same time
constexpr std::string_view kUploadPrefix = "larkspire-import-";  // an upload's folder, then "<pid>-XXXXXX"
constexpr std::size_t kUploadChunk = 64 * 1024;     // an upload goes to its file in pieces this big
constexpr std::size_t kMaxUploadName = 200;         // bytes of an upload's file name, well inside the system's bound
constexpr std::uintmax_t kMaxRangeChunk = 8 << 20;  // the most of a file one response carries
constexpr std::size_t kPageErrorReports = 100;      // failures one page's socket has logged
// What the person did (an event, a history move) that reaches the app longer than this after the
// page made it is dropped, and the page told: a line that held it, an app that was stopped or the
// page's own busy thread would have it act later than meant. The page shows itself cut off about
// as soon.
constexpr double kLateAfterMs = 2000;
// The language the app's texts are written in, whatever the locale its dates and numbers follow.
constexpr std::string_view kTextLanguage = "en";
// The page is told which of its events were dropped so, by the node id it sent, up to this long.
constexpr std::size_t kMaxEchoedId = 256;
// An upload whose sender sends nothing this long is dropped; an answer the browser does not
// take this long ends its connection.
constexpr std::chrono::seconds kUploadIdle{30};
constexpr std::chrono::seconds kWriteTimeout{60};
// Memory freed past these is given back to the system (a trim, kTrimDelay later): a page that
// goes away or an answer holding kLargeFree, a page that catches up after kCaughtUp was written
// to it in one go.
constexpr std::size_t kLargeFree = 1 << 20;
constexpr std::size_t kCaughtUp = 8 << 20;
constexpr std::chrono::seconds kTrimDelay{2};
// After an accept error (no descriptor left, say) the listener waits this long, doubling up to
// the second, and accepts again: the connection waiting in the queue is taken then.
constexpr std::chrono::milliseconds kAcceptPauseFirst{10};
constexpr std::chrono::milliseconds kAcceptPauseMost{1000};
// A served window renders at most this long after a change: the replies of one poll, which
// come one after another, make one render and one message.
constexpr std::chrono::milliseconds kFrameInterval{50};
// A page served with its window counts as showing the window's web views from then until its
// socket comes and counts them itself, or this long (a page whose script never connects).
constexpr std::chrono::seconds kServedFramesHold{10};
// Pages served at once that hold a web view so: a client that asks for page after page holds it
// no more often, the oldest hold ending first.
constexpr std::size_t kServedFramesMost = 16;

// A message to a page. A render can hold text that is not UTF-8 (a device's bytes quoted in an
// error, say); such bytes go out as U+FFFD and the fault is logged, so one bad text never stops
// the window from being served.
std::string pageText(const nlohmann::json& message) {
  try {
    return message.dump();
  } catch (const nlohmann::json::type_error& e) {
    log().error("a message to the page held text that is not UTF-8 (sent with replacements): {}", e.what());
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

bool sameToken(std::string_view given, const std::string& token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string urlDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};

Target parseTarget(std::string_view target) {
  Target t;
  auto q = target.find('?');
  t.path = urlDecode(target.substr(0, q));
  if (q == std::string_view::npos) return t;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    t.query[urlDecode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : urlDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return t;
}

// Whether `name` ("HOST:PORT", as a Host header or after an Origin's scheme) is how this server
// is reached: 127.0.0.1, localhost or [::1], with its port (which a browser leaves out only for
// port 80).
bool servedName(std::string_view name, std::uint16_t port) {
  const std::string at = ":" + std::to_string(port);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"})
    if (beast::iequals(name, std::string(host) + at) || (port == 80 && beast::iequals(name, host))) return true;
  return false;
}

// Whether the request is addressed to this server: one Host, naming it. A page of another name
// that resolves to 127.0.0.1 (DNS rebinding) names its own.
bool toThisServer(const http::request_header<>& req, std::uint16_t port) {
  auto host = req.find(http::field::host);
  return host != req.end() && req.count(http::field::host) == 1 && servedName(host->value(), port);
}

// The subprotocols a WebSocket upgrade offers, in order.
std::vector<std::string_view> socketProtocols(const http::request_header<>& req) {
  std::vector<std::string_view> offered;
  auto [first, last] = req.equal_range(http::field::sec_websocket_protocol);
  for (auto field = first; field != last; ++field) {
    std::string_view all = field->value();
    for (;;) {
      auto comma = all.find(',');
      std::string_view part = all.substr(0, comma);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      if (!part.empty()) offered.push_back(part);
      if (comma == std::string_view::npos) break;
      all = all.substr(comma + 1);
    }
  }
  return offered;
}

// The token a request carries, or none: in the address's `t` (the address the app prints; a
// program's requests), in `Authorization: Bearer TOKEN` (the page's fetches), or as a
// WebSocket subprotocol (the page's socket).
std::optional<std::string_view> givenToken(const http::request_header<>& req, const Target& t) {
  if (auto q = t.query.find("t"); q != t.query.end()) return q->second;
  if (auto auth = req.find(http::field::authorization); auth != req.end()) {
    std::string_view value = auth->value();
    if (value.size() > 7 && beast::iequals(value.substr(0, 7), "Bearer ")) return value.substr(7);
    return std::string_view();
  }
  for (std::string_view offered : socketProtocols(req))
    if (offered.starts_with(kSocketTokenPrefix)) return offered.substr(kSocketTokenPrefix.size());
  return std::nullopt;
}

// Whether a request comes from this server's own pages, or from no page at all (a program with
// the token). An Origin, which browsers send with every WebSocket and every request that can
// change something, must be http:// and a name the server is reached by; and a browser's
// request from another site (a page of another port of 127.0.0.1 is the same site) is refused
// unless it opens a page in a tab.
bool fromOwnOrigin(const http::request_header<>& req, std::uint16_t port) {
  if (auto origin = req.find(http::field::origin); origin != req.end()) {
    std::string_view value = origin->value();
    if (!value.starts_with("http://") || !servedName(value.substr(7), port)) return false;
  }
  auto site = req.find("Sec-Fetch-Site");
  if (site == req.end() || site->value() == "same-origin" || site->value() == "none") return true;
  auto mode = req.find("Sec-Fetch-Mode");
  auto dest = req.find("Sec-Fetch-Dest");
  return mode != req.end() && mode->value() == "navigate" && dest != req.end() && dest->value() == "document";
}

template <class Body>
Response reply(const http::request<Body>& req, http::status status, std::string body, std::string_view type) {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  // No address of a page goes to another server (a map tile's, a link's).
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string contentType(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".mp4" || ext == ".m4v") return "video/mp4";
  if (ext == ".mov") return "video/quicktime";
  if (ext == ".webm") return "video/webm";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// A plain file name (no folders, no dot names): the only form a page request may name.
bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.front() == '.') return false;
  return name.find_first_of("/\\") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

ui::ScenePhase phaseNamed(std::string_view s) {
  if (s == "active") return ui::ScenePhase::active;
  if (s == "inactive") return ui::ScenePhase::inactive;
  return ui::ScenePhase::background;
}

std::optional<ui::EventKind> eventNamed(std::string_view s) {
  static const std::pair<std::string_view, ui::EventKind> kinds[] = {
      {"tap", ui::EventKind::tap},         {"setText", ui::EventKind::setText},
      {"submit", ui::EventKind::submit},   {"toggle", ui::EventKind::toggle},
      {"pick", ui::EventKind::pick},       {"step", ui::EventKind::step},
      {"slide", ui::EventKind::slide},     {"focus", ui::EventKind::focus},
      {"refresh", ui::EventKind::refresh}, {"search", ui::EventKind::search},
      {"back", ui::EventKind::back},       {"dismiss", ui::EventKind::dismiss},
      {"mapTap", ui::EventKind::mapTap},   {"scroll", ui::EventKind::scroll},
      {"chartSelect", ui::EventKind::chartSelect}, {"drag", ui::EventKind::drag},
      {"mapMoved", ui::EventKind::mapMoved}, {"dragBegan", ui::EventKind::dragBegan},
      {"dragTo", ui::EventKind::dragTo},   {"dragEnded", ui::EventKind::dragEnded}};
  for (auto [name, kind] : kinds)
    if (name == s) return kind;
  return std::nullopt;
}

// `js` as the text of a script element: every "</" escaped so nothing in it ends the element early.
std::string scriptText(std::string_view js) {
  std::string safe;
  for (std::size_t i = 0; i < js.size(); ++i) {
    if (js[i] == '<' && i + 1 < js.size() && js[i + 1] == '/') safe += "<\\";
    else safe += js[i];
  }
  return safe;
}

// A token as randomToken() makes them (older files may hold a longer one).
bool wellFormedToken(std::string_view token) {
  return token.size() >= 32 && token.size() <= 128 &&
         token.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The app's icon: a road running to the horizon in a rounded square.
constexpr std::string_view kFavicon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
    "<rect width=\"64\" height=\"64\" rx=\"14\" fill=\"#1d4ed8\"/>"
    "<path d=\"M27 14h10l13 38H14z\" fill=\"#0f172a\"/>"
    "<path d=\"M31 18h2v6h-2zm-.5 11h3v8h-3zm-1 13h5v10h-5z\" fill=\"#facc15\"/></svg>";

}  // namespace

std::string randomToken() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the web front token");
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string keptToken(const std::filesystem::path& file, bool rotate) {
  // A token from a folder another user could have written is theirs: never read, never written.
  if (file.has_parent_path()) ensurePrivateFolder(file.parent_path());
  if (!rotate) {
    std::string kept;
    std::optional<std::string> unreadable;
    bool missing = false;
    try {
      kept = platform::readFile(file);
    } catch (const std::system_error& e) {
      missing = isMissingFile(e);
      unreadable = e.code().message();
    }
    while (!kept.empty() && std::isspace(static_cast<unsigned char>(kept.back()))) kept.pop_back();
    if (!unreadable && wellFormedToken(kept)) {
      std::error_code ec;
      auto perms = std::filesystem::status(file, ec).permissions();
      bool privateFile = !ec && (perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all)) ==
                                    std::filesystem::perms::none;
      if (!privateFile) writeFileAtomically(file, kept + "\n", 0600);
      return kept;
    }
    // A file that holds no token is kept aside, not written over.
    if (!missing)
      keepAsideAndSay(file, "The web token file", unreadable.value_or("it holds no token"),
                      "a new token takes its place, so pages open on the old address ask for the new one");
  }
  std::string token = randomToken();
  writeFileAtomically(file, token + "\n", 0600);
  return token;
}

// How a window goes to a page, each asking more than the one before.
enum class Send {
  changed,  // only when the window differs from what the page has, as edits when smaller
  always,   // also when it is the same (the page morphs again, undoing its own changes)
  whole,    // the whole window (a new page, or one that missed a render)
};

// One browser page's WebSocket.
struct PageSocket : std::enable_shared_from_this<PageSocket> {
  explicit PageSocket(beast::tcp_stream stream) : ws(std::move(stream)) {}
  websocket::stream<beast::tcp_stream> ws;
  std::string page;
  // The page's own number, which its events carry to the host (each page's lazy views show
  // their own rows).
  std::uint64_t id = 0;
  // Messages not written yet, and their bytes. While one is being written, the window is not
  // queued again: what the page is owed is kept in `owed` and sent, rendered then, once the
  // outbox is empty. So a page that reads slowly, or not at all, gets the window as it is when it
  // catches up, never every render in between.
  std::deque<std::string> outbox;
  std::size_t queued = 0;
  std::optional<Send> owed;
  bool writing = false;
  bool closed = false;
  // The failures the page reported (see received()), to bound what it writes to the log, and the
  // late inputs dropped.
  std::size_t errorReports = 0;
  std::size_t lateReports = 0;
  // The page's clock against this side's, from its pings and what it stamps.
  PageClock clock;
  ui::ScenePhase phase = ui::ScenePhase::active;
  // When the page last came in front (opened, shown, focused or acted in), as a count.
  std::uint64_t front = 0;
  std::set<std::string> frames;  // keys of the web pages shown in this page's frames
  // The window's HTML as the page has it once it has read every render sent, and the number
  // of the last render sent; each edit is of the render numbered one less.
  std::string shown;
  std::uint64_t sequence = 0;
  // The digests of the large texts the page keeps: those of the last render sent.
  std::set<std::string> texts;
};

struct WebFront::Impl : std::enable_shared_from_this<Impl> {
  WebFrontOptions options;
  std::string token = options.token.empty() ? randomToken() : options.token;
  // Signs the capabilities of the resources pages load by themselves; a new one each run, so a
  // capability lives no longer than the server that made it.
  std::string capabilityKey = randomToken();
  // Names this run to the pages (a page open across a restart tells the new run by it), no secret.
  std::string run = randomToken();
  // The page's scripts in one file (Leaflet's style sheet, morphdom and Leaflet when installed,
  // read at start, and the page script), its address, which names its content, and the starter
  // the page carries that loads it.
  std::string pageScripts;
  std::string pageScriptsAddress;
  std::string scriptStarter;
  asio::io_context& context = MainLoop::current().context();
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer acceptPause{context};
  std::uint16_t port = 0;
  std::size_t uploads = 0;  // uploads being received now
  bool stopped = false;
  struct Window {
    ui::Host* host = nullptr;
    Observable::Token renderToken = 0;
  };
  std::map<std::string, Window> windows;
  std::set<std::shared_ptr<PageSocket>> sockets;
  // The web views pages served lately show before their sockets come (see showServedFrames),
  // by key: one hold per page, each ended by a socket that counts it, or by its timer.
  std::map<std::string, std::deque<std::uint64_t>> servedFrames;
  std::map<std::uint64_t, TimerHandle> servedFrameTimers;
  std::uint64_t servedCount = 0;
  std::set<std::shared_ptr<beast::tcp_stream>> streams;
  // The page the person last acted in: links opened by what they did open there.
  std::weak_ptr<PageSocket> lastActed;
  Observable::Token openToken = 0;
  Observable::Token idleToken = 0;

  explicit Impl(WebFrontOptions o) : options(std::move(o)) {
    if (options.scriptsDir.empty()) {
      std::error_code ec;
      options.scriptsDir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "page-scripts";
    }
  }

  void loadScripts() {
    std::filesystem::path file = options.scriptsDir / "morphdom.js";
    auto js = readFile(file);
    if (!js)
      throw std::runtime_error(fmt::format(
          "the page script {} is missing (it is installed beside the program when it is built)", file.string()));
    // Apart from the page, so its bytes hold back neither the page's parse nor its first paint:
    // pageScriptStarter() loads it once the first frame is drawn, and the browser keeps it
    // (its address changes with its content), compiled, for the next load.
    // Leaflet draws the live maps; without it they stay still pictures. Its style sheet comes
    // with it: only the maps it draws use it.
    std::string leaflet;
    if (auto map = readFile(options.scriptsDir / "leaflet.js")) leaflet = *map + "\n;";
    std::string mapStyle;
    if (auto style = readFile(options.scriptsDir / "leaflet.css"))
      mapStyle = "(function () { var s = document.createElement('style'); s.textContent = " + pageText(*style) +
                 "; document.head.appendChild(s); })();\n";
    pageScripts = mapStyle + *js + "\n;" + leaflet + std::string(pageScript());
    pageScriptsAddress = fmt::format("/page.js?v={:016x}", std::hash<std::string>{}(pageScripts));
    scriptStarter = "<script data-src=\"" + escapeHtml(pageScriptsAddress) + "\">" +
                    scriptText(std::string(pageScriptStarter())) + "</script>";
  }

  // ----- Capabilities -----

  // The capability for one resource's plain address ("image/HASH", "video?id=UID").
  std::string capability(std::string_view plain) const {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), capabilityKey.data(), static_cast<int>(capabilityKey.size()),
         reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), mac, &size);
    std::string hex;
    for (unsigned int i = 0; i < size && hex.size() < kCapabilityDigits; ++i) hex += fmt::format("{:02x}", mac[i]);
    return hex;
  }

  // A resource's address with its capability, as the window's HTML names it.
  // From the server's root, so a window served under a path of its own ("/case/NAME") loads its
  // resources too.
  std::string resourceAddress(std::string_view plain) const {
    return "/" + std::string(plain) + (plain.find('?') == std::string_view::npos ? "?c=" : "&c=") + capability(plain);
  }
  const ResourceAddress addressOf = [this](std::string_view plain) { return resourceAddress(plain); };

  // Whether a request target ("/image/HASH?c=...") carries the capability of its own address.
  bool capabilityHolds(std::string_view target) const {
    // At least "/X?c=" and the digits.
    if (target.size() < kCapabilityDigits + 5 || target.front() != '/') return false;
    const std::size_t at = target.size() - kCapabilityDigits - 3;  // the '?' or '&' before "c="
    if ((target[at] != '?' && target[at] != '&') || target.substr(at + 1, 2) != "c=") return false;
    return sameToken(target.substr(at + 3), capability(target.substr(1, at - 1)));
  }

  // The routes of resources a page loads by itself, which a capability opens.
  static bool resourceRoute(const std::string& path) {
    return path.starts_with("/image/") || path.starts_with("/web/") || path == "/video" || path == "/share";
  }

  // The pages of windows: those served, and the app's own before they are.
  bool windowRoute(const std::string& path) const {
    return windows.count(path) || path == "/" || path == "/carplay" || path == "/widgets";
  }

  // ----- Pages -----

  // A window's page: with the window drawn in it for a request with the token, else without
  // (the page's script then brings the token it keeps, and the window comes over the socket).
  std::string pageHtml(const std::string& path, ui::Host* host) const {
    std::string body = host ? renderHtml(host->window(), nullptr, addressOf) : std::string();
    return pageDocument(path, "", body, scriptStarter);
  }

  // A window's page asked for with a token the app does not take: what to do, in the page's
  // own words and style, with no script (nothing keeps or retries that token).
  std::string refusedPageHtml(const std::string& path) const {
    return pageDocument(path, " cut-off",
                        "<div class=\"cut-off-page\" role=\"alert\"><h1>Wrong token</h1><p>The app does not take "
                        "this address's token: open the address it printed.</p></div>",
                        "");
  }

  std::string pageDocument(const std::string& path, std::string_view classes, const std::string& body,
                           const std::string& script) const {
    std::string cls = path == "/" ? "page-phone" : "page-" + path.substr(1);
    // In the language of the app's texts, so a screen reader speaks them by its rules; the dates
    // and numbers in them keep the locale's formats. The first paint is the whole window: the
    // browser draws nothing before it has read the mark that ends it (a document that comes in
    // pieces would show a window without its end, the tab bar, or a state without its reason).
    return "<!doctype html><html lang=\"" + std::string(kTextLanguage) + "\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<title>" + escapeHtml(options.title) + "</title><link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\">"
           "<link rel=\"expect\" href=\"#window-end\" blocking=\"render\">"
           "<style>" + std::string(pageStyle()) + std::string(windowStyle()) +
           "</style></head><body class=\"" + cls + std::string(classes) + "\" data-page=\"" + escapeHtml(path) +
           "\"><main id=\"window\">" + body + "</main><template id=\"window-end\"></template>" + script + "</body></html>";
  }

  // Whether a window shows the bundled file now (see findBundled).
  bool showsBundled(const std::string& name, const std::optional<std::string>& frame) const {
    for (const auto& [path, w] : windows)
      if (findBundled(w.host->window().node(), name, frame)) return true;
    return false;
  }

  // A bundled page with its frame's key and document-start scripts put first in its head, or a
  // bundled picture: only while a window shows it, as pictures, clips and downloads.
  Response webPage(const Request& req, const Target& t) const {
    std::string name = t.path.substr(5);
    auto frame = t.query.find("frame");
    const auto frameKey = frame == t.query.end() ? std::nullopt : std::optional<std::string>(frame->second);
    if (!plainName(name) || options.resourcesDir.empty() || !showsBundled(name, frameKey))
      return reply(req, http::status::not_found, "Not found\n", "text/plain");
    std::filesystem::path file = options.resourcesDir / name;
    auto content = readFile(file);
    if (!content) return reply(req, http::status::not_found, "Not found\n", "text/plain");
    if (frame != t.query.end() && contentType(file).starts_with("text/html")) {
      std::string js = "window.__larkspireFrame = " + pageText(frame->second) + ";" +
                       std::string(frameBootstrap());
      if (const WebPage* page = WebPage::find(frame->second))
        for (const std::string& s : page->userScripts()) js += "\n;" + s;
      std::string script = "<script>" + scriptText(js) + "</script>";
      auto head = content->find("<head>");
      if (head != std::string::npos) content->insert(head + 6, script);
      else content->insert(0, script);
    }
    Response res = reply(req, http::status::ok, std::move(*content), contentType(file));
    // Shown in a frame of the app's own pages only.
    res.set("Content-Security-Policy", "frame-ancestors 'self'");
    res.set("X-Frame-Options", "SAMEORIGIN");
    return res;
  }

  const ui::Node* findNode(const std::string& uid) const {
    for (const auto& [path, w] : windows)
      if (const ui::Node* n = w.host->find(uid)) return n;
    return nullptr;
  }

  // A file, or the part the Range header asks for.
  Response fileResponse(const Request& req, const std::filesystem::path& file, bool download) const {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
      return reply(req, http::status::not_found, "Not found\n", "text/plain");
    std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) return reply(req, http::status::not_found, "Not found\n", "text/plain");
    std::uintmax_t first = 0, last = size ? size - 1 : 0;
    bool ranged = false;
    if (auto it = req.find(http::field::range); it != req.end()) {
      std::string_view r = it->value();
      unsigned long long a = 0, b = 0;
      char dash = 0;
      std::string spec(r.substr(0, 64));
      if (spec.rfind("bytes=", 0) == 0) {
        int n = std::sscanf(spec.c_str() + 6, "%llu%c%llu", &a, &dash, &b);
        if (n >= 2 && dash == '-') {
          if (a >= size) {
            Response res = reply(req, http::status::range_not_satisfiable, "", "text/plain");
            res.set(http::field::content_range, fmt::format("bytes */{}", size));
            return res;
          }
          first = a;
          last = n == 3 ? std::min<std::uintmax_t>(b, size - 1) : size - 1;
          if (last < first) last = first;
          last = std::min(last, first + kMaxRangeChunk - 1);
          ranged = true;
        }
      }
    }
    if (!ranged && size > kMaxRangeChunk) {  // big files go out in ranges
      ranged = true;
      last = kMaxRangeChunk - 1;
    }
    std::string body;
    if (size > 0) {
      std::ifstream in(file, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(first));
      body.resize(static_cast<std::size_t>(last - first + 1));
      in.read(body.data(), static_cast<std::streamsize>(body.size()));
      body.resize(static_cast<std::size_t>(in.gcount()));
    }
    Response res = reply(req, ranged ? http::status::partial_content : http::status::ok, std::move(body),
                         contentType(file));
    res.set(http::field::accept_ranges, "bytes");
    if (ranged) res.set(http::field::content_range, fmt::format("bytes {}-{}/{}", first, last, size));
    if (download) {
      std::string name = file.filename().string();
      std::string safe;
      for (char c : name) safe += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
      res.set(http::field::content_disposition, "attachment; filename=\"" + safe + "\"");
    }
    return res;
  }

  // What a share link hands over: its file under its cleaned name, or its text as a text file
  // named after the share's title ("Torvane Logs.txt"). A disabled link hands over nothing.
  Response share(const Request& req, const Target& t) const {
    auto id = t.query.find("id");
    const ui::Node* n = nullptr;
    const ui::Host* host = nullptr;
    if (id != t.query.end())
      for (const auto& [path, w] : windows)
        if ((n = w.host->find(id->second))) {
          host = w.host;
          break;
        }
    if (!n || n->kind != ui::Kind::shareLink) return reply(req, http::status::not_found, "Not found\n", "text/plain");
    if (host->disabled(id->second)) return reply(req, http::status::conflict, "Nothing to share\n", "text/plain");
    if (n->behavior && n->behavior->bytes) {  // a file of bytes, under its cleaned name
      Response res = reply(req, http::status::ok, *n->behavior->bytes, n->string("fileType"));
      res.set(http::field::content_disposition, attachmentDisposition(n->string("fileName")));
      res.set("X-Content-Type-Options", "nosniff");
      return res;
    }
    // A text is handed over as text, even one that names a file on this machine.
    if (n->string("shareKind") != "text") return reply(req, http::status::not_found, "Not found\n", "text/plain");
    Response res = reply(req, http::status::ok, n->string("item"), "text/plain; charset=utf-8");
    res.set(http::field::content_disposition, attachmentDisposition(sharedTextName(n->text)));
    return res;
  }

  // A picture of bytes shown in a window now, by its content hash; its type is the one read
  // from its bytes.
  Response image(const Request& req, const Target& t) const {
    std::string hash = t.path.substr(7);
    for (const auto& [path, w] : windows) {
      const ui::Node* n = findImage(w.host->window().node(), hash);
      if (!n) continue;
      Response res = reply(req, http::status::ok, *n->behavior->bytes, n->string("imageType"));
      res.set("X-Content-Type-Options", "nosniff");
      res.set("Content-Security-Policy", kImagePolicy);
      res.set(http::field::cache_control, "private, max-age=86400, immutable");
      return res;
    }
    return reply(req, http::status::not_found, "Not found\n", "text/plain");
  }

  Response video(const Request& req, const Target& t) const {
    auto id = t.query.find("id");
    const ui::Node* n = id == t.query.end() ? nullptr : findNode(id->second);
    if (!n || n->kind != ui::Kind::videoPlayer) return reply(req, http::status::not_found, "Not found\n", "text/plain");
    return fileResponse(req, n->string("file"), false);
  }

  // ----- Uploads -----

  // The file importer the request names (`id`) while it is presented, else nullptr.
  const ui::Node* presentedImporter(const Target& t) const {
    auto id = t.query.find("id");
    const ui::Node* n = id == t.query.end() ? nullptr : findNode(id->second);
    if (!n || !n->attr("fileImporter") || !n->behavior || !n->behavior->flag.get()) return nullptr;
    return n;
  }

  // Hands the importer of node `uid` its outcome: a path, or a failure marked as fileImporter
  // reads it.
  void deliverUpload(const std::string& uid, std::string text) {
    ui::Event e(ui::EventKind::setText);
    e.text = std::move(text);
    for (auto& [path, w] : windows)
      if (w.host->find(uid) && w.host->perform(uid, e)) break;
  }

  // Tells a presented importer why its upload was not taken.
  void failUpload(const Target& t, const std::string& reason) {
    if (!presentedImporter(t)) return;
    deliverUpload(t.query.at("id"), std::string(1, kUploadFailureMark) + reason);
  }

  // A file an upload is written to, in a fresh folder of its own that goes with it unless kept.
  struct UploadFile {
    std::filesystem::path folder;
    std::filesystem::path file;
    int fd = -1;
    UploadFile() = default;
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;
    ~UploadFile() {
      if (fd >= 0) ::close(fd);
      std::error_code ignored;
      if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    bool write(const char* data, std::size_t size) {
      while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
      }
      return true;
    }
    // Closes the file and leaves it, with its folder, to the importer.
    bool keep() {
      int closedOk = ::close(fd);
      fd = -1;
      if (closedOk != 0) return false;
      folder.clear();
      return true;
    }
  };

  std::filesystem::path uploadBase(std::error_code& ec) const {
    return options.uploadFolder.empty() ? std::filesystem::temp_directory_path(ec) : options.uploadFolder;
  }

  // The name the picked file keeps in its private folder: its own, as one path component
  // (what follows a '/'), shortened to kMaxUploadName bytes with its extension kept; "upload"
  // when nothing usable is left.
  static std::string uploadName(std::string_view given) {
    if (auto slash = given.rfind('/'); slash != std::string_view::npos) given.remove_prefix(slash + 1);
    if (given.empty() || given == "." || given == ".." || given.find('\0') != std::string_view::npos) return "upload";
    if (given.size() <= kMaxUploadName) return std::string(given);
    auto dot = given.rfind('.');
    std::string_view extension = dot != std::string_view::npos && given.size() - dot <= 16 ? given.substr(dot) : "";
    std::size_t keep = kMaxUploadName - extension.size();
    while (keep > 0 && (static_cast<unsigned char>(given[keep]) & 0xC0) == 0x80) --keep;  // a whole UTF-8 character
    return std::string(given.substr(0, keep)) + std::string(extension);
  }

  // A new file for the upload the request names, under the picked file's `name`; none, with the
  // reason for the person in `why`, when it cannot be made.
  std::unique_ptr<UploadFile> uploadFile(const Target& t, std::string& why) const {
    why = "The file could not be received: there is no folder to put it in.";
    auto given = t.query.find("name");
    std::string name = uploadName(given == t.query.end() ? std::string_view() : std::string_view(given->second));
    std::error_code ec;
    std::filesystem::path base = uploadBase(ec);
    // A folder of the app's own passes the check first; the temporary folder's fresh folder below
    // is unpredictable and this user's alone.
    if (!options.uploadFolder.empty()) {
      try {
        ensurePrivateFolder(base);
      } catch (const PrivateFolderError& e) {
        log().error("uploads can't be received: {}", e.what());
        why = std::string("The file could not be received. ") + e.what();
        return nullptr;
      } catch (const std::exception& e) {
        log().error("uploads can't be received: {}", e.what());
        return nullptr;
      }
    }
    // The process's id in the name tells an upload a kill cut off (sweepUploads).
    std::string folder = (base / (std::string(kUploadPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (ec || !::mkdtemp(folder.data())) return nullptr;
    auto f = std::make_unique<UploadFile>();
    f->folder = folder;
    f->file = f->folder / name;
    f->fd = ::open(f->file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f->fd < 0) return nullptr;
    return f;
  }

  // An allowed upload for a presented file importer: its body goes to a file in a fresh folder as
  // it arrives, and the importer gets the file's path. At most kMaxUploadsAtOnce run at once.
  // Returns whether the connection goes on.
  asio::awaitable<bool> receiveUpload(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                      http::request_parser<http::empty_body>& head, const Target& t) {
    auto refusal = [](const auto& req, http::status status, std::string_view text) {
      Response res = reply(req, status, std::string(text), "text/plain");
      res.keep_alive(false);
      return res;
    };
    const auto& req = head.get();
    if (!presentedImporter(t)) {
      co_await answer(stream, refusal(req, http::status::not_found, "Not found\n"));
      co_return false;
    }
    const std::string tooLarge = "The file is larger than " + std::to_string(kMaxUpload >> 20) + " MB.";
    if (auto length = head.content_length(); length && *length > kMaxUpload) {
      failUpload(t, tooLarge);
      co_await answer(stream, refusal(req, http::status::payload_too_large, "Too large\n"));
      co_return false;
    }
    if (uploads >= kMaxUploadsAtOnce) {
      failUpload(t, "Another file is still being received. Add this one when it is in.");
      co_await answer(stream, refusal(req, http::status::service_unavailable, "Busy\n"));
      co_return false;
    }
    std::string why;
    auto file = uploadFile(t, why);
    if (!file) {
      failUpload(t, why);
      co_await answer(stream, refusal(req, http::status::internal_server_error, "No folder\n"));
      co_return false;
    }
    ++uploads;
    struct Count {
      std::size_t& n;
      ~Count() { --n; }
    } counted{uploads};
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      http::response<http::empty_body> proceed{http::status::continue_, req.version()};
      stream.expires_after(kWriteTimeout);
      co_await http::async_write(stream, proceed, asio::use_awaitable);
    }
    http::request_parser<http::buffer_body> body(std::move(head));
    body.body_limit(kMaxUpload);
    std::vector<char> chunk(kUploadChunk);
    int writeError = 0;
    while (!body.is_done()) {
      body.get().body().data = chunk.data();
      body.get().body().size = chunk.size();
      stream.expires_after(kUploadIdle);
      auto [ec, n] = co_await http::async_read_some(stream, buffer, body, asio::as_tuple(asio::use_awaitable));
      if (ec == http::error::need_buffer) ec = {};
      if (ec == http::error::body_limit) {
        failUpload(t, tooLarge);
        co_await answer(stream, refusal(body.get(), http::status::payload_too_large, "Too large\n"));
        co_return false;
      }
      // The sender went away or sent what we do not take: the part received goes with its folder.
      if (ec || stopped) co_return false;
      if (!file->write(chunk.data(), chunk.size() - body.get().body().size)) {
        writeError = errno;
        break;
      }
    }
    if (!body.is_done()) {
      failUpload(t, isDiskFull(writeError) ? noRoomToSave("the file") : "The file could not be written.");
      co_await answer(stream, refusal(body.get(), http::status::internal_server_error, "Not written\n"));
      co_return false;
    }
    // An importer closed meanwhile takes nothing: the file goes with its folder.
    if (!presentedImporter(t)) {
      co_await answer(stream, refusal(body.get(), http::status::not_found, "Not found\n"));
      co_return false;
    }
    if (!file->keep()) {
      failUpload(t, "The file could not be written.");
      co_await answer(stream, refusal(body.get(), http::status::internal_server_error, "Not written\n"));
      co_return false;
    }
    deliverUpload(t.query.at("id"), file->file.string());
    Response res = reply(body.get(), http::status::no_content, "", "text/plain");
    bool keep = res.keep_alive();
    co_await answer(stream, std::move(res));
    co_return keep;
  }

  // Answers an allowed request; `withToken`: it carried the token (not only a capability).
  Response handle(const Request& req, const Target& t, bool withToken) {
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return reply(req, http::status::method_not_allowed, "Method not allowed\n", "text/plain");
    if (windowRoute(t.path)) {
      auto w = windows.find(t.path);
      ui::Host* host = w == windows.end() || !withToken ? nullptr : w->second.host;
      if (host && req.method() == http::verb::get) showServedFrames(*host);
      Response res = reply(req, http::status::ok, pageHtml(t.path, host), "text/html; charset=utf-8");
      // No other page shows the window in a frame of its own.
      res.set("Content-Security-Policy", "frame-ancestors 'none'");
      res.set("X-Frame-Options", "DENY");
      res.set(http::field::set_cookie, std::string(kOldCookiePrefix) + std::to_string(port) + "=; Path=/; Max-Age=0");
      return res;
    }
    if (t.path == "/page.js") {
      Response res = reply(req, http::status::ok, pageScripts, "text/javascript; charset=utf-8");
      res.set(http::field::cache_control, "private, max-age=31536000, immutable");
      return res;
    }
    if (t.path.starts_with("/web/")) return webPage(req, t);
    if (t.path == "/video") return video(req, t);
    if (t.path == "/share") return share(req, t);
    if (t.path.starts_with("/image/")) return image(req, t);
    return reply(req, http::status::not_found, "Not found\n", "text/plain");
  }

  // ----- Connections -----

  // Whether a request whose head is `head` may be answered: addressed to this server, from its
  // own pages (or no page), and carrying the token; or a GET of a resource with its capability;
  // or a GET of a window's page with no token at all (a page without the window, see pageHtml);
  // those two without a body. `withToken` tells whether it carried the token.
  bool allowed(const http::request_parser<http::empty_body>& parser, const Target& t, bool& withToken) const {
    const auto& head = parser.get();
    withToken = false;
    if (!fromOwnOrigin(head, port)) return false;
    const bool get = head.method() == http::verb::get || head.method() == http::verb::head;
    if (auto given = givenToken(head, t)) {
      withToken = sameToken(*given, token);
      return withToken;
    }
    if (!get || !parser.is_done() || websocket::is_upgrade(head)) return false;
    if (t.path == "/page.js") return true;  // the page's scripts, which hold nothing secret
    return windowRoute(t.path) || (resourceRoute(t.path) && capabilityHolds(head.target()));
  }

  // The answer to a request that may not be answered: 403, and for a person's tab opening a
  // window's page with a token the app does not take, the page that says what to do.
  Response refusal(const http::request_parser<http::empty_body>& parser, const Target& t) const {
    const auto& head = parser.get();
    const bool get = head.method() == http::verb::get || head.method() == http::verb::head;
    if (get && parser.is_done() && !websocket::is_upgrade(head) && windowRoute(t.path) && fromOwnOrigin(head, port)) {
      Response res = reply(head, http::status::forbidden, refusedPageHtml(t.path), "text/html; charset=utf-8");
      res.set("Content-Security-Policy", "frame-ancestors 'none'");
      res.set("X-Frame-Options", "DENY");
      if (head.method() == http::verb::head) res.body().clear();
      return res;
    }
    return reply(head, http::status::forbidden, "Forbidden\n", "text/plain");
  }

  // Accepts until stopped. An accept error never ends it: with no descriptor left (EMFILE), say,
  // the connection stays in the queue while the listener waits a little, and idle connections
  // closing meanwhile make room for it.
  asio::awaitable<void> accept() {
    auto self = shared_from_this();
    auto pause = kAcceptPauseFirst;
    while (!stopped && acceptor && acceptor->is_open()) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (stopped) break;
      if (!ec) {
        pause = kAcceptPauseFirst;
        asio::co_spawn(context, connection(std::move(socket)), asio::detached);
        continue;
      }
      if (pause == kAcceptPauseFirst) log().warning("accepting a connection failed ({}): trying again", ec.message());
      acceptPause.expires_after(pause);
      co_await acceptPause.async_wait(asio::as_tuple(asio::use_awaitable));
      pause = std::min(pause * 2, kAcceptPauseMost);
    }
  }

  asio::awaitable<void> answer(beast::tcp_stream& stream, Response res) {
    const bool large = res.body().size() >= kLargeFree;
    stream.expires_after(kWriteTimeout);
    co_await http::async_write(stream, res, asio::use_awaitable);
    if (large) releaseMemorySoon();
  }

  // Memory given back. glibc keeps what large transient allocations freed resident for reuse,
  // which after a large answer, or a page that fell far behind or went away, is memory the app
  // may not need again for long: a trim returns the free pages of every thread's heap to the
  // system (holding each heap while it trims it). It runs kTrimDelay after the first such free,
  // so a burst of them costs one trim. docs/PERFORMANCE.md ("Memory given back") has the figures.
  asio::steady_timer trimTimer{context};
  bool trimPending = false;

  void releaseMemorySoon() {
    if (trimPending || stopped) return;
    trimPending = true;
    trimTimer.expires_after(kTrimDelay);
    std::weak_ptr<Impl> weak = weak_from_this();
    trimTimer.async_wait([weak](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self) return;
      self->trimPending = false;
      if (ec) return;
      const double before = residentMiB();
      const auto start = std::chrono::steady_clock::now();
      ::malloc_trim(0);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      log().debug("memory given back: {:.0f} MiB resident before, {:.0f} MiB after, in {:.1f} ms", before,
                  residentMiB(), took.count());
    });
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    auto self = shared_from_this();
    // A message's last bytes go at once, not held back until the page acknowledges the ones
    // before them (which a page may delay by 40 ms).
    boost::system::error_code noDelay;
    socket.set_option(tcp::no_delay(true), noDelay);
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    streams.insert(stream);
    beast::flat_buffer buffer;
    try {
      for (;;) {
        // The head first, whole within the request time. Whether the request is allowed is
        // decided from it, before any of its body is read; each route then reads the body its
        // own way.
        http::request_parser<http::empty_body> head;
        head.header_limit(kMaxHeader);
        head.body_limit(boost::none);
        stream->expires_after(options.requestTimeout);
        co_await http::async_read_header(*stream, buffer, head, asio::use_awaitable);
        if (stopped) break;
        // Another name for 127.0.0.1 (a rebound one) is not this server's: refused before anything.
        if (!toThisServer(head.get(), port)) {
          Response res = reply(head.get(), http::status::misdirected_request, "Misdirected request\n", "text/plain");
          res.keep_alive(false);
          co_await answer(*stream, std::move(res));
          break;
        }
        Target t = parseTarget(head.get().target());
        if (t.path == "/favicon.svg" || t.path == "/favicon.ico") {  // the icon is no secret
          Response res = reply(head.get(), http::status::ok, std::string(kFavicon), "image/svg+xml");
          res.set(http::field::cache_control, "max-age=86400");
          if (!head.is_done()) res.keep_alive(false);  // a body it does not read
          bool keep = res.keep_alive();
          co_await answer(*stream, std::move(res));
          if (!keep) break;
          continue;
        }
        bool withToken = false;
        if (!allowed(head, t, withToken)) {
          Response res = refusal(head, t);
          res.keep_alive(false);
          co_await answer(*stream, std::move(res));
          break;
        }
        if (head.get().method() == http::verb::post && t.path == "/upload") {
          if (!co_await receiveUpload(*stream, buffer, head, t)) break;
          continue;
        }
        http::request_parser<http::string_body> parser(std::move(head));
        parser.body_limit(kMaxBody);
        if (!parser.is_done()) {
          stream->expires_after(options.requestTimeout);
          co_await http::async_read(*stream, buffer, parser, asio::use_awaitable);
        }
        if (stopped) break;
        Request req = parser.release();
        if (websocket::is_upgrade(req)) {
          if (t.path != "/ws") break;
          streams.erase(stream);
          stream->expires_never();
          auto ps = std::make_shared<PageSocket>(std::move(*stream));
          auto page = t.query.find("page");
          ps->page = page == t.query.end() ? "/" : page->second;
          ps->id = ++pageCount;
          co_await pageSocket(ps, std::move(req));
          co_return;
        }
        Response res = handle(req, t, withToken);
        bool keep = res.keep_alive();
        if (req.method() == http::verb::head) res.body().clear();
        co_await answer(*stream, std::move(res));
        if (!keep) break;
      }
    } catch (const std::exception&) {
      // The browser went away, was too slow or sent what we do not take: the connection ends.
    }
    beast::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream->socket().close(ignored);
    streams.erase(stream);
  }

  asio::awaitable<void> pageSocket(std::shared_ptr<PageSocket> ps, Request req) {
    auto self = shared_from_this();
    try {
      ps->ws.read_message_max(kMaxMessage);
      ps->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      websocket::permessage_deflate deflate;
      deflate.server_enable = true;
      ps->ws.set_option(deflate);
      if (std::ranges::count(socketProtocols(req), kSocketProtocol) > 0)
        ps->ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
          res.set(http::field::sec_websocket_protocol, kSocketProtocol);
        }));
      co_await ps->ws.async_accept(req, asio::use_awaitable);
      showFramesOfFirstWindow(*ps);
      sockets.insert(ps);
      ps->front = ++frontCount;
      sendWindow(*ps, Send::whole);
      // Scripts that waited for a page showing their frame go to this one, after its window.
      for (const std::string& key : ps->frames)
        if (WebPage* page = WebPage::find(key)) page->flush();
      // A page starts without the wake lock: it is told only when the app keeps the screen on.
      if (ui::IdleTimer::shared().disabled()) send(ps, wakeText());
      updatePhase();
      beast::flat_buffer buffer;
      for (;;) {
        co_await ps->ws.async_read(buffer, asio::use_awaitable);
        std::string text = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (stopped) break;
        received(*ps, text);
      }
    } catch (const std::exception&) {
    }
    closed(ps);
  }

  void closed(const std::shared_ptr<PageSocket>& ps) {
    if (ps->closed) return;
    ps->closed = true;
    sockets.erase(ps);
    if (auto w = windows.find(ps->page); w != windows.end() && !stopped) w->second.host->forgetPage(ps->id);
    if (ps->shown.size() + ps->queued >= kLargeFree) releaseMemorySoon();
    for (const std::string& key : ps->frames)
      if (WebPage* page = WebPage::find(key)) page->frameGone();
    ps->frames.clear();
    updatePhase();
  }

  // A page's message. One the page cannot mean (not JSON, a field of the wrong kind, a name
  // nothing has) is dropped and the socket goes on.
  void received(PageSocket& ps, const std::string& text) {
    nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
    if (!msg.is_object()) return;
    auto string = [&msg](const char* name) {
      auto it = msg.find(name);
      return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&msg](const char* name) -> std::optional<double> {
      auto it = msg.find(name);
      if (it == msg.end() || !it->is_number()) return std::nullopt;
      return it->get<double>();
    };
    const std::string type = string("type");
    const double now = clockMs();
    const auto stamp = number("at");
    if (stamp && std::isfinite(*stamp)) ps.clock.arrived(*stamp, now);
    // What the person did is the app's only when done on a render this socket sent: a tap the
    // page kept from before (the app restarted, the socket was cut) names nodes of a render
    // that is gone, and is dropped. So is one that comes too long after it was made, whatever
    // held it up: its age is judged at the most it can be (PageClock), so none acts late.
    auto onShownRender = [&] {
      auto seq = number("seq");
      return seq && *seq >= 1 && *seq <= static_cast<double>(ps.sequence);
    };
    // How old it is at the most, when in time. A field's text is taken whenever it comes: it is
    // what the field shows as the person typed it, not a thing done, so what was typed into a
    // held line is searched once the line moves again, and the field never shows a text the app
    // dropped.
    auto inTime = [&](bool draft = false) -> std::optional<double> {
      const auto age = stamp && std::isfinite(*stamp) ? ps.clock.age(*stamp, now) : std::nullopt;
      const double oldest = age ? age->most.value_or(age->least) : kLateAfterMs + 1;
      if (oldest <= kLateAfterMs || draft) return std::max(oldest, 0.0);
      if (ps.lateReports++ < kPageErrorReports)
        log().info("the page {} sent what the person did ({}) {}: dropped", ps.page, type,
                   age ? fmt::format("{:.0f} ms after it was made (at least {:.0f})", oldest, age->least)
                       : std::string("without saying when it was made"));
      // The page says what was not sent ("Not sent: ..."), and undoes what it showed of it.
      nlohmann::json late{{"type", "late"}, {"what", type}};
      if (age) late["ms"] = std::round(std::min(oldest, 1e9));
      if (auto id = string("id"); id.size() <= kMaxEchoedId) late["id"] = id;
      if (auto kind = string("kind"); eventNamed(kind)) late["kind"] = kind;
      if (auto go = number("go"); go && std::isfinite(*go)) late["go"] = *go;
      send(ps.shared_from_this(), pageText(late));
      sendWindow(ps, Send::always);
      return std::nullopt;
    };
    if (type == "ping") {
      // Answered at once, ahead of what waits to be written, with this side's clock.
      if (auto heard = msg.find("heard"); heard != msg.end() && heard->is_array() && heard->size() == 2 &&
                                          (*heard)[0].is_number() && (*heard)[1].is_number())
        ps.clock.heard((*heard)[0].get<double>(), (*heard)[1].get<double>(), now);
      if (auto id = msg.find("id"); id != msg.end() && id->is_number())
        send(ps.shared_from_this(), pageText({{"type", "pong"}, {"id", *id}, {"app", now}}), true);
    } else if (type == "event") {
      auto w = windows.find(ps.page);
      const auto kind = eventNamed(string("kind"));
      if (w == windows.end() || !kind || !onShownRender()) return;
      const auto age = inTime(*kind == ui::EventKind::setText || *kind == ui::EventKind::search);
      if (!age) return;
      lastActed = ps.shared_from_this();
      ps.front = ++frontCount;
      if (reportTimings) eventAt = std::chrono::steady_clock::now();
      ui::Event e(*kind);
      e.page = ps.id;
      e.text = string("text");
      if (auto n = number("number")) {
        e.number = *n;
        e.hasNumber = true;
      }
      e.number2 = number("number2").value_or(e.number2);
      e.number3 = number("number3").value_or(e.number3);
      if (auto index = number("index")) e.index = checkedTruncate<int>(*index).value_or(-1);
      // An action that throws is logged, and the page, put back as the app has it, stays
      // connected: its socket is the page's, not the action's.
      bool performed = false;
      try {
        // What it starts that must not go out late counts from when the person did it.
        ui::PerformingInput input(Clock::current().monotonic() -
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double, std::milli>(*age)));
        performed = w->second.host->perform(string("id"), e);
      } catch (const std::exception& failure) {
        log().error("an action on {} failed: {}", ps.page, failure.what());
      }
      if (!performed) sendWindow(ps, Send::always);
    } else if (type == "history") {
      // The browser's Back (go < 0) or Forward (go > 0), as many entries as it moved. The page
      // keeps its history in step with what it is sent; what the app refuses goes back the same way.
      auto w = windows.find(ps.page);
      auto go = number("go");
      if (w == windows.end() || !go || !std::isfinite(*go) || !onShownRender() || !inTime()) return;
      lastActed = ps.shared_from_this();
      ps.front = ++frontCount;
      bool moved = false;
      try {
        for (int i = 0, steps = static_cast<int>(std::min(std::abs(*go), 64.0)); i < steps; ++i) {
          // Each step sees what the one before it made.
          if (moved) w->second.host->render();
          if (!(*go < 0 ? w->second.host->historyBack() : w->second.host->historyForward())) break;
          moved = true;
        }
      } catch (const std::exception& failure) {
        log().error("going through the history of {} failed: {}", ps.page, failure.what());
      }
      if (!moved) sendWindow(ps, Send::always);
    } else if (type == "spoken") {
      if (auto id = msg.find("id"); id != msg.end() && id->is_number_unsigned()) spoken(id->get<std::uint64_t>());
    } else if (type == "resync") {
      sendWindow(ps, Send::whole);
    } else if (type == "phase") {
      ps.phase = phaseNamed(string("value"));
      if (ps.phase == ui::ScenePhase::active) ps.front = ++frontCount;
      updatePhase();
    } else if (type == "frame") {
      frameReport(ps, string("frame"), string("state"));
    } else if (type == "error") {
      // What the page could not do, for the log: short, and only so many lines from one page.
      if (ps.errorReports < kPageErrorReports)
        log().warning("the page {} could not do this: {}: {}", ps.page, utf8::excerpt(string("what"), 100),
                      utf8::excerpt(string("message"), 600));
      else if (ps.errorReports == kPageErrorReports)
        log().warning("the page {} reports more failures than are logged: the rest are dropped", ps.page);
      ps.errorReports += ps.errorReports <= kPageErrorReports;
    }
  }

  // ----- Web views from the first paint -----

  // A page shows the web views of the window it is served, or sent first over its socket, as soon
  // as it draws it, before its script can say so: they count as shown from then, so what they
  // start (a live feed) is under way, and said, in the very window drawn. The keys of the web
  // views a window shows:
  static std::vector<std::string> framesIn(const ui::View& window) {
    std::vector<std::string> keys;
    findShown(window.node(), [&keys](const ui::Node& n) {
      if (n.kind == ui::Kind::webView && !n.string("webPage").empty()) keys.push_back(n.string("webPage"));
      return false;
    });
    return keys;
  }

  // A page served with its window holds its web views shown until its socket counts them
  // (endServedFrame) or kServedFramesHold passes.
  void showServedFrames(ui::Host& host) {
    bool shownAnew = false;
    for (const std::string& key : framesIn(host.window())) {
      WebPage* page = WebPage::find(key);
      if (!page) continue;
      shownAnew = shownAnew || !page->isInWindow();
      const std::uint64_t id = ++servedCount;
      servedFrames[key].push_back(id);
      page->frameShown();
      if (servedFrames[key].size() > kServedFramesMost) endServedFrame(key);
      std::weak_ptr<Impl> weak = weak_from_this();
      servedFrameTimers[id] = Clock::current().schedule(kServedFramesHold, [weak, key, id] {
        if (auto self = weak.lock()) self->endServedFrame(key, id);
      });
    }
    // A view that has just come into a window started something: the window drawn shows it.
    if (shownAnew) host.render();
  }

  // Ends the hold `id` on `key`, or with none given the oldest: a socket counted the view itself.
  void endServedFrame(const std::string& key, std::optional<std::uint64_t> id = std::nullopt) {
    auto held = servedFrames.find(key);
    if (held == servedFrames.end()) return;
    auto& ids = held->second;
    auto it = id ? std::find(ids.begin(), ids.end(), *id) : ids.begin();
    if (it == ids.end()) return;
    if (auto timer = servedFrameTimers.find(*it); timer != servedFrameTimers.end()) {
      timer->second.cancel();
      servedFrameTimers.erase(timer);
    }
    ids.erase(it);
    if (ids.empty()) servedFrames.erase(held);
    if (WebPage* page = WebPage::find(key)) page->frameGone();
  }

  // A new socket's page shows the web views of the whole window it is about to be sent.
  void showFramesOfFirstWindow(PageSocket& ps) {
    auto w = windows.find(ps.page);
    if (w == windows.end()) return;
    bool shownAnew = false;
    for (const std::string& key : framesIn(w->second.host->window())) {
      WebPage* page = WebPage::find(key);
      if (!page || !ps.frames.insert(key).second) continue;
      shownAnew = shownAnew || !page->isInWindow();
      page->frameShown();
      endServedFrame(key);
    }
    if (shownAnew) w->second.host->render();
  }

  // A web view frame of the page reports itself shown, loaded or gone. Only frames of web pages
  // that exist count: a page's reports never make the server keep more than their keys.
  void frameReport(PageSocket& ps, const std::string& key, const std::string& state) {
    WebPage* page = WebPage::find(key);
    if (state == "shown") {
      if (page && ps.frames.insert(key).second) {
        page->frameShown();
        endServedFrame(key);
      }
    } else if (state == "gone") {
      if (ps.frames.erase(key) && page) page->frameGone();
    } else if (state == "loaded" && page) {
      page->frameLoaded();
    }
  }

  // The phone window is active while a page shows it, inactive while a page says so, background
  // when no page shows it.
  void updatePhase() {
    auto w = windows.find("/");
    if (w == windows.end() || stopped) return;
    ui::ScenePhase best = ui::ScenePhase::background;
    for (const auto& ps : sockets) {
      if (ps->page != "/") continue;
      if (ps->phase == ui::ScenePhase::active) best = ui::ScenePhase::active;
      else if (ps->phase == ui::ScenePhase::inactive && best == ui::ScenePhase::background) best = ps->phase;
    }
    if (w->second.host->scenePhase() != best) w->second.host->setScenePhase(best);
  }

  // A message that is not the window (a script for a frame, an utterance, a link). Such
  // messages cannot be merged, so a page that lets more than kMaxOutbox bytes of them wait is
  // closed: if it is still there, it reconnects and starts afresh with the whole window.
  // `first`: a short message that goes before everything waiting to be written (the one being
  // written goes on), as the answer to a ping, which tells how soon this side answers, not how
  // much the page is owed.
  void send(const std::shared_ptr<PageSocket>& ps, std::string text, bool first = false) {
    if (ps->closed) return;
    if (ps->queued + text.size() > kMaxOutbox) {
      log().warning("a page read nothing of {} bytes sent to it: its socket is closed", ps->queued);
      beast::error_code ignored;
      beast::get_lowest_layer(ps->ws).socket().close(ignored);
      return;
    }
    enqueue(ps, std::move(text), first);
  }

  void enqueue(const std::shared_ptr<PageSocket>& ps, std::string text, bool first = false) {
    ps->queued += text.size();
    if (first) ps->outbox.push_front(std::move(text));
    else ps->outbox.push_back(std::move(text));
    if (ps->writing) return;
    ps->writing = true;
    asio::co_spawn(context, drain(ps), asio::detached);
  }

  // This side's monotonic clock, in milliseconds, as the page's pings are answered with.
  static double clockMs() {
    return std::chrono::duration<double, std::milli>(Clock::current().monotonic().time_since_epoch()).count();
  }

  asio::awaitable<void> drain(std::shared_ptr<PageSocket> ps) {
    auto self = shared_from_this();
    std::size_t written = 0;
    try {
      while (!ps->closed) {
        if (ps->outbox.empty()) {
          if (!ps->owed || stopped) break;
          Send how = *ps->owed;
          ps->owed.reset();
          writeWindow(*ps, how, windowRender(ps->page));
          continue;
        }
        std::string text = std::move(ps->outbox.front());
        ps->outbox.pop_front();
        ps->queued -= text.size();
        written += text.size();
        ps->ws.text(true);
        co_await ps->ws.async_write(asio::buffer(text), asio::use_awaitable);
      }
    } catch (const std::exception&) {
      beast::error_code ignored;
      beast::get_lowest_layer(ps->ws).socket().close(ignored);
    }
    ps->writing = false;
    if (written >= kCaughtUp) releaseMemorySoon();  // a page that had fallen far behind
  }

  // A window's HTML with its large texts apart, and, when timings are reported, the
  // milliseconds from the page's event to the host's render and of writing the HTML.
  struct Rendered {
    std::string html;
    LargeTexts large;
    std::optional<double> appMs;
    double htmlMs = 0;
  };

  // With LARKSPIRE_WEB_TIMINGS set in the environment, each window message carries "timing":
  // {"app": ms from the event the page sent to the host's render (null when no event caused
  // it), "html": ms writing the window's HTML, "diff": ms diffing it against the page's copy},
  // for the tap benchmark to tell the app's time from the socket's.
  const bool reportTimings = std::getenv("LARKSPIRE_WEB_TIMINGS") != nullptr;
  std::optional<std::chrono::steady_clock::time_point> eventAt;

  static double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  Rendered windowRender(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    Rendered r;
    if (reportTimings && eventAt) {
      r.appMs = std::chrono::duration<double, std::milli>(start - *eventAt).count();
      eventAt.reset();
    }
    auto w = windows.find(path);
    if (w != windows.end()) r.html = renderHtml(w->second.host->window(), &r.large, addressOf);
    if (reportTimings) r.htmlMs = millisecondsSince(start);
    return r;
  }

  // Sends the window to a page now, or, while the page's outbox is being written, once it is.
  void sendWindow(PageSocket& ps, Send how) {
    if (owe(ps, how)) return;
    writeWindow(ps, how, windowRender(ps.page));
  }

  // Whether the window must wait for the page's outbox; it is then owed, at the most asked.
  static bool owe(PageSocket& ps, Send how) {
    if (!ps.writing) return false;
    ps.owed = std::max(ps.owed.value_or(how), how);
    return true;
  }

  // Render messages: {"type":"render","seq":N,"run":RUN,"html":...} replaces the page's text (RUN
  // names this run of the app, so a page open across a restart knows it);
  // {"type":"patch","seq":N,"ops":[[from,length],"text",...]} rebuilds it from render N-1 by
  // copies of its ranges (UTF-16 units) and inserted text. Before them, {"type":"texts",
  // "texts":{DIGEST:TEXT,...}} brings the large texts the render names that the page does not
  // keep yet; the page keeps those of the last render it applied, as this side counts them.
  void writeWindow(PageSocket& ps, Send how, const Rendered& rendered) {
    const std::string& html = rendered.html;
    if (how == Send::changed && ps.sequence > 0 && html == ps.shown) return;
    if (how == Send::whole) ps.texts.clear();
    nlohmann::json fresh = nlohmann::json::object();
    std::set<std::string> kept;
    for (const auto& [digest, text] : rendered.large) {
      kept.insert(digest);
      if (!ps.texts.count(digest)) fresh[digest] = text;
    }
    ps.texts = std::move(kept);
    if (!fresh.empty()) enqueue(ps.shared_from_this(), pageText({{"type", "texts"}, {"texts", std::move(fresh)}}));
    std::uint64_t sequence = ++ps.sequence;
    const auto diffStart = std::chrono::steady_clock::now();
    std::optional<std::vector<HtmlEdit>> edits;
    if (how != Send::whole && sequence > 1) edits = diffHtml(ps.shown, html);
    const double diffMs = reportTimings ? millisecondsSince(diffStart) : 0;
    auto message = [&](nlohmann::json m) {
      if (reportTimings)
        m["timing"] = {{"app", rendered.appMs ? nlohmann::json(*rendered.appMs) : nlohmann::json()},
                       {"html", rendered.htmlMs}, {"diff", diffMs}};
      return pageText(m);
    };
    // The patch goes when it is smaller than the whole render, which is never smaller than its
    // HTML: a patch smaller than that spares writing out the whole window at every render.
    std::string text;
    if (edits) {
      nlohmann::json ops = nlohmann::json::array();
      for (const HtmlEdit& e : *edits) {
        if (e.copy) ops.push_back({e.from, e.length});
        else ops.push_back(e.text);
      }
      text = message({{"type", "patch"}, {"seq", sequence}, {"ops", std::move(ops)}});
    }
    if (!edits || text.size() >= html.size()) {
      std::string whole = message({{"type", "render"}, {"seq", sequence}, {"run", run}, {"html", html}});
      if (!edits || whole.size() <= text.size()) text = std::move(whole);
    }
    ps.shown = html;
    enqueue(ps.shared_from_this(), std::move(text));
  }

  void rendered(const std::string& path) {
    if (!windows.count(path) || stopped) return;
    std::optional<Rendered> rendered;
    for (const auto& ps : sockets) {
      if (ps->page != path || owe(*ps, Send::changed)) continue;
      if (!rendered) rendered = windowRender(path);
      writeWindow(*ps, Send::changed, *rendered);
    }
  }

  // Spoken guidance: one page says the utterance with the browser's speech synthesis, so no
  // prompt is heard twice: a page of the preferred window while its condition holds (the car's
  // screen while the car is connected), else the page of the phone window most recently in
  // front. It reports when it has said it, which finishes the utterance; with no page to say it,
  // about the time it takes to say does. A page that never reports is given up on after a while.
  struct SpeechPreference {
    std::string path;
    std::function<bool()> when;
  };
  std::optional<SpeechPreference> speechPreference;
  std::uint64_t frontCount = 0;
  // The pages that ever connected, which numbers each.
  std::uint64_t pageCount = 0;
  std::map<std::uint64_t, std::function<void()>> speaking;
  std::map<std::uint64_t, TimerHandle> speakingTimers;

  std::shared_ptr<PageSocket> speaker() const {
    auto latest = [this](std::string_view path) {
      std::shared_ptr<PageSocket> best;
      for (const auto& ps : sockets)
        if (ps->page == path && !ps->closed && (!best || ps->front > best->front)) best = ps;
      return best;
    };
    if (speechPreference && speechPreference->when && speechPreference->when())
      if (auto ps = latest(speechPreference->path)) return ps;
    return latest("/");
  }

  void speak(const speech::Utterance& utterance, std::function<void()> finished) {
    const auto id = utterance.id;
    speaking[id] = std::move(finished);
    auto wait = speech::SpeechSynthesizer::estimatedDuration(utterance.text);
    if (auto ps = speaker()) {
      send(ps, pageText({{"type", "speak"}, {"id", id}, {"text", utterance.text}, {"lang", utterance.voiceLanguage}}));
      wait += std::chrono::seconds(10);
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    speakingTimers[id] = Clock::current().schedule(wait, [weak, id] {
      if (auto self = weak.lock()) self->spoken(id);
    });
  }

  void spoken(std::uint64_t id) {
    auto it = speaking.find(id);
    if (it == speaking.end()) return;
    auto finished = std::move(it->second);
    speaking.erase(it);
    if (auto timer = speakingTimers.find(id); timer != speakingTimers.end()) {
      timer->second.cancel();
      speakingTimers.erase(timer);
    }
    if (finished) finished();
  }

  bool deliver(const std::string& key, const std::string& script) {
    std::string text;
    bool sent = false;
    for (const auto& ps : sockets) {
      if (!ps->frames.count(key)) continue;
      if (text.empty()) text = pageText({{"type", "eval"}, {"frame", key}, {"js", script}});
      send(ps, text);
      sent = true;
    }
    return sent;
  }

  // Whether pages hold the screen's wake lock: while the app's idle timer is off, every page
  // that shows one of its windows does.
  static std::string wakeText() { return pageText({{"type", "wake"}, {"hold", ui::IdleTimer::shared().disabled()}}); }
  void idleTimerChanged() {
    const std::string text = wakeText();
    for (const auto& ps : sockets) send(ps, text);
  }

  // A link opened through the system: to the page the person last acted in while it is
  // connected, else to every page of the phone window.
  void openLink(const URLOpener::Request& request) {
    std::string text = pageText({{"type", "open"}, {"url", request.url}, {"web", request.web}});
    if (auto ps = lastActed.lock(); ps && !ps->closed) {
      send(ps, std::move(text));
      return;
    }
    for (const auto& ps : sockets)
      if (ps->page == "/") send(ps, text);
  }

  void stop() {
    if (stopped) return;
    stopped = true;
    URLOpener::shared().removeOnOpen(openToken);
    if (idleToken) ui::IdleTimer::shared().unobserve(std::exchange(idleToken, 0));
    for (auto& [path, w] : windows) w.host->removeOnRender(w.renderToken);
    beast::error_code ignored;
    if (acceptor) acceptor->close(ignored);
    acceptPause.cancel();
    trimTimer.cancel();
    for (const auto& s : streams) s->socket().close(ignored);
    streams.clear();
    auto open = sockets;
    for (const auto& ps : open) {
      beast::get_lowest_layer(ps->ws).socket().close(ignored);
      closed(ps);
    }
    for (auto& [id, timer] : servedFrameTimers) timer.cancel();
    servedFrameTimers.clear();
    auto held = std::move(servedFrames);
    for (const auto& [key, ids] : held)
      if (WebPage* page = WebPage::find(key))
        for (std::size_t i = 0; i < ids.size(); ++i) page->frameGone();
    WebPage::setDelivery(nullptr);
    speech::SpeechSynthesizer::setOutput(nullptr);
    for (auto& [id, timer] : speakingTimers) timer.cancel();
    speakingTimers.clear();
    auto unfinished = std::move(speaking);
    for (auto& [id, finished] : unfinished)
      if (finished) finished();
  }
};

namespace {
// The synthesizer's output while the web front serves: its pages.
class PageSpeech final : public speech::SpeechOutput {
 public:
  using Speak = std::function<bool(const speech::Utterance&, std::function<void()>&)>;
  explicit PageSpeech(Speak speak) : speak_(std::move(speak)) {}
  void speak(const speech::Utterance& utterance, std::function<void()> finished) override {
    if (!speak_(utterance, finished)) finished();
  }

 private:
  Speak speak_;
};
}  // namespace

WebFront::WebFront(WebFrontOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

WebFront::~WebFront() { impl_->stop(); }

void WebFront::addWindow(std::string path, ui::Host& host) {
  std::weak_ptr<Impl> weak = impl_;
  auto& w = impl_->windows[path];
  w.host = &host;
  host.setFrameInterval(kFrameInterval);
  w.renderToken = host.onRender([weak, path] {
    if (auto self = weak.lock()) self->rendered(path);
  });
}

LoopbackListener::LoopbackListener(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // A port whose last connections still linger (TIME_WAIT) is free to take again.
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, SOMAXCONN) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "127.0.0.1:" + std::to_string(port));
  }
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

int LoopbackListener::release() {
  if (fd_ < 0) throw std::logic_error("the listener was handed over already");
  return std::exchange(fd_, -1);
}

std::shared_ptr<LoopbackListener> listenForProgram(std::string_view program, std::uint16_t port) {
  try {
    return std::make_shared<LoopbackListener>(port);
  } catch (const std::system_error& e) {
    const bool refused = e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted;
    if (e.code() == std::errc::address_in_use)
      say(stderr,
          "{}: port {} of 127.0.0.1 is in use by another program; start with --port PORT to serve on another, or "
          "--port 0 for any free one\n",
          program, port);
    else if (refused && port < 1024)
      say(stderr,
          "{}: cannot serve on 127.0.0.1:{}: a port below 1024 is for the system's own services; start with --port "
          "PORT from 1024 to 65535, or --port 0 for any free one\n",
          program, port);
    else
      say(stderr, "{}: cannot serve on 127.0.0.1:{}: {}\n", program, port, e.code().message());
    return nullptr;
  }
}

std::string portOptionProblem(std::string_view text) {
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size() && port <= 65535) return {};
  return "wants a port from 0 to 65535, 0 for any free one";
}

std::optional<ProgramStart> startProgram(std::string_view program, InstanceLock::Folder lock, std::uint16_t port,
                                         bool listen) {
  try {
    prepareAppFolders();
  } catch (const PrivateFolderError& e) {
    say(stderr, "{}: {}\n", program, e.what());
    return std::nullopt;
  }
  ProgramStart start{.instance = InstanceLock::forProgram(program, lock)};
  if (!start.instance) return std::nullopt;
  if (listen && !(start.listener = listenForProgram(program, port))) return std::nullopt;
  return start;
}

std::size_t sweepUploads(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kUploadPrefix)) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    // "<pid>-XXXXXX"; a name without the number is an older run's.
    auto pid = processIdIn(std::string_view(name).substr(kUploadPrefix.size()));
    if (pid && !processHasEnded(*pid)) continue;
    std::error_code gone;
    if (std::filesystem::remove_all(it->path(), gone) > 0 && !gone) ++removed;
  }
  return removed;
}

void WebFront::start() {
  auto& impl = *impl_;
  impl.loadScripts();
  {
    std::error_code ec;
    const auto base = impl.uploadBase(ec);
    if (!ec) sweepUploads(base);
  }
  const auto listener = impl.options.listener ? impl.options.listener : std::make_shared<LoopbackListener>(impl.options.port);
  impl.acceptor.emplace(impl.context, tcp::v4(), listener->release());
  impl.port = impl.acceptor->local_endpoint().port();
  std::weak_ptr<Impl> weak = impl_;
  WebPage::setDelivery([weak](const std::string& key, const std::string& script) {
    auto self = weak.lock();
    return self && self->deliver(key, script);
  });
  impl.openToken = URLOpener::shared().onOpen([weak](const URLOpener::Request& request) {
    if (auto self = weak.lock()) self->openLink(request);
  });
  impl.idleToken = ui::IdleTimer::shared().observe([weak] {
    if (auto self = weak.lock()) self->idleTimerChanged();
  });
  speech::SpeechSynthesizer::setOutput(
      std::make_shared<PageSpeech>([weak](const speech::Utterance& utterance, std::function<void()>& finished) {
        auto self = weak.lock();
        if (!self) return false;
        self->speak(utterance, std::move(finished));
        return true;
      }));
  asio::co_spawn(impl.context, impl.accept(), asio::detached);
}

void WebFront::stop() { impl_->stop(); }

void WebFront::preferSpeech(std::string path, std::function<bool()> when) {
  impl_->speechPreference = Impl::SpeechPreference{std::move(path), std::move(when)};
}

std::uint16_t WebFront::port() const { return impl_->port; }
const std::string& WebFront::token() const { return impl_->token; }

std::string WebFront::address(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}?t={}", impl_->port, path, impl_->token);
}

std::size_t WebFront::connectedPages() const { return impl_->sockets.size(); }

std::size_t WebFront::heldBytes() const {
  std::size_t bytes = 0;
  for (const auto& ps : impl_->sockets) {
    bytes += ps->queued + ps->shown.size();
    for (const std::string& key : ps->frames) bytes += key.size();
    for (const std::string& digest : ps->texts) bytes += digest.size();
  }
  return bytes;
}

}  // namespace platform::web
