/*
 * Turns the index document into lookup tables and answers questions between refs, oids and sizes.
 * Parsing first takes the refs and onnx sections, then the models, and finally merges the models'
 * pointers into the same tables, so the order of these steps decides which entry wins. Malformed
 * entries are skipped one by one; a wrong schema or an empty model list throws. The lookups
 * afterwards only read the tables and give an empty result for something unknown.
 */
#include "TorvaneRegistry/ModelIndex.h"

#include <set>

#include "TorvaneRegistry/CacheLayout.h"
#include "TorvaneRegistry/RegistryError.h"

namespace torvane::registry {

namespace {

// Follows Python's equality with 1: the integer 1, the number 1.0 and true all pass, while the
// string "1" does not.
bool isSchema(const JSON* value) {
  if (!value) return false;
  if (value->integer()) return *value->integer() == 1;
  if (value->number()) return *value->number() == 1.0;
  if (value->boolean()) return *value->boolean();
  return false;
}

// Strings are quoted as Python's repr does, so a schema of "1" shows up in the error as '1' and
// can be told from the number.
std::string repr(const JSON* value) {
  if (!value) return "None";
  if (value->string()) return JSON::pythonRepr(*value->string());
  return value->pythonString();
}

// Accepts positive integers only. JSON keeps its kinds apart, so 5.0, true, 0 and -3 all give
// nothing.
std::optional<std::int64_t> sizeOf(const JSON* value) {
  if (value && value->integer() && *value->integer() > 0) return *value->integer();
  return std::nullopt;
}

std::optional<Pointer> pointerOf(const JSON& value) {
  if (!value.object()) return std::nullopt;
  const JSON* oid = value["oid"];
  if (!oid || !oid->string() || !CacheLayout::isSHA256(*oid->string())) return std::nullopt;
  auto size = sizeOf(value["size"]);
  if (!size) return std::nullopt;
  return Pointer{*oid->string(), *size};
}

std::string text(const JSON* value) { return value && value->string() ? *value->string() : std::string(); }

std::string nonEmptyOr(std::string value, const char* fallback) { return value.empty() ? std::string(fallback) : value; }

// The membership test must come before the assignment, which would itself insert the key. A ref
// stored twice keeps its first place in refOrder and takes the later pointer.
void storeRef(ModelIndex& index, const std::string& ref, Pointer pointer) {
  if (!index.refs.contains(ref)) index.refOrder.push_back(ref);
  index.refs[ref] = std::move(pointer);
}

}  // namespace

ModelIndex ModelIndex::parse(const JSON& json) {
  if (!json.object()) throw RegistryError::registry("the index is not a JSON object");
  const JSON* schemaValue = json["schema"];
  if (!isSchema(schemaValue)) {
    throw RegistryError::registry("the index is schema " + repr(schemaValue) + ", not " + std::to_string(schema));
  }
  ModelIndex index;
  // A missing or mistyped section is treated as empty.
  if (const JSON* refs = json["refs"]; refs && refs->object()) {
    const JSONObject& members = *refs->object();
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::string& key = members.keys()[i];
      if (!CacheLayout::isRef(key)) continue;
      if (auto pointer = pointerOf(members.valueAt(i))) storeRef(index, key, *pointer);
    }
  }
  if (const JSON* onnx = json["onnx"]; onnx && onnx->object()) {
    const JSONObject& members = *onnx->object();
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::string& key = members.keys()[i];
      if (!CacheLayout::isSHA256(key)) continue;
      // A member that is no object yields a null "size", which sizeOf turns into a skip.
      if (auto size = sizeOf(members.valueAt(i)["size"])) index.sizes[key] = *size;
    }
  }
  std::set<std::string> seen;
  if (const JSON* models = json["models"]; models && models->array()) {
    for (const JSON& item : *models->array()) {
      const JSON* ref = item["ref"];
      if (!ref || !ref->string()) continue;
      const std::string& refText = *ref->string();
      if (!CacheLayout::isRef(refText) || seen.contains(refText)) continue;
      auto pointer = pointerOf(item);
      if (!pointer) continue;
      // Marked as seen only once its pointer has proved valid, so a broken entry does not block a
      // later good one with the same ref. Of two good ones the first is kept.
      seen.insert(refText);
      Model model;
      model.ref = refText;
      model.oid = pointer->oid;
      model.size = pointer->size;
      model.name = text(item["name"]);
      if (model.name.empty()) model.name = refText.substr(0, 10);
      model.shortName = text(item["short_name"]);
      model.folder = nonEmptyOr(text(item["folder"]), otherFolder);
      model.buildTime = text(item["build_time"]);
      // Shares the positive-integer rule of sizes, so 0 or a negative value leaves it unset.
      model.pr = sizeOf(item["pr"]);
      const JSON* is20Hz = item["is_20hz"];
      // Anything but an explicit false, including a missing or non-boolean value, counts as true.
      model.is20Hz = is20Hz && is20Hz->boolean() ? *is20Hz->boolean() : true;
      model.generation = nonEmptyOr(text(item["generation"]), runtimeGeneration);
      model.environment = nonEmptyOr(text(item["environment"]), runtimeEnvironment);
      model.runner = nonEmptyOr(text(item["runner"]), runtimeRunner);
      index.models.push_back(std::move(model));
    }
  }
  if (index.models.empty()) throw RegistryError::registry("the index lists no model");
  // Runs after the refs section so that a listed model's pointer replaces one given there for the
  // same ref.
  for (const Model& model : index.models) storeRef(index, model.ref, Pointer{model.oid, model.size});
  for (const std::string& ref : index.refOrder) {
    const Pointer& pointer = index.refs.at(ref);
    // try_emplace keeps a size already taken from the onnx section: if that gave 100 for an oid
    // and a pointer says 120, 100 stays.
    index.sizes.try_emplace(pointer.oid, pointer.size);
  }
  // The default must be a listed model; a ref known only from the refs section is ignored.
  if (const JSON* def = json["default"]; def && def->string() && seen.contains(*def->string())) index.defaultRef = *def->string();
  return index;
}

std::optional<Pointer> ModelIndex::pointer(const std::string& ref) const {
  auto found = refs.find(ref);
  return found == refs.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::int64_t> ModelIndex::size(const std::string& oid) const {
  auto found = sizes.find(oid);
  return found == sizes.end() ? std::nullopt : std::optional(found->second);
}

const ModelIndex::Model* ModelIndex::listedOid(const std::string& oid) const {
  for (const Model& model : models) {
    if (model.oid == oid) return &model;
  }
  return nullptr;
}

// Matches by oid, not by ref, so a ref that shares its object with a listed model finds that
// model, whose own ref may differ.
const ModelIndex::Model* ModelIndex::listedRef(const std::string& ref) const {
  auto p = pointer(ref);
  return p ? listedOid(p->oid) : nullptr;
}

// Prefers the ref of a listed model, then the earliest stored ref with this oid.
std::optional<std::string> ModelIndex::ref(const std::string& oid) const {
  if (const Model* model = listedOid(oid)) return model->ref;
  for (const std::string& r : refOrder) {
    // at() relies on storeRef having entered each ref in both refOrder and refs.
    if (refs.at(r).oid == oid) return r;
  }
  return std::nullopt;
}

}  // namespace torvane::registry
