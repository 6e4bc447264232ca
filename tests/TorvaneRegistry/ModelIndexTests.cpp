/*
 * Checks how the model index is read from JSON: which documents are refused, which single entries
 * are dropped without an error, and what fills the gaps. Documents are put together as text,
 * parsed and handed to ModelIndex::parse. The last test covers the three places that can describe
 * one model (models, refs and onnx) and which of them wins.
 */
#include <gtest/gtest.h>

#include "TorvaneRegistry/ModelIndex.h"
#include "TorvaneRegistry/RegistryError.h"

using namespace torvane::registry;

namespace {

const std::string refA = std::string(40, 'a');
const std::string refB = std::string(40, 'b');
const std::string shaX = std::string(64, '1');
const std::string shaY = std::string(64, '2');

// The size goes in as raw JSON text, so a test can pass a string or a fraction. Anything in extra
// has to begin with its own comma.
std::string model(const std::string& ref, const std::string& oid, const std::string& size, const std::string& extra = "") {
  return "{\"ref\": \"" + ref + "\", \"oid\": \"" + oid + "\", \"size\": " + size + extra + "}";
}

std::string failure(const std::string& document) {
  try {
    ModelIndex::parse(JSON::parse(document));
  } catch (const RegistryError& e) {
    return e.message();
  }
  return "parsed";
}

}  // namespace

TEST(ModelIndex, RefusedDocuments) {
  // A wrong schema is refused by name, shown the way Python prints it: None when missing, '1' with
  // quotes for a string. An unusable entry, such as one with size 0, "12" or 12.0 or an upper-case
  // oid, is only dropped, and the error comes when no entry is left. A schema of true or 1.0
  // passes because Python counts both as equal to 1.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "the index is not a JSON object"},
      {"{\"models\": []}", "the index is schema None, not 1"},
      {"{\"schema\": \"1\"}", "the index is schema '1', not 1"},
      {"{\"schema\": 2}", "the index is schema 2, not 1"},
      {"{\"schema\": 1, \"models\": []}", "the index lists no model"},
      {"{\"schema\": 1, \"models\": [" + model(refA, shaX, "0") + "]}", "the index lists no model"},
      {"{\"schema\": 1, \"models\": [" + model(refA, shaX, "\"12\"") + "]}", "the index lists no model"},
      {"{\"schema\": 1, \"models\": [" + model(refA, shaX, "12.0") + "]}", "the index lists no model"},
      {"{\"schema\": 1, \"models\": [" + model(refA, std::string(64, 'A'), "12") + "]}", "the index lists no model"},
      {"{\"schema\": true, \"models\": [" + model(refA, shaX, "12") + "]}", "parsed"},
      {"{\"schema\": 1.0, \"models\": [" + model(refA, shaX, "12") + "]}", "parsed"},
  };
  for (const auto& [document, message] : cases) EXPECT_EQ(failure(document), message) << document;
}

TEST(ModelIndex, DefaultsAndDuplicates) {
  const ModelIndex index = ModelIndex::parse(JSON::parse(
      "{\"schema\": 1, \"models\": [{\"ref\": \"" + refA + "\", \"size\": 3}, " +
      model(refA, shaX, "3", ", \"name\": \"\", \"folder\": \"\", \"short_name\": \"\", \"is_20hz\": 0") + ", " +
      model(refA, shaY, "4") + ", " + model(refB, shaY, "4", ", \"name\": 5, \"is_20hz\": false, \"pr\": 7") + "]}"));
  // Of four entries two remain. The first has no oid, and the third repeats refA, for which the
  // second entry already stands.
  ASSERT_EQ(index.models.size(), 2u);
  const ModelIndex::Model& first = index.models[0];
  EXPECT_EQ(first.oid, shaX);
  // An empty name gives way to the first ten characters of the ref.
  EXPECT_EQ(first.name, refA.substr(0, 10));
  EXPECT_EQ(first.folder, "Other Models");
  // A short name has no such default and stays empty.
  EXPECT_EQ(first.shortName, "");
  // The number 0 does not turn the flag off; the JSON value false does, as the second model shows.
  EXPECT_TRUE(first.is20Hz);
  EXPECT_EQ(first.generation, "12");
  EXPECT_EQ(first.runner, "tinygrad");
  // A name that is not a string, here 5, is treated like a missing one.
  EXPECT_EQ(index.models[1].name, refB.substr(0, 10));
  EXPECT_FALSE(index.models[1].is20Hz);
  EXPECT_EQ(index.models[1].pr, 7);
  EXPECT_EQ(index.defaultRef, std::nullopt);
}

TEST(ModelIndex, RefsSizesAndDefault) {
  const ModelIndex index = ModelIndex::parse(JSON::parse(
      "{\"schema\": 1, \"refs\": {\"" + refB + "\": {\"oid\": \"" + shaX + "\", \"size\": 5}, \"" + refA +
      "\": {\"oid\": \"" + shaX + "\", \"size\": 5}}, \"onnx\": {\"" + shaY + "\": {\"size\": 7}}, \"models\": [" +
      model(refA, shaY, "9") + "], \"default\": \"" + refB + "\"}"));
  // refs gives refA as shaX with size 5, but the entry in models wins.
  EXPECT_EQ(index.pointer(refA), (Pointer{shaY, 9}));
  EXPECT_EQ(index.refOrder, (std::vector<std::string>{refB, refA}));
  // For the size of an oid, onnx (7) comes before the model's own figure (9), which the row itself
  // keeps. shaX is not in onnx, so its size is the 5 from refs.
  EXPECT_EQ(index.size(shaY), 7);
  EXPECT_EQ(index.models[0].size, 9);
  EXPECT_EQ(index.size(shaX), 5);
  EXPECT_EQ(index.defaultRef, std::nullopt) << "only refs lists it";
  // refA's line in refs names shaX too, but refA resolves to shaY through models, so the answer
  // here is refB.
  EXPECT_EQ(index.ref(shaX), refB);
  EXPECT_EQ(index.ref(shaY), refA);
  EXPECT_EQ(index.listedRef(refA)->oid, shaY);
}
