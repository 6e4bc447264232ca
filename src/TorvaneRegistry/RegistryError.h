#pragma once
// The one error of the model registry and cache: a kind and the sentence shown to the user.
#include <stdexcept>
#include <string>

namespace torvane::registry {

class RegistryError : public std::exception {
 public:
  enum class Kind { registry, network, verify, cancelled, invalidIdentity };

  RegistryError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static RegistryError registry(std::string message) { return {Kind::registry, std::move(message)}; }
  static RegistryError network(std::string message) { return {Kind::network, std::move(message)}; }
  static RegistryError verify(std::string message) { return {Kind::verify, std::move(message)}; }
  static RegistryError cancelled(std::string message) { return {Kind::cancelled, std::move(message)}; }
  // The shared error of a model identity that is not a lowercase SHA-256 digest.
  static const RegistryError& invalidIdentity();

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  bool isNetwork() const { return kind_ == Kind::network; }
  const std::string& description() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  bool operator==(const RegistryError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

 private:
  Kind kind_;
  std::string message_;
};

// The Python-style class name of a kind ("RegistryError", "NetworkError", "VerifyError", "ValueError").
const char* pythonName(RegistryError::Kind kind);

}  // namespace torvane::registry
