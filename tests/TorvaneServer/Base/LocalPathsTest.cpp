/*
 * Runs one table of messages through `withoutLocalPaths` and compares each with the text expected
 * once its absolute paths are shortened.
 */
#include "TorvaneServer/Base/LocalPaths.h"

#include <gtest/gtest.h>

namespace torvane::server {
namespace {

TEST(LocalPaths, PathsBecomeTheirLastComponentAndTheRestStays) {
  // This root has a space in it, and two cases use it unquoted: the path must be followed across
  // the space, while the words after it, such as "is full", stay.
  const std::vector<std::filesystem::path> roots{"/home/Ann Lee/.local/share/larkspire/Torvane/cache/"};
  // A trailing slash leaves no empty name: `/opt/z/` gives `z`, with its comma kept. The fraction,
  // the URL, the spaced slash and the lone `/` are not shortened.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"[ONNXRuntimeError] : 1 : FAIL : Load model from /home/Ann Lee/.local/share/larkspire/Torvane/cache/engines/"
       "tmp1A2B3C4D/artifact/model.onnx failed:Fatal error: zavod.test:Nope(-1) is not a registered function/op",
       "[ONNXRuntimeError] : 1 : FAIL : Load model from model.onnx failed:Fatal error: zavod.test:Nope(-1) is not a "
       "registered function/op"},
      {"filesystem error: cannot rename: No such file or directory [/var/tmp/a b] [/srv/c/d.ortcache]",
       "filesystem error: cannot rename: No such file or directory [a b] [d.ortcache]"},
      {"cannot open \"/etc/x/y.json\": denied; path=/opt/z/, then /w.", "cannot open \"y.json\": denied; path=z, then w."},
      {"the cache /home/Ann Lee/.local/share/larkspire/Torvane/cache/models is full",
       "the cache models is full"},
      {"I/O error 1/2 at http://127.0.0.1:8/a/b and a / b", "I/O error 1/2 at http://127.0.0.1:8/a/b and a / b"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(withoutLocalPaths(text, roots), expected) << text;
}

}  // namespace
}  // namespace torvane::server
