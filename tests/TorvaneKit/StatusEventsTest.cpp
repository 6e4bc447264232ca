/*
 * Checks how the status events turn into JSON and back, mostly by writing an event with toJson(),
 * reading it with fromJson() and comparing the two. An absent optional leaves its key out, and
 * reading takes a null there as absent too. A required key that is missing, or a value of the
 * wrong type, throws a DecodingError whose text starts with the path to the value. Many tests copy
 * a good JSON value and spoil one key, so the error can come from that key alone.
 */
#include "TorvaneKit/StatusEvents.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TorvaneKit/BenchmarkReport.h"
#include "TorvaneKit/CatalogEvent.h"
#include "TorvaneKit/DownloadEvent.h"
#include "TorvaneKit/InventoryEvent.h"
#include "TorvaneKit/StatsEvent.h"

namespace torvane {
namespace {

using Value = platform::json::Value;
using platform::json::DecodingError;

Value parse(const char* text) { return Value::parse(text); }

TEST(LinkEvent, WaitingWritesTwoKeysAndReadsBack) {
  Value json = LinkEvent::waiting.toJson();
  EXPECT_EQ(json, parse(R"({"state":"waiting","detail":""})"));
  EXPECT_EQ(LinkEvent::fromJson(json), LinkEvent::waiting);
}

// An unknown state text and a peer of the wrong type are refused just like a missing key. A null
// peer reads as absent, and a key the reader doesn't know is ignored.
TEST(LinkEvent, ReadingIsStrictAboutRequiredKeys) {
  EXPECT_THROW(LinkEvent::fromJson(parse(R"({"state":"waiting"})")), DecodingError);
  EXPECT_THROW(LinkEvent::fromJson(parse(R"({"state":"sleeping","detail":""})")), DecodingError);
  EXPECT_THROW(LinkEvent::fromJson(parse(R"({"state":"waiting","detail":"","peer":5})")), DecodingError);
  auto e = LinkEvent::fromJson(parse(R"({"state":"connected","detail":"","peer":null,"extra":1})"));
  EXPECT_EQ(e.peer, std::nullopt);
  // The first check above already demands that this input throws; this block adds the exact text,
  // the key's path followed by what is wrong with it.
  try {
    LinkEvent::fromJson(parse(R"({"state":"waiting"})"));
  } catch (const DecodingError& error) {
    EXPECT_STREQ(error.what(), "detail: missing");
  }
}

TEST(LinkEvent, ConnectedMedium) {
  auto connected = [](std::optional<std::string> medium, std::optional<std::string> peer) {
    return LinkEvent{LinkState::connected, "", std::move(peer), std::move(medium), std::nullopt, std::nullopt};
  };
  // The same peer without a medium text gives tcp below, so this shows the text winning over the
  // address.
  EXPECT_EQ(connected("usb2", "10.0.0.2:5599").connectedMedium(), LinkMedium::usb2);
  EXPECT_EQ(connected("usb2", "10.0.0.2:5599").linkMedium(), LinkMedium::usb2);
  EXPECT_EQ(connected(std::nullopt, "192.168.60.1:5599").connectedMedium(), LinkMedium::usb);
  EXPECT_EQ(connected(std::nullopt, "10.0.0.2:5599").connectedMedium(), LinkMedium::tcp);
  EXPECT_EQ(connected(std::nullopt, std::nullopt).connectedMedium(), LinkMedium::usb);
  EXPECT_EQ(connected(std::nullopt, "").connectedMedium(), LinkMedium::usb);
  EXPECT_EQ(connected(std::nullopt, "usb").connectedMedium(), LinkMedium::usb);
  // linkMedium() looks at the text alone and finds nothing for an unknown one. connectedMedium()
  // then goes on to the peer rule, where an absent peer gives usb.
  auto odd = connected("carrier-pigeon", std::nullopt);
  EXPECT_EQ(odd.linkMedium(), std::nullopt);
  EXPECT_EQ(odd.connectedMedium(), LinkMedium::usb);
  LinkEvent waiting{LinkState::waiting, "", std::nullopt, "usb3", std::nullopt, std::nullopt};
  EXPECT_EQ(waiting.connectedMedium(), std::nullopt);
  waiting.state = LinkState::disconnected;
  EXPECT_EQ(waiting.connectedMedium(), std::nullopt);
}

// Both conditions must hold: the client text matches exactly, including case, and the link is
// connected.
TEST(LinkEvent, IsDrive) {
  LinkEvent e{LinkState::connected, "", std::nullopt, std::nullopt, "dezove", std::nullopt};
  EXPECT_TRUE(e.isDrive());
  e.client = "Dezove";
  EXPECT_FALSE(e.isDrive());
  e.client.reset();
  EXPECT_FALSE(e.isDrive());
  LinkEvent w{LinkState::waiting, "", std::nullopt, std::nullopt, "dezove", std::nullopt};
  EXPECT_FALSE(w.isDrive());
}

// The empty texts, the zero and the false flag are required keys and are written even at these
// values; absent optionals are the ones left out.
TEST(EngineEvent, NoneWritesWithoutAbsentKeys) {
  EXPECT_EQ(EngineEvent::none.toJson(),
            parse(R"({"state":"none","detail":"","frac":0.0,"msg":"","loadOnly":false})"));
  EXPECT_EQ(EngineEvent::fromJson(EngineEvent::none.toJson()), EngineEvent::none);
  EXPECT_THROW(EngineEvent::fromJson(parse(R"({"state":"none","detail":"","msg":"","loadOnly":false})")),
               DecodingError);
  EXPECT_THROW(EngineEvent::fromJson(parse(R"({"state":"none","detail":"","frac":0,"msg":"","loadOnly":"no"})")),
               DecodingError);
  // An optional holding an empty text is not equal to an absent one.
  EngineEvent a = EngineEvent::none, b = EngineEvent::none;
  b.accelerator = "";
  EXPECT_NE(a, b);
}

TEST(EngineEvent, AFailuresReasonTravelsWhenThereIsOne) {
  EngineEvent failed = EngineEvent::none;
  failed.state = EngineState::failed;
  failed.reason = "There is no room left on this computer's disk to save the model.";
  EXPECT_EQ(failed.toJson()["reason"], *failed.reason);
  EXPECT_EQ(EngineEvent::fromJson(failed.toJson()), failed);
  failed.reason.reset();
  EXPECT_FALSE(failed.toJson().contains("reason"));
}

TEST(ServerEvent, OptionalTextsStayOut) {
  auto e = ServerEvent::fromJson(parse(R"({"state":"serving","detail":""})"));
  EXPECT_EQ(e.backend, std::nullopt);
  EXPECT_EQ(e.toJson(), parse(R"({"state":"serving","detail":""})"));
  // A capital letter becomes an underscore and its small form.
  EXPECT_EQ(snakeCase("runtimeVersion"), "runtime_version");
}

// Whole-number fields and real-number fields are read by different rules: frames refuses 12.5,
// while fps accepts the JSON integer 20 and yields 20.0.
TEST(StatsEvent, OptionalSpreadsAndIntegerFields) {
  StatsEvent e{3, 20.0, {42, 42, 42}, {1, 2, 3, 4}, 0, 1.0, std::nullopt, std::nullopt};
  Value json = e.toJson();
  EXPECT_FALSE(json.contains("totalMs"));
  EXPECT_FALSE(json.contains("gpuMs"));
  EXPECT_EQ(StatsEvent::fromJson(json), e);
  json["totalMs"] = nullptr;
  EXPECT_EQ(StatsEvent::fromJson(json), e);
  Value fractional = e.toJson();
  fractional["frames"] = 12.5;
  EXPECT_THROW(StatsEvent::fromJson(fractional), DecodingError);
  Value integral = e.toJson();
  integral["fps"] = 20;
  EXPECT_EQ(StatsEvent::fromJson(integral).fps, 20.0);
  Value noSlow = e.toJson();
  noSlow.erase("slow");
  EXPECT_THROW(StatsEvent::fromJson(noSlow), DecodingError);
  Value badStage = e.toJson();
  badStage["stagesMs"].erase("send");
  try {
    // Without FAIL() after the call, a reader that accepted the spoiled value would pass this test
    // unnoticed.
    StatsEvent::fromJson(badStage);
    FAIL();
  } catch (const DecodingError& error) {
    // The path joins the outer and the inner key with a dot, so the message points at the nested
    // value.
    EXPECT_STREQ(error.what(), "stagesMs.send: missing");
  }
  StatsEvent withGpu = e;
  withGpu.gpuMs = StatsEvent::Mean{2};
  EXPECT_NE(withGpu, e);
  StatsEvent bad = e;
  // JSON has no number for infinity, so the error arises on writing, as a JSONWriteError and not
  // as a DecodingError.
  bad.fps = std::numeric_limits<double>::infinity();
  EXPECT_THROW(bad.toJson(), JSONWriteError);
}

TEST(InventoryEvent, StrictReadingAndRoundTrip) {
  InventoryArtifact artifact{std::string(64, 'a'), "aaaaaaaaaaaaaaaa.ort", "/cache/engines/x.ort", 10, "ort",
                             "1.29.0", "cpu", std::nullopt, 12.5, std::nullopt, true};
  InventoryEvent e{std::nullopt, std::nullopt, {{"abcdef0123456789", 5, "/m/abcdef0123456789.onnx", std::nullopt, std::nullopt, std::nullopt}},
                   {artifact}, {5, 10, 100}};
  Value json = e.toJson();
  EXPECT_FALSE(json.contains("loaded"));
  EXPECT_FALSE(json.contains("lastLoaded"));
  EXPECT_FALSE(json["models"][0].contains("name"));
  EXPECT_EQ(InventoryEvent::fromJson(json), e);
  // From here on the base value carries two nulls. It has just been shown to read back as the same
  // event, so the copies below fail because of their own single change.
  json["loaded"] = nullptr;
  json["lastLoaded"] = nullptr;
  EXPECT_EQ(InventoryEvent::fromJson(json), e);

  Value noCurrent = json;
  noCurrent["artifacts"][0].erase("current");
  EXPECT_THROW(InventoryEvent::fromJson(noCurrent), DecodingError);
  // A number is not taken for a flag, not even 1 for true.
  Value numericCurrent = json;
  numericCurrent["artifacts"][0]["current"] = 1;
  EXPECT_THROW(InventoryEvent::fromJson(numericCurrent), DecodingError);
  Value fractionalBytes = json;
  fractionalBytes["artifacts"][0]["bytes"] = 12.5;
  try {
    InventoryEvent::fromJson(fractionalBytes);
    FAIL();
  } catch (const DecodingError& error) {
    // A list element appears in the path by its index from zero, here artifacts[0].
    EXPECT_STREQ(error.what(), "artifacts[0].bytes: expected a whole number within the signed 64-bit range");
  }
  Value huge = json;
  // This is 2^64 - 1, above the largest signed 64-bit value of 2^63 - 1. It has to be refused,
  // since a plain conversion would turn it into -1.
  huge["disk"]["freeBytes"] = 18446744073709551615ull;
  EXPECT_THROW(InventoryEvent::fromJson(huge), DecodingError);

  // Both events hold the same two models in opposite order, and the order counts in the
  // comparison.
  InventoryEvent reordered = e;
  reordered.models.push_back({"b", 1, "/b", std::nullopt, std::nullopt, std::nullopt});
  InventoryEvent swapped = reordered;
  std::swap(swapped.models[0], swapped.models[1]);
  EXPECT_NE(reordered, swapped);

  // Empty lists are written as [] and zero sizes as 0; they are values, not absent keys.
  InventoryEvent empty{std::nullopt, std::nullopt, {}, {}, {0, 0, 7}};
  EXPECT_EQ(empty.toJson(), parse(R"({"models":[],"artifacts":[],"disk":{"modelsBytes":0,"enginesBytes":0,"freeBytes":7}})"));
}

TEST(CatalogEvent, PlaceholderAndNulls) {
  CatalogEvent placeholder{std::nullopt, "", "", std::nullopt, {}};
  EXPECT_EQ(placeholder.toJson(), parse(R"({"url":"","defaultRef":"","models":[]})"));
  // The nulls for sha256, bytes and folder read as absent. The index has no such freedom: leaving
  // it out or giving it as the text "2" throws.
  auto model = CatalogModel::fromJson(parse(
      R"({"name":"n","shortName":"s","ref":"r","buildTime":"b","index":1,"sha256":null,"bytes":null,"folder":null})"));
  EXPECT_EQ(model.sha256, std::nullopt);
  EXPECT_EQ(model.bytes, std::nullopt);
  EXPECT_THROW(CatalogModel::fromJson(parse(R"({"name":"n","shortName":"s","ref":"r","buildTime":"b"})")),
               DecodingError);
  EXPECT_THROW(CatalogModel::fromJson(parse(R"({"name":"n","shortName":"s","ref":"r","buildTime":"b","index":"2"})")),
               DecodingError);
  // The fraction .25 has an exact binary form, so the time can be compared for equality after the
  // round trip.
  CatalogEvent timed{1700000000.25, "u", "d", std::nullopt, {model}};
  EXPECT_EQ(CatalogEvent::fromJson(timed.toJson()), timed);
  CatalogEvent failed = timed;
  failed.error = "offline";
  EXPECT_NE(failed, timed);
}

TEST(DownloadEvent, OptionalKeysAndIntegers) {
  DownloadEvent e{std::string(64, 'f'), std::nullopt, "progress", 0.3333, 333330, 1000000, 12.5, "", std::nullopt,
                  std::nullopt};
  Value json = e.toJson();
  EXPECT_FALSE(json.contains("ref"));
  EXPECT_FALSE(json.contains("source"));
  EXPECT_EQ(DownloadEvent::fromJson(json), e);
  Value nullRef = json;
  nullRef["ref"] = nullptr;
  EXPECT_EQ(DownloadEvent::fromJson(nullRef).ref, std::nullopt);
  // The detail is empty here yet still required, in contrast to ref, which may be missing or null.
  Value noDetail = json;
  noDetail.erase("detail");
  EXPECT_THROW(DownloadEvent::fromJson(noDetail), DecodingError);
  Value fractional = json;
  fractional["bytes"] = 10.5;
  EXPECT_THROW(DownloadEvent::fromJson(fractional), DecodingError);
  EXPECT_EQ(ShutdownRequestEvent{""}.toJson(), parse(R"({"reason":""})"));
}

TEST(BenchmarkEvent, JsonForm) {
  EXPECT_EQ(BenchmarkStats::empty.toJson(), parse(R"({"mean":0.0,"p50":0.0,"p90":0.0,"p99":0.0,"max":0.0})"));
  EXPECT_EQ(BenchmarkStats::fromJson(BenchmarkStats::empty.toJson()), BenchmarkStats::empty);
  BenchmarkEvent running{"running", 1.5, 60, 20, std::nullopt, std::nullopt, ""};
  Value json = running.toJson();
  EXPECT_FALSE(json.contains("frame"));
  EXPECT_FALSE(json.contains("report"));
  EXPECT_EQ(BenchmarkEvent::fromJson(json), running);
  json["frame"] = nullptr;
  EXPECT_EQ(BenchmarkEvent::fromJson(json).frame, std::nullopt);
  // The null frame was read without trouble just before, so this throw comes from the missing
  // detail.
  json.erase("detail");
  EXPECT_THROW(BenchmarkEvent::fromJson(json), DecodingError);

  BenchmarkReport report{"s", "d", 60, 2, {}, {}, {}, {}, "b", 0, 0, {}, "nominal", "fair", false};
  Value r = report.toJson();
  // The integer 60 is accepted for a real-number field, while further down 12.5 is refused for the
  // whole-number frames. The windows key must be present even when its list is empty.
  r["seconds"] = 60;
  EXPECT_EQ(BenchmarkReport::fromJson(r).seconds, 60.0);
  Value noWindows = r;
  noWindows.erase("windows");
  EXPECT_THROW(BenchmarkReport::fromJson(noWindows), DecodingError);
  Value fractional = r;
  fractional["frames"] = 12.5;
  EXPECT_THROW(BenchmarkReport::fromJson(fractional), DecodingError);

  // The check looks for the exact text "running": a capital R, an empty text and the three end
  // states alike count as finished.
  for (const char* state : {"done", "cancelled", "failed", "Running", ""}) {
    EXPECT_TRUE((BenchmarkEvent{state, 0, 0, 0, std::nullopt, std::nullopt, ""}.isFinished())) << state;
  }
  EXPECT_FALSE(running.isFinished());
  BenchmarkEvent other = running;
  other.detail = "window 0 s: nominal";
  EXPECT_NE(other, running);
}

}  // namespace
}  // namespace torvane
