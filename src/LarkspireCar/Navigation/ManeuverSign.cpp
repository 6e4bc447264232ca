#include "LarkspireCar/Navigation/ManeuverSign.h"

#include "platform/JsonDecode.h"

#include <algorithm>

namespace larkspire::car {

namespace {

// The non-empty "text" of every element of the list under `key`, in order. A missing, null or
// non-array value, or any element that is not an object or whose "text" is neither a string
// nor null, gives the empty list.
std::vector<std::string> texts(const platform::json::Value& sign, const char* key) {
  auto it = sign.find(key);
  if (it == sign.end() || !it->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& element : *it) {
    if (!element.is_object()) return {};
    auto text = element.find("text");
    if (text == element.end() || text->is_null()) continue;
    if (!text->is_string()) return {};
    const auto& s = text->get_ref<const std::string&>();
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

void appendFirst(std::vector<std::string>& parts, const std::vector<std::string>& from, int count) {
  auto n = std::min(from.size(), static_cast<std::size_t>(std::max(count, 0)));
  parts.insert(parts.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

ManeuverSign ManeuverSign::fromJson(const platform::json::Value& value, const std::string& path) {
  platform::json::Reader(value, path).expectObject();
  ManeuverSign sign;
  sign.exitNumbers = texts(value, "exit_number_elements");
  sign.exitBranches = texts(value, "exit_branch_elements");
  sign.exitTowards = texts(value, "exit_toward_elements");
  return sign;
}

std::string ManeuverSign::summary(int maxBranches, int maxTowards) const {
  std::vector<std::string> parts;
  if (!exitNumbers.empty()) parts.push_back("Exit " + exitNumbers.front());
  appendFirst(parts, exitBranches, maxBranches);
  appendFirst(parts, exitTowards, maxTowards);
  std::string line;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += " \u00B7 ";
    line += parts[i];
  }
  return line;
}

}  // namespace larkspire::car
