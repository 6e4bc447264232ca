/*
 * Shortens paths in two passes. The given roots, as written and in canonical form, are cut out
 * first; a left-to-right scan then reduces each remaining absolute path to its last component and
 * copies other text unchanged.
 */
#include "TorvaneServer/Base/LocalPaths.h"

#include <algorithm>

namespace torvane::server {

namespace {

bool startsPath(char before) { return std::string_view(" \t\n\"'([{<=:,").find(before) != std::string_view::npos; }
bool endsPath(char c) { return std::string_view(" \t\n\"')]}>,;").find(c) != std::string_view::npos; }

// Each occurrence of `root` followed by "/" becomes that "/" alone.
std::string collapse(std::string text, std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // A relative root, or "/" alone, leaves the text as it is.
  if (root.size() < 2 || root.front() != '/') return text;
  const std::string prefix = root + "/";
  // With root "/a/b", "/a/b/c.onnx" becomes "/c.onnx"; the slash stays so that the scan still sees
  // a path.
  for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) text.erase(at, root.size());
  return text;
}

}  // namespace

std::string withoutLocalPaths(std::string_view input, const std::vector<std::filesystem::path>& roots) {
  std::string text(input);
  std::vector<std::string> folders;
  for (const auto& root : roots) {
    folders.push_back(root.string());
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(root, ec);
    if (!ec) folders.push_back(canonical.string());
  }
  // The longest first, so that a folder inside another goes whole.
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& folder : folders) text = collapse(std::move(text), folder);

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const bool pathStart = text[i] == '/' && (i == 0 || startsPath(text[i - 1])) && i + 1 < text.size() &&
                           !endsPath(text[i + 1]) && text[i + 1] != '/';
    if (!pathStart) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !endsPath(text[end])) ++end;
    std::size_t last = end;
    while (last > i + 1 && (text[last - 1] == '.' || text[last - 1] == ':')) --last;  // a sentence's end
    std::string_view path(text.data() + i, last - i);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    out += path.substr(path.rfind('/') + 1);
    // Puts back the punctuation trimmed from the path's end.
    out.append(text, last, end - last);
    i = end;
  }
  return out;
}

}  // namespace torvane::server
