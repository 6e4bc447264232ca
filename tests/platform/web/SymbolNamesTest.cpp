// Every symbol name the app's sources write is drawn by the web front, and drawn so it reads:
// a filled variant of a disc or a box with all its marks inside would show a plain disc or box;
// a solid drawing cuts its marks out.
#include "platform/web/Icons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Skips a string or character literal starting at `i`; returns the index past it.
std::size_t skipLiteral(const std::string& t, std::size_t i) {
  char q = t[i];
  for (++i; i < t.size() && t[i] != q; ++i)
    if (t[i] == '\\') ++i;
  return i + 1;
}

// The top-level arguments of the call whose '(' is at `open`.
std::vector<std::string> callArguments(const std::string& t, std::size_t open) {
  std::vector<std::string> args;
  int depth = 0;
  std::size_t start = open + 1;
  for (std::size_t i = open + 1; i < t.size();) {
    char c = t[i];
    if (c == '"' || (c == '\'' && i > 0 && !std::isxdigit(static_cast<unsigned char>(t[i - 1])))) {
      i = skipLiteral(t, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) {
        args.push_back(t.substr(start, i - start));
        break;
      }
      --depth;
    }
    if (c == ',' && depth == 0) {
      args.push_back(t.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  return args;
}

const std::regex kSymbolForm("[a-z][a-z0-9]*(\\.[a-z0-9]+)*");
const std::regex kLiteral("\"([^\"\\\\]*)\"");
// Dotted literals that are not symbols: file names and settings or element keys.
const std::regex kNotASymbol(
    ".*\\.(json|js|css|html|svg|onnx|png)|(io|zavod|nav|torvane|logs|example|com|org)\\..*");

void addLiterals(const std::string& text, const std::string& where, std::map<std::string, std::string>& out) {
  for (std::sregex_iterator it(text.begin(), text.end(), kLiteral), end; it != end; ++it) {
    std::string s = (*it)[1];
    if (std::regex_match(s, kSymbolForm)) out.emplace(s, where);
  }
}

// The symbol names written in the sources, each with a file that writes it: the symbol argument of
// the builders that take one, and every dotted name anywhere (tables, helpers returning a name).
std::map<std::string, std::string> symbolNamesInSources(const fs::path& src) {
  // Builder -> index of its symbol argument.
  const std::map<std::string, std::size_t> builders = {
      {"Label", 1}, {"Image", 0}, {"ContentUnavailable", 1}, {"Tab", 1}, {"Marker", 1}};
  const std::regex dotted("\"([a-z][a-z0-9]*(\\.[a-z0-9]+)+)\"");
  std::map<std::string, std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
    std::string where = fs::relative(p, src).string();
    if (where.starts_with("platform/web/icons")) continue;
    std::ifstream in(p);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string t = buf.str();
    for (const auto& [builder, index] : builders) {
      for (std::size_t at = t.find(builder + "("); at != std::string::npos; at = t.find(builder + "(", at + 1)) {
        if (at > 0 && identChar(t[at - 1])) continue;
        auto args = callArguments(t, at + builder.size());
        if (args.size() > index) addLiterals(args[index], where, names);
      }
    }
    for (std::sregex_iterator it(t.begin(), t.end(), dotted), end; it != end; ++it) {
      std::string s = (*it)[1];
      if (!std::regex_match(s, kNotASymbol)) names.emplace(s, where);
    }
  }
  return names;
}

// Why the drawing `html` does not read, or "" when it does: a filled disc or box with all its marks
// inside shows as a plain disc or box (unless filled even-odd, where the marks are holes).
std::string hiddenMarks(const std::string& html) {
  if (html.find("fill=\"currentColor\"") == std::string::npos) return {};
  if (html.find("fill-rule=\"evenodd\"") != std::string::npos) return {};
  std::smatch d;
  if (!std::regex_search(html, d, std::regex(" d=\"([^\"]*)\""))) return {};
  const std::string path = d[1];
  double x0, y0, x1, y1;
  std::smatch m;
  if (std::regex_search(path, m, std::regex("^M([\\d.]+) ([\\d.]+)a([\\d.]+) \\3 0 1 0 0 [\\d.]+ \\3 \\3 0 1 0 0-[\\d.]+z"))) {
    double r = std::stod(m[3]);
    x0 = std::stod(m[1]) - r, x1 = std::stod(m[1]) + r, y0 = std::stod(m[2]), y1 = y0 + 2 * r;
  } else if (std::regex_search(path, m, std::regex("^M([\\d.]+) ([\\d.]+)h([\\d.]+)v([\\d.]+)H\\1z"))) {
    x0 = std::stod(m[1]), y0 = std::stod(m[2]), x1 = x0 + std::stod(m[3]), y1 = y0 + std::stod(m[4]);
  } else {
    return {};
  }
  const std::string rest = m.suffix();
  const std::regex move("M([\\d.]+)[ ,]?([\\d.]+)");
  bool marks = false;
  for (std::sregex_iterator it(rest.begin(), rest.end(), move), end; it != end; ++it) {
    double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
    if (!(x > x0 && x < x1 && y > y0 && y < y1)) return {};
    marks = true;
  }
  return marks ? "a plain filled shape, its marks hidden inside it" : "";
}

TEST(SymbolNames, EverySymbolTheSourcesNameIsDrawnAndReads) {
  auto names = symbolNamesInSources(LARKSPIRE_APP_SOURCES);
  // The scan finds the names of the screens, written directly and through tables.
  ASSERT_TRUE(names.contains("arrow.up.circle.fill"));
  ASSERT_TRUE(names.contains("battery.25percent"));
  ASSERT_FALSE(names.contains("catalog.json"));
  for (const auto& [name, where] : names) {
    EXPECT_TRUE(platform::web::hasIcon(name)) << "\"" << name << "\" (" << where << ") has no drawing";
    std::string why = hiddenMarks(platform::web::symbolHtml(name));
    EXPECT_EQ(why, "") << "\"" << name << "\" (" << where << ") shows wrongly: " << why;
  }
}

TEST(SymbolNames, AFilledDiscOrBoxWithMarksInsideIsCaught) {
  const std::string svg = "<svg fill=\"currentColor\"><path d=\"";
  EXPECT_NE(hiddenMarks(svg + "M12 3a9 9 0 1 0 0 18 9 9 0 1 0 0-18zM12 16V8M8 12l4-4 4 4\"/>"), "");
  EXPECT_NE(hiddenMarks(svg + "M3 5h18v14H3zM10 9v6l5-3z\"/>"), "");
  // A mark outside the shape keeps it readable; an outline drawing shows its marks.
  EXPECT_EQ(hiddenMarks(svg + "M7 7h10v10H7zM10 3v4M14 3v4\"/>"), "");
  EXPECT_EQ(hiddenMarks(svg + "M6 11h12v10H6zM8.5 11V8a3.5 3.5 0 0 1 7 0v3M12 15v2\"/>"), "");
  EXPECT_EQ(hiddenMarks("<svg fill=\"none\"><path d=\"M12 3a9 9 0 1 0 0 18 9 9 0 1 0 0-18zM12 16V8\"/>"), "");
  EXPECT_EQ(hiddenMarks("<svg fill=\"currentColor\" fill-rule=\"evenodd\"><path d=\"M3 5h18v14H3zM10 9v6l5-3z\"/>"), "");
}

TEST(SymbolNames, AFilledVariantLooksOtherThanItsOutline) {
  // A toolbar symbol that says whether something is on (the model manager's filter) must look
  // different in its two states.
  for (const char* name : {"line.3.horizontal.decrease.circle"})
    EXPECT_NE(platform::web::symbolHtml(name), platform::web::symbolHtml(std::string(name) + ".fill")) << name;
}

// An outline drawing is stroked and its ".fill" variant fills it; a solid drawing of its own is
// filled even-odd with no stroke.
TEST(SymbolNames, OutlinesAreStrokedAndSolidDrawingsFilledWithoutAStroke) {
  struct Case {
    const char* name;
    const char* fill;
    bool stroked;
  };
  for (const Case& c : {Case{"car", "none", true}, Case{"lock.fill", "currentColor", true},
                        Case{"car.fill", "currentColor", false}, Case{"map.fill", "currentColor", false}}) {
    const std::string html = platform::web::symbolHtml(c.name);
    EXPECT_NE(html.find(std::string(" fill=\"") + c.fill + "\""), std::string::npos) << c.name << ": " << html;
    EXPECT_EQ(html.find("stroke-width=\"2\"") != std::string::npos, c.stroked) << c.name << ": " << html;
    EXPECT_EQ(html.find("fill-rule=\"evenodd\"") != std::string::npos, !c.stroked) << c.name << ": " << html;
  }
}

}  // namespace
