/*
 * Gives a FakeDevice four linked settings pages, each a JSON literal stored under its own name.
 * The hub's sections point to "lane" and "power" by id, and a row of "lane" points to
 * "lane/advanced" through its "page" member. Renaming a page therefore means changing its key, its
 * own "page" member and the link to it together.
 */
#include "fakes/FakeDeviceSettings.h"

namespace fakes {

void addSampleSettings(FakeDevice& device) {
  device.setPage("hub", R"({"page":"hub","title":"Settings","view":"hub","rows":[],"sections":[
    {"id":"lateral","title":"Steering","pages":[{"id":"lane","title":"Lane Centering"}]},
    {"id":"device","title":"Device & System","pages":[{"id":"power","title":"Power"}]}]})");
  // Numeric rows hold "value" as a number but "defaultValue" as text, here 50 and "50", so code
  // that compares the two has to convert one. Path Offset has neither choices nor a range.
  device.setPage("lane", R"({"page":"lane","title":"Lane Centering","subtitle":"How the car keeps to its lane.",
    "view":"lane","parked":true,"rows":[
    {"label":"Centering","heading":true},
    {"label":"Lane Centering","value":"On","choices":["On","Off"],"defaultValue":"On","resetAvailable":true},
    {"label":"Centering Strength","value":50,"minimum":0,"maximum":100,"step":5,"unit":"%","defaultValue":"50",
     "resetAvailable":true,"reason":"How firmly the wheel holds the middle of the lane."},
    {"label":"Lane Change Mode","value":"Nudge","choices":["Off","Nudge","Auto"],"defaultValue":"Nudge","resetAvailable":true},
    {"label":"Advanced","value":"3 settings","page":"lane/advanced"},
    {"label":"Learning","heading":true},
    {"label":"Path Offset","value":"0.12 m","learnedValue":"0.10 m"},
    {"label":"Auto Lane Change","value":"Off","choices":["On","Off"],"available":false,
     "reason":"Needs a car with blind-spot monitoring."},
    {"label":"Recalibrate Lane Camera","confirm":true,"repairValue":"done",
     "question":"Recalibrate the lane camera? It takes effect on the next drive."}]})");
  device.setPage("lane/advanced", R"({"page":"lane/advanced","title":"Advanced Centering","view":"lane-advanced","rows":[
    {"label":"Wheel Torque Limit","value":1.5,"minimum":0.5,"maximum":3,"step":0.25,"unit":"Nm","defaultValue":"1.5",
     "resetAvailable":true},
    {"label":"Lane Width Hint","value":"3.6","defaultValue":"3.6"},
    {"label":"Hug Lane Edge","value":"Off","choices":["On","Off"],"defaultValue":"Off","resetAvailable":true,
     "refusal":"Hug Lane Edge can only change while parked."}]})");
  // Shutdown Timer stands at 10 against a default of 30, which makes it the row that differs from
  // its default on these pages.
  device.setPage("power", R"({"page":"power","title":"Power","view":"power","rows":[
    {"label":"Shutdown Timer","value":10,"minimum":0,"maximum":30,"step":1,"unit":"h","defaultValue":"30","resetAvailable":true},
    {"label":"Sleep When Parked","value":"On","choices":["On","Off"],"defaultValue":"On","resetAvailable":true,
     "question":"Turn sleep off? The zavod restarts to apply it."}]})");
}

}  // namespace fakes
