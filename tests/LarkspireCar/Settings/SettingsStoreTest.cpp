// The app-wide sentence of a failed device call.
#include "LarkspireCar/Settings/SettingsStore.h"

#include "LarkspireKit/ZavodError.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace larkspire::car {
namespace {

struct Case {
  const char* name;
  ZavodError error;
  std::string text;
};

TEST(SettingsStoreDescribe, DeviceErrors) {
  const Case cases[] = {
      {"status without body", ZavodError::http(404, ""), "The zavod answered 404."},
      {"error member beside others", ZavodError::http(400, R"({"ok":false,"error":"Drive not found","code":7})"),
       "Drive not found"},
      {"error member not text", ZavodError::http(409, R"({"error":5})"), "The zavod answered 409."},
      {"array body", ZavodError::http(500, R"([{"error":"x"}])"), "The zavod answered 500."},
      {"not JSON", ZavodError::http(502, "<html>bad gateway</html>"), "The zavod answered 502."},
      {"empty error text", ZavodError::http(400, R"({"error":""})"), ""},
      {"transport", ZavodError::transport("The request timed out."), "Can't reach the zavod: The request timed out."},
      {"decoding", ZavodError::decoding("cpuPercent: expected a number, found a string"),
       "Unexpected reply: cpuPercent: expected a number, found a string"},
      {"not configured", ZavodError::notConfigured(), "Set the zavod address and token on the Drive tab."},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsStore::describe(c.error), c.text) << c.name;
}

TEST(SettingsStoreDescribe, ErrorsWithoutASentenceGiveTheirGeneralDescription) {
  for (const ZavodError& error : {ZavodError::notImplemented("ignore"), ZavodError::badURL()}) {
    EXPECT_EQ(SettingsStore::describe(error), error.what());
    EXPECT_FALSE(SettingsStore::describe(error).empty());
  }
  EXPECT_EQ(SettingsStore::describe(std::runtime_error("The network connection was lost.")),
            "The network connection was lost.");
}

}  // namespace
}  // namespace larkspire::car
