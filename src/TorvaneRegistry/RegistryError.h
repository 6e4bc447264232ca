#pragma once
// The one error of the model registry and cache: a kind and the sentence shown to the user.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace torvane::registry {

class RegistryError : public std::exception {
 public:
  // noRoom: the disk is full; tooLarge: the model is over the largest the server takes. Their
  // messages are in the app's words, for a person to read. missing: every model store answered,
  // and none has the model.
  enum class Kind { registry, network, verify, cancelled, invalidIdentity, noRoom, tooLarge, missing };

  RegistryError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static RegistryError registry(std::string message) { return {Kind::registry, std::move(message)}; }
  static RegistryError network(std::string message) { return {Kind::network, std::move(message)}; }
  static RegistryError verify(std::string message) { return {Kind::verify, std::move(message)}; }
  static RegistryError cancelled(std::string message) { return {Kind::cancelled, std::move(message)}; }
  static RegistryError missing(std::string message) { return {Kind::missing, std::move(message)}; }
  // No room left for the model; `needed` and `free` in bytes when they are known, `spare` the
  // part of `needed` kept free besides the model.
  static RegistryError noRoom(std::optional<std::int64_t> needed = std::nullopt, std::optional<std::int64_t> free = std::nullopt,
                              std::int64_t spare = 0);
  // A noRoom error's figures, when it was made with them: the free space needed and its spare part.
  std::optional<std::int64_t> roomNeeded() const { return roomNeeded_; }
  std::int64_t roomSpare() const { return roomSpare_; }
  // A model over `limit` bytes, the largest the server takes.
  static RegistryError tooLarge(std::int64_t limit);
  // The error of a failed write with the system's error number: noRoom() on a full disk, else
  // `what` and the system's text as an error of `kind`.
  static RegistryError writeFailure(Kind kind, const std::string& what, int error);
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
  std::optional<std::int64_t> roomNeeded_;
  std::int64_t roomSpare_ = 0;
};

// The Python-style class name of a kind ("RegistryError", "NetworkError", "VerifyError", "ValueError").
const char* pythonName(RegistryError::Kind kind);

}  // namespace torvane::registry
