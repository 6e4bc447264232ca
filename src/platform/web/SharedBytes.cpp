/*
 * Looks up nodes in a window's view tree and builds the names downloads are saved under. Both
 * specific finders pass a predicate to one depth-first search, which returns the first match as a
 * pointer into the caller's tree, so it must not outlive that tree. The name helpers work on
 * strings alone.
 */
#include "platform/web/SharedBytes.h"

#include "platform/ui/Format.h"

#include <cctype>

namespace platform::web {

const ui::Node* findShown(const ui::Node& n, const std::function<bool(const ui::Node&)>& matches) {
  if (matches(n)) return &n;
  auto within = [&matches](const ui::View& v) { return findShown(v.node(), matches); };
  for (const ui::View& c : n.children)
    if (const ui::Node* found = within(c)) return found;
  // Attributes can hold whole views too; those of any other type are skipped.
  for (const ui::Attr& a : n.attrs)
    if (const auto* v = std::get_if<ui::View>(&a.value))
      if (const ui::Node* found = within(*v)) return found;
  if (n.behavior) {
    for (const auto* list : {&n.behavior->toolbar, &n.behavior->swipeLeading, &n.behavior->swipeTrailing,
                             &n.behavior->contextMenu})
      for (const ui::View& v : *list)
        if (const ui::Node* found = within(v)) return found;
  }
  return nullptr;
}

const ui::Node* findImage(const ui::Node& window, std::string_view hash) {
  return findShown(window, [hash](const ui::Node& n) {
    return n.kind == ui::Kind::image && n.behavior && n.behavior->bytes && n.string("imageHash") == hash;
  });
}

const ui::Node* findBundled(const ui::Node& window, std::string_view name, const std::optional<std::string>& frame) {
  return findShown(window, [name, &frame](const ui::Node& n) {
    if (frame) {
      if (n.kind != ui::Kind::webView || n.string("page") != name) return false;
      const std::string key = n.string("webPage");
      // A web view without a key of its own goes by its uid.
      return (key.empty() ? n.uid : key) == *frame;
    }
    return n.kind == ui::Kind::image && n.symbol.empty() && n.string("imageHash").empty() && n.string("file") == name;
  });
}

std::string attachmentDisposition(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string ascii, encoded;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // A bare quote or backslash would end or escape the quoted fallback name.
    bool plain = u >= 0x20 && u < 0x7F && c != '"' && c != '\\' && c != '%';
    // UTF-8 continuation bytes (10xxxxxx) add nothing here, so "é" gives one "_" in the fallback
    // but "%C3%A9" in the encoded name.
    if ((u & 0xC0) != 0x80) ascii += plain ? c : '_';  // one mark per character
    if (std::isalnum(u) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += hex[u >> 4];
      encoded += hex[u & 15];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

std::string sharedTextName(std::string_view title) {
  std::string name = ui::cleanFileName(title);
  if (title.empty() || name == "download") name = "Shared Text";
  // 116 bytes plus the four of ".txt" make at most 120.
  return ui::format::cutBytes(name, 116) + ".txt";
}

}  // namespace platform::web
