#pragma once
// The requests a host sends to the model server, with their wire names and the parse of the
// JSON-lines control surface ({"cmd": name, ...}).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Json.h"

namespace torvane {

struct ControlCommand {
  struct Catalog {
    bool refresh = false;
    bool operator==(const Catalog&) const = default;
  };
  struct Download {
    std::optional<std::string> ref;
    std::optional<std::string> sha256;
    bool operator==(const Download&) const = default;
  };
  struct CancelDownload {
    std::string sha256;
    bool operator==(const CancelDownload&) const = default;
  };
  struct ImportModel {
    std::string path;
    // The name the model is listed under; the file's name without its extension when none.
    std::optional<std::string> name;
    bool operator==(const ImportModel&) const = default;
  };
  struct Prepare {
    std::string sha256;
    std::int64_t frameSkip = 4;
    std::optional<std::string> ref;
    bool operator==(const Prepare&) const = default;
  };
  struct Forget {
    std::string sha256;
    bool artifacts = true;
    bool model = false;
    bool operator==(const Forget&) const = default;
  };
  struct Benchmark {
    double seconds = 60;
    bool operator==(const Benchmark&) const = default;
  };
  struct Status {
    bool operator==(const Status&) const = default;
  };
  struct Unload {
    bool operator==(const Unload&) const = default;
  };
  struct Inventory {
    bool operator==(const Inventory&) const = default;
  };
  struct Shutdown {
    bool operator==(const Shutdown&) const = default;
  };
  struct CancelBenchmark {
    bool operator==(const CancelBenchmark&) const = default;
  };

  using Case = std::variant<Catalog, Download, CancelDownload, ImportModel, Prepare, Forget, Benchmark, Status,
                            Unload, Inventory, Shutdown, CancelBenchmark>;

  // The parse's failure; what() is its description.
  class Invalid : public std::runtime_error {
   public:
    explicit Invalid(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
  };

  Case command;

  // The wire name, also the value of "cmd".
  std::string_view name() const;

  // From a JSON object; throws Invalid ("unknown command <name>", "<name> needs <key>").
  static ControlCommand fromObject(const platform::json::Value& object);

  bool operator==(const ControlCommand&) const = default;
};

}  // namespace torvane
