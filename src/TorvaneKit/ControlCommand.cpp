/*
 * Turns a JSON request into a typed command, and a command back into its wire name. fromObject
 * takes the name from "cmd", wraps the object in Args and builds the matching alternative; the
 * Args getter chosen for a key decides whether a missing or mistyped member throws, stays unset or
 * takes a default. NameOf and the comparisons in fromObject hold the same names separately, so a
 * new command needs an entry in both.
 */
#include "TorvaneKit/ControlCommand.h"

#include <nlohmann/json.hpp>

#include "TorvaneKit/Pinned.h"
#include "platform/Checked.h"

namespace torvane {

namespace {

using Value = platform::json::Value;

// Refers to the request without copying it, so it must not outlive the object given to fromObject.
struct Args {
  const Value& object;
  std::string name;

  // Null stands both for a missing key and for a request that is not an object, so the getters
  // need no check of their own for either.
  const Value* member(const char* key) const {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
  }
  std::string required(const char* key) const {
    const Value* v = member(key);
    // An empty string or a value of another type counts as missing: "prepare" with "sha256" set to
    // "" throws "prepare needs sha256".
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
    throw ControlCommand::Invalid(name + " needs " + key);
  }
  std::optional<std::string> optional(const char* key) const {
    const Value* v = member(key);
    // Unlike in required, an empty string is kept here as a set value.
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  }
  bool flag(const char* key, bool otherwise) const {
    const Value* v = member(key);
    return v && v->is_boolean() ? v->get<bool>() : otherwise;
  }
  double number(const char* key, double otherwise) const {
    const Value* v = member(key);
    return v && v->is_number() ? v->get<double>() : otherwise;
  }
  // The integer part of a number; the default for anything else, and for a number out of range.
  std::int64_t integer(const char* key, std::int64_t otherwise) const {
    const Value* v = member(key);
    if (!v || !v->is_number()) return otherwise;
    // is_number_integer is true for unsigned values too, so they are kept out here and get the
    // range check below; a signed value already fits.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
      return platform::checkedCast<std::int64_t>(v->get<std::uint64_t>()).value_or(otherwise);
    }
    return platform::checkedTruncate<std::int64_t>(v->get<double>()).value_or(otherwise);
  }
};

// There is one overload per alternative and no catch-all, so a command added to the variant
// without a name here stops std::visit from compiling.
struct NameOf {
  std::string_view operator()(const ControlCommand::Catalog&) const { return "catalog"; }
  std::string_view operator()(const ControlCommand::Download&) const { return "download"; }
  std::string_view operator()(const ControlCommand::CancelDownload&) const { return "cancel_download"; }
  std::string_view operator()(const ControlCommand::ImportModel&) const { return "import"; }
  std::string_view operator()(const ControlCommand::Prepare&) const { return "prepare"; }
  std::string_view operator()(const ControlCommand::Forget&) const { return "forget"; }
  std::string_view operator()(const ControlCommand::Benchmark&) const { return "benchmark"; }
  std::string_view operator()(const ControlCommand::Status&) const { return "status"; }
  std::string_view operator()(const ControlCommand::Unload&) const { return "unload"; }
  std::string_view operator()(const ControlCommand::Inventory&) const { return "inventory"; }
  std::string_view operator()(const ControlCommand::Shutdown&) const { return "shutdown"; }
  std::string_view operator()(const ControlCommand::CancelBenchmark&) const { return "cancel_benchmark"; }
};

}  // namespace

std::string_view ControlCommand::name() const { return std::visit(NameOf{}, command); }

ControlCommand ControlCommand::fromObject(const platform::json::Value& object) {
  // Without a string "cmd" the name stays empty, matches no command below and ends in the final
  // throw.
  std::string name;
  if (object.is_object()) {
    auto cmd = object.find("cmd");
    if (cmd != object.end() && cmd->is_string()) name = cmd->get<std::string>();
  }
  Args a{object, name};
  if (name == "status") return {Status{}};
  if (name == "catalog") return {Catalog{a.flag("refresh", false)}};
  if (name == "download") return {Download{a.optional("ref"), a.optional("sha256")}};
  if (name == "cancel_download") return {CancelDownload{a.required("sha256")}};
  if (name == "import") return {ImportModel{a.required("path"), a.optional("name")}};
  if (name == "prepare") {
    std::string sha256 = a.required("sha256");
    // A "frame_skip" of 2.9 gives 2, while the string "3" gives the default, as a mistyped number
    // is not an error.
    return {Prepare{sha256, a.integer("frame_skip", Pinned::defaultFrameSkip), a.optional("ref")}};
  }
  if (name == "unload") return {Unload{}};
  if (name == "forget") {
    std::string sha256 = a.required("sha256");
    return {Forget{sha256, a.flag("artifacts", true), a.flag("model", false)}};
  }
  if (name == "inventory") return {Inventory{}};
  if (name == "shutdown") return {Shutdown{}};
  if (name == "benchmark") return {Benchmark{a.number("seconds", 60)}};
  if (name == "cancel_benchmark") return {CancelBenchmark{}};
  throw Invalid("unknown command " + name);
}

}  // namespace torvane
