#include "platform/search/LocalSearch.h"

#include "platform/JsonDecode.h"
#include "platform/Logger.h"
#include "platform/net/HttpClient.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace platform::search {

namespace {

// `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::optional<double> coordinateOf(const json::Value& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end()) return std::nullopt;
  double value = 0;
  if (it->is_number()) {
    value = it->get<double>();
  } else if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::string> textOf(const json::Value& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Whether a part of a display name is a house number ("501", "12B", "10-12"): Nominatim gives
// it a part of its own before the street, where an address writes it with the street.
bool isHouseNumber(std::string_view part) {
  if (part.empty() || part.size() > 10 || !std::isdigit(static_cast<unsigned char>(part.front()))) return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/';
  });
}

// The parts of a display name, split at its commas, trimmed, a leading house number joined to the
// street after it: "501, North 3rd Street, Harrisburg" gives "501 North 3rd Street", "Harrisburg".
std::vector<std::string> displayParts(std::string_view display) {
  std::vector<std::string> parts;
  while (!display.empty()) {
    auto comma = display.find(',');
    auto piece = display.substr(0, comma);
    while (piece.starts_with(' ')) piece.remove_prefix(1);
    while (piece.ends_with(' ')) piece.remove_suffix(1);
    if (!piece.empty()) parts.emplace_back(piece);
    display = comma == std::string_view::npos ? std::string_view{} : display.substr(comma + 1);
  }
  if (parts.size() >= 2 && isHouseNumber(parts[0])) {
    parts[1] = parts[0] + " " + parts[1];
    parts.erase(parts.begin());
  }
  return parts;
}

// The display name without the place's own name, cut to its first three parts (a house number
// and its street count as one):
// "Pier 39, Embarcadero, San Francisco, California, 94133, United States" with the name
// "Pier 39" gives "Embarcadero, San Francisco, California".
std::optional<std::string> shortAddressOf(const std::optional<std::string>& name,
                                          const std::optional<std::string>& display) {
  if (!display || display->empty()) return std::nullopt;
  std::string_view rest = *display;
  if (name && !name->empty() && rest.starts_with(*name)) {
    rest.remove_prefix(name->size());
    while (!rest.empty() && (rest.front() == ',' || rest.front() == ' ')) rest.remove_prefix(1);
  }
  auto parts = displayParts(rest);
  if (name && !parts.empty() && parts.front() == *name) parts.erase(parts.begin());
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < 3; ++i) out += (out.empty() ? "" : ", ") + parts[i];
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

NominatimSearch::NominatimSearch(std::string baseURL) : baseURL_(std::move(baseURL)) {
  while (baseURL_.ends_with('/')) baseURL_.pop_back();
  net::HttpClient::Options options;
  options.maxBodyBytes = maxReplyBytes;
  http_ = std::make_shared<net::HttpClient>(options);
}

NominatimSearch::~NominatimSearch() = default;

std::string NominatimSearch::url(const Request& request) const {
  auto url = fmt::format("{}/search?format=jsonv2&limit={}&q={}", baseURL_, maxItems,
                         net::percentEncodeQueryValue(cut(request.naturalLanguageQuery, maxQueryBytes)));
  if (request.region) {
    const auto& r = *request.region;
    const double dLat = r.latitudinalMeters / 2 / 111320.0;
    const double cosLat = std::max(0.01, std::cos(r.center.latitude * M_PI / 180));
    const double dLon = r.longitudinalMeters / 2 / (111320.0 * cosLat);
    url += fmt::format("&viewbox={:.6f},{:.6f},{:.6f},{:.6f}", r.center.longitude - dLon, r.center.latitude + dLat,
                       r.center.longitude + dLon, r.center.latitude - dLat);
  }
  return url;
}

std::vector<MapItem> NominatimSearch::parse(std::string_view body) {
  json::Value reply;
  try {
    reply = json::parse(body);
  } catch (const json::DecodingError& e) {
    // What was wrong goes to the log; the person reads the app's sentence.
    static const Logger log("platform", "search");
    log.info("a geocoder reply of {} bytes was not read: {}", body.size(), e.what());
    throw SearchError(SearchError::Kind::failed, "The geocoder sent a reply this app can't read.");
  }
  if (!reply.is_array()) throw SearchError(SearchError::Kind::failed, "The geocoder's reply is not a list of places.");
  std::vector<MapItem> items;
  for (const auto& item : reply) {
    if (items.size() == maxItems) break;
    if (!item.is_object()) continue;
    auto lat = coordinateOf(item, "lat");
    auto lon = coordinateOf(item, "lon");
    if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) continue;
    auto name = textOf(item, "name");
    if (name && name->empty()) name.reset();
    auto display = textOf(item, "display_name");
    if (!name && display) {
      // An address has no name of its own: its first part names it ("501 North 3rd Street"),
      // unless the display name starts with its comma, which names nothing.
      const auto parts = displayParts(*display);
      const auto first = std::string_view(*display).substr(0, display->find(','));
      if (!parts.empty() && first.find_first_not_of(' ') != std::string_view::npos) name = parts.front();
    }
    items.push_back({.name = name, .shortAddress = shortAddressOf(name, display), .coordinate = {*lat, *lon}});
  }
  return items;
}

Async<std::vector<MapItem>> NominatimSearch::start(Request request) {
  if (baseURL_.empty())
    throw SearchError(SearchError::Kind::notConfigured, "Place search needs a geocoder address.");
  net::HttpRequest get;
  get.url = url(request);
  get.timeout = std::chrono::seconds(15);
  get.deadline = get.timeout;  // a geocoder that trickles its reply is given up on too
  get.headers.add("Accept", "application/json");
  get.headers.add("User-Agent", "larkspire-car");
  auto http = http_;  // the request keeps its client alive
  net::HttpResponse response;
  try {
    response = co_await http->send(std::move(get));
  } catch (const net::TransportError& e) {
    throw SearchError(SearchError::Kind::failed, e.what());
  }
  if (response.status < 200 || response.status >= 300)
    throw SearchError(SearchError::Kind::failed, fmt::format("The geocoder answered HTTP {}.", response.status));
  co_return parse(response.body);
}

}  // namespace platform::search
