/*
 * Fetches small documents over HTTP and turns what goes wrong into the registry's network errors.
 * A get() checks the scheme, sends the request, checks the status and returns the body, either
 * whole or cut at a limit. Status failures are worded by statusFailure() and other failures by
 * describe(), so messages keep one shape. The address helpers are plain text tests that contact
 * nothing.
 */
#include "TorvaneRegistry/HTTP.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "TorvaneRegistry/RegistryError.h"
#include "platform/net/HttpClient.h"

namespace torvane::registry {

using platform::net::TransportError;

std::chrono::milliseconds timeoutFromSeconds(double seconds) {
  // Written as a negation so that NaN is caught along with zero and negative values.
  if (!(seconds > 0)) return std::chrono::milliseconds(1);
  // The cap of 365 days keeps the product at 31,536,000,000 at most, so the conversion to an
  // integer cannot overflow even for an infinite timeout. 1.5 seconds becomes 1500.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, 86400.0 * 365) * 1000.0));
}

std::string HTTP::reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: break;
  }
  // Codes without a phrase of their own fall back to their class, so 418 gives "client error".
  // Anything below 100 or from 500 up ends as "server error".
  if (status >= 100 && status < 200) return "informational";
  if (status >= 200 && status < 300) return "success";
  if (status >= 300 && status < 400) return "redirected";
  if (status >= 400 && status < 500) return "client error";
  return "server error";
}

std::optional<std::pair<int, std::string>> HTTP::statusFailure(int status) {
  // Redirect codes count as failures too if they reach this point.
  if (status >= 200 && status <= 299) return std::nullopt;
  return std::pair{status, "HTTP Error " + std::to_string(status) + ": " + reasonPhrase(status)};
}

void HTTP::check(int status, const std::string& url) {
  if (auto failure = statusFailure(status)) throw RegistryError::network("could not fetch " + url + ": " + failure->second);
}

namespace {

// The URL-loading error code that stands for each kind of transport failure.
int urlErrorCode(TransportError::Kind kind) {
  switch (kind) {
    case TransportError::Kind::badURL: return -1002;
    case TransportError::Kind::nameNotFound: return -1003;
    case TransportError::Kind::refused: return -1004;
    case TransportError::Kind::unreachable: return -1009;
    case TransportError::Kind::timedOut: return -1001;
    case TransportError::Kind::tls: return -1200;
    case TransportError::Kind::closedEarly: return -1005;
    case TransportError::Kind::tooManyRedirects: return -1007;
    case TransportError::Kind::redirectRefused: return -1010;
    case TransportError::Kind::tooLarge: return -1103;
    case TransportError::Kind::io: return -3001;
    case TransportError::Kind::other: break;
  }
  return -1;
}

}  // namespace

// Rethrows the stored exception to recover its type. The specific clauses must precede
// std::exception, or the code in parentheses would be lost for errors derived from it.
std::string HTTP::describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TransportError& e) {
    return std::string(e.what()) + " (URLError " + std::to_string(urlErrorCode(e.kind())) + ")";
  } catch (const platform::CancellationError&) {
    return "cancelled (URLError -999)";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

bool HTTP::hasScheme(const std::string& url) {
  const std::size_t colon = url.find(':');
  // A colon in first place means an empty scheme, and without this test the checks below would
  // look at the wrong character.
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  // Only the part before the colon is examined: "a+b:x" passes, "a b:x" does not.
  return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool HTTP::isWebAddress(const std::string& url) {
  std::string lower = url.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t hostStart;
  if (lower.rfind("http://", 0) == 0) hostStart = 7;
  else if (lower.rfind("https://", 0) == 0) hostStart = 8;
  else return false;
  // White space anywhere disqualifies the address, not just in the host.
  if (url.find_first_of(" \t\r\n") != std::string::npos) return false;
  return hostStart < url.size() && url[hostStart] != '/' && url[hostStart] != '?' && url[hostStart] != '#';
}

std::string HTTP::redacted(const std::string& url) {
  std::string text = url.substr(0, url.find_first_of("?#"));
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd != std::string::npos) {
    const std::size_t authorityStart = schemeEnd + 3;
    // Without a slash find() returns npos, and the minimum turns that into the end of the text.
    const std::size_t authorityEnd = std::min(text.find('/', authorityStart), text.size());
    // The search runs backwards from the end of the authority, so an '@' in the path is left alone
    // and a user part holding several is removed up to the last.
    const std::size_t at = text.rfind('@', authorityEnd - 1);
    if (at != std::string::npos && at >= authorityStart) text.erase(authorityStart, at + 1 - authorityStart);
  }
  // The mark shows that something was removed, even when that was only the user information.
  if (text.size() < url.size()) text += "?…";
  return text;
}

platform::Async<std::string> HTTP::get(std::string url, double timeout, std::optional<std::int64_t> limit,
                                       Headers headers) const {
  // Any scheme passes this test, not just http; whether it can be fetched is left to the client.
  if (!hasScheme(url)) throw RegistryError::network("could not fetch " + url + ": unknown url type");
  platform::net::HttpRequest request;
  request.url = url;
  request.timeout = timeoutFromSeconds(timeout);
  request.deadline = request.timeout;  // the whole fetch, however the store trickles it
  for (auto& [name, value] : headers) request.headers.add(name, value);
  std::exception_ptr failure;
  try {
    co_await platform::checkCancellation();
    if (!limit) {
      platform::net::HttpResponse response = co_await session_->send(std::move(request));
      // The status is checked before the body is handed out, so an error page is not mistaken for
      // the document.
      check(response.status, url);
      co_return std::move(response.body);
    }
    std::unique_ptr<platform::net::HttpStream> stream = co_await session_->open(std::move(request));
    struct Closer {
      platform::net::HttpStream& stream;
      ~Closer() { stream.close(); }
    } closer{*stream};
    check(stream->status(), url);
    // A negative limit counts as 0: the status is still checked, but no chunk is read and the body
    // is empty.
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(0, *limit));
    std::string body;
    // Reserving at most 64 KiB keeps a very large limit from claiming memory before any data
    // arrives.
    body.reserve(std::min<std::size_t>(wanted, 65536));
    while (body.size() < wanted) {
      co_await platform::checkCancellation();
      std::optional<std::string> chunk = co_await stream->nextChunk();
      if (!chunk) break;
      // The last chunk is trimmed to fit: with limit 10 and 8 bytes held, a chunk of 5 adds 2. The
      // caller gets no sign that the body was cut.
      body.append(*chunk, 0, std::min(chunk->size(), wanted - body.size()));
    }
    co_return body;
  } catch (const RegistryError&) {
    // Passed on unchanged; the clause below would put "could not fetch" in front a second time.
    throw;
  } catch (...) {
    // Cancellation arrives here as well and leaves as a network error reading "cancelled (URLError
    // -999)".
    failure = std::current_exception();
  }
  throw RegistryError::network("could not fetch " + url + ": " + describe(failure));
}

}  // namespace torvane::registry
