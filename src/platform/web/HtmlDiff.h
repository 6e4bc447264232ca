#pragma once
// Differences between two renders of a window, so a page is sent what changed rather than the
// whole window. The HTML is split at tag boundaries (each tag one token, each text run between
// tags one token), the token sequences are compared, and the new text is described as copies
// of ranges of the old text and inserted new text. Offsets and lengths count UTF-16 code units,
// as a page's JavaScript strings do.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::web {

struct HtmlEdit {
  bool copy = false;
  std::size_t from = 0;    // copy: where the range starts in the old text (UTF-16 units)
  std::size_t length = 0;  // copy: how long it is (UTF-16 units)
  std::string text;        // insert: the new text (UTF-8)
  bool operator==(const HtmlEdit&) const = default;
};

// The edits that turn `before` into `after`; nullopt when the two are too different for a
// comparison to be worth its time (the caller sends the whole text).
std::optional<std::vector<HtmlEdit>> diffHtml(std::string_view before, std::string_view after);

// Applies `edits` to `before` as the page does; nullopt when a copy reaches past its end or
// splits a character. Both texts are UTF-8.
std::optional<std::string> applyHtmlEdits(std::string_view before, const std::vector<HtmlEdit>& edits);

// The pieces diffHtml compares: tags and the text runs between them, in order; together they
// are the whole text.
std::vector<std::string_view> htmlTokens(std::string_view html);

}  // namespace platform::web
