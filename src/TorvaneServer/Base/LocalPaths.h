#pragma once
// Error texts for a peer: the machine's file paths taken out.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::server {

// `text` with every absolute path in it reduced to its last component ("Load model from
// /home/a/cache/engines/tmp1/model.onnx failed" becomes "Load model from model.onnx failed").
// A path starts at a "/" that begins the text or follows a space, a quote, a bracket, "=",
// ":" or ","; it runs to the next space, quote, closing bracket, "," or ";", less a final "."
// or ":". The folders in `roots` (say, the cache's) are taken out first wherever they occur,
// so that a space in one does not end its path early.
std::string withoutLocalPaths(std::string_view text, const std::vector<std::filesystem::path>& roots = {});

}  // namespace torvane::server
