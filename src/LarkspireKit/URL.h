#pragma once
// An absolute URL as the device client uses it: parsed and resolved by the rules of RFC 3986.
// Only well-formed text parses: characters outside the URI set (a space, a non-ASCII byte, a
// quote) must come percent-encoded.
#include <optional>
#include <string>
#include <string_view>

namespace larkspire {

class URL {
 public:
  // An absolute URL ("scheme:" then the rest), or nullopt when the text is not one.
  static std::optional<URL> parse(std::string_view text);

  // `reference` (absolute, or relative such as "/v1/status") resolved against this URL, or
  // nullopt when the reference is not well formed. A reference whose path begins with "/"
  // replaces this URL's path and keeps its scheme, host and port; dot segments are removed.
  std::optional<URL> resolve(std::string_view reference) const;

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  // The host as written (an IPv6 literal keeps its brackets); empty when there is none.
  const std::string& host() const { return host_; }
  std::optional<long> port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  // The last segment of the path with escapes decoded (trailing slashes ignored); "/" for a
  // path of slashes only, "" for an empty path.
  std::string lastPathComponent() const;

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  struct Parts;
  static std::optional<Parts> split(std::string_view text);
  static std::optional<URL> fromParts(Parts parts);

  std::string text_;
  std::string scheme_;
  std::optional<std::string> authority_;
  std::string host_;
  std::optional<long> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Whether `host` can name where a request goes and nothing else: a host name (dot-separated
// labels of letters, digits and inner hyphens, at most 253 characters), an IPv4 address in
// dotted decimal, or an IPv6 address with or without its brackets. Anything else (a scheme,
// a port, a path, "@", spaces) is refused.
bool isRequestHost(std::string_view host);

// `host` as it goes into a URL: an IPv6 address in brackets, others as they are. Call only
// with a host isRequestHost accepts.
std::string urlHost(std::string_view host);

// `text` with every byte but the unreserved characters and those in `keep` percent-encoded
// (upper-case hex), as a query value or path segment is written.
std::string percentEncoded(std::string_view text, std::string_view keep = "");

}  // namespace larkspire
