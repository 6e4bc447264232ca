/*
 * Parses absolute URLs, resolves references against them and decides which hosts a request may
 * name. parse and resolve both cut text with split and hand the parts to fromParts, which demands
 * a scheme, takes the authority apart and joins the final text. split has to come first, because
 * fromParts relies on the path, query and fragment being checked already. The host functions stand
 * apart from the URL type: isRequestHost decides, and urlHost then writes an accepted host in URL
 * form.
 */
#include "LarkspireKit/URL.h"

#include "LarkspireKit/Text.h"

#include <arpa/inet.h>

#include <charconv>

namespace larkspire {

// An optional tells an absent part from an empty one: "a?" has an empty query and "a" has none,
// and fromParts writes the "?" back only for the first.
struct URL::Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// Every character is one of `extra`, unreserved, a sub-delimiter, or part of a %XX escape.
bool isWellFormed(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  // Moves segments from in to out one at a time. For "/a/b/../c", "/a" and "/b" move over, "/../c"
  // shrinks to "/c" and cuts "/b" off out, and the result is "/a/c".
  std::string in(input);
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.replace(0, 3, "/");
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in = in == "/.." ? std::string("/") : in.substr(3);
      auto cut = out.rfind('/');
      // With no slash in out all of it goes, so ".." can't climb above the root: "/../x" gives
      // "/x".
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      std::size_t next = in.find('/', 1);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

}  // namespace

std::optional<URL::Parts> URL::split(std::string_view s) {
  URL::Parts parts;
  // Scheme: letters first, then letters, digits, "+", "-", "."; ends at the first ":" that
  // comes before any "/", "?" or "#".
  std::size_t colon = s.find(':');
  std::size_t firstDelimiter = s.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
    std::string_view scheme = s.substr(0, colon);
    bool valid = isAlpha(scheme[0]);
    for (char c : scheme) valid = valid && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
    if (!valid) return std::nullopt;
    parts.scheme = std::string(scheme);
    s.remove_prefix(colon + 1);
  }
  // The fragment is cut before the query because it may hold a "?": "x#a?b" has the fragment "a?b"
  // and no query.
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(s.substr(hash + 1));
    if (!isWellFormed(*parts.fragment, ":@/?")) return std::nullopt;
    s = s.substr(0, hash);
  }
  if (auto question = s.find('?'); question != std::string_view::npos) {
    parts.query = std::string(s.substr(question + 1));
    if (!isWellFormed(*parts.query, ":@/?")) return std::nullopt;
    s = s.substr(0, question);
  }
  // With query and fragment gone, the authority runs to the next "/" or the end of the text. It is
  // stored unchecked here; fromParts checks its pieces.
  if (s.rfind("//", 0) == 0) {
    std::size_t end = s.find('/', 2);
    parts.authority = std::string(s.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  if (!isWellFormed(s, ":@/")) return std::nullopt;
  parts.path = std::string(s);
  return parts;
}

std::optional<URL> URL::fromParts(Parts parts) {
  if (!parts.scheme) return std::nullopt;
  URL url;
  url.scheme_ = *parts.scheme;
  if (parts.authority) {
    std::string_view authority = *parts.authority;
    // The last "@" ends the user part, so an earlier "@" is left inside it and fails the check.
    // The user part stays in authority_ and the text but not in host_.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      if (!isWellFormed(authority.substr(0, at), ":")) return std::nullopt;
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port;
    // Brackets are handled first since the address has colons of its own: "[::1]:80" splits into
    // host "[::1]" and port "80".
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      std::string_view literal = host.substr(1, host.size() - 2);
      if (literal.empty() || !isWellFormed(literal, ":")) return std::nullopt;
      std::string_view rest = authority.substr(close + 1);
      if (!rest.empty()) {
        if (rest.front() != ':') return std::nullopt;
        port = rest.substr(1);
      }
    } else {
      if (auto c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
      }
      // No colon may remain in the host: "a:b:80" leaves "a:b" and is refused, so an IPv6 address
      // needs its brackets.
      if (!isWellFormed(host, "")) return std::nullopt;
    }
    if (port && !port->empty()) {
      long value = 0;
      auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
      // from_chars accepts a minus sign, reports overflow in ec and stops at the first non-digit,
      // so each is tested; "80x" leaves end one short.
      if (ec != std::errc() || end != port->data() + port->size() || (*port)[0] == '-') return std::nullopt;
      url.port_ = value;
    }
    url.host_ = std::string(host);
    url.authority_ = *parts.authority;
  }
  url.path_ = parts.path;
  url.query_ = parts.query;
  url.fragment_ = parts.fragment;
  // For parse this gives back the input unchanged, as empty parts keep their separators.
  // operator== compares this text, so two spellings of one address are unequal.
  url.text_ = url.scheme_ + ":";
  if (url.authority_) url.text_ += "//" + *url.authority_;
  url.text_ += url.path_;
  if (url.query_) url.text_ += "?" + *url.query_;
  if (url.fragment_) url.text_ += "#" + *url.fragment_;
  return url;
}

std::optional<URL> URL::parse(std::string_view text) {
  auto parts = split(text);
  if (!parts) return std::nullopt;
  return fromParts(std::move(*parts));
}

std::optional<URL> URL::resolve(std::string_view reference) const {
  auto ref = split(reference);
  if (!ref) return std::nullopt;
  Parts target;
  if (ref->scheme) {
    target = *ref;
    target.path = removeDotSegments(ref->path);
  } else {
    target.scheme = scheme_;
    if (ref->authority) {
      target.authority = ref->authority;
      target.path = removeDotSegments(ref->path);
      target.query = ref->query;
    } else {
      target.authority = authority_;
      if (ref->path.empty()) {
        target.path = path_;
        target.query = ref->query ? ref->query : query_;
      } else {
        if (ref->path.front() == '/') {
          target.path = removeDotSegments(ref->path);
        } else {
          std::string merged;
          if (authority_ && path_.empty()) {
            merged = "/" + ref->path;
          } else {
            auto slash = path_.rfind('/');
            merged = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + ref->path;
          }
          target.path = removeDotSegments(merged);
        }
        target.query = ref->query;
      }
    }
    target.fragment = ref->fragment;
  }
  return fromParts(std::move(target));
}

std::string URL::lastPathComponent() const {
  if (path_.empty()) return "";
  // For "/v1/events/" end lands on the last "s" and start just after the slash before "events".
  // Decoding comes after the cut, so a "%2F" does not split the segment.
  std::size_t end = path_.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  std::size_t start = path_.rfind('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return text::percentDecode(std::string_view(path_).substr(start, end + 1 - start));
}

namespace {

bool isIPv6(std::string_view host) {
  if (host.empty() || host.size() > 45) return false;
  in6_addr out{};
  return inet_pton(AF_INET6, std::string(host).c_str(), &out) == 1;
}

bool isIPv4(std::string_view host) {
  // Four decimal parts of at most three digits, each at most 255; no leading zeros that
  // other readers would take as octal.
  int parts = 0;
  std::size_t i = 0;
  // The bound includes host.size() so that a trailing dot gets one more pass, where the empty part
  // is refused; an empty host fails the same way.
  while (i <= host.size()) {
    std::size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || ++parts > 4) return false;
    i = end + 1;
  }
  return parts == 4;
}

bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // Only one dot is taken off: "a.." becomes "a.", whose empty last label is refused, and "."
  // becomes an empty label.
  if (host.back() == '.') host.remove_suffix(1);  // a fully qualified name
  std::size_t i = 0;
  bool allNumeric = true;
  while (i <= host.size()) {
    std::size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view label = host.substr(i, end - i);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!isAlpha(c) && !isDigit(c) && c != '-') return false;
      allNumeric = allNumeric && isDigit(c);
    }
    i = end + 1;
  }
  // Digits and dots only must be a well-formed IPv4 address ("1.2.3" or "999.1.1.1" are not).
  return !allNumeric;
}

}  // namespace

bool isRequestHost(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return isIPv6(host.substr(1, host.size() - 2));
  return isIPv4(host) || isIPv6(host) || isHostName(host);
}

std::string urlHost(std::string_view host) {
  // Among accepted hosts only an IPv6 address has a colon. Finding one also proves the host is not
  // empty before front() is read.
  if (host.find(':') != std::string_view::npos && host.front() != '[') return "[" + std::string(host) + "]";
  return std::string(host);
}

// Works byte by byte and stricter than text::encodePath: "a b&c" becomes "a%20b%26c" unless keep
// names the "&". A "%" becomes "%25", so text that is already encoded would be encoded twice.
std::string percentEncoded(std::string_view text, std::string_view keep) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isUnreserved(c) || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace larkspire
