#pragma once
// Where the generated test models are.
#include <filesystem>
#include <string>

inline std::filesystem::path testModel(const std::string& name) {
  return std::filesystem::path(TORVANE_ORT_MODELS) / (name + ".onnx");
}
