#pragma once
// A small set of device settings for the fake zavod as a program: a hub with two sections and
// pages with a toggle, sliders, a picker, an action, a sub-page, an unavailable row and rows
// changed from their defaults.
#include "fakes/FakeDevice.h"

namespace fakes {

void addSampleSettings(FakeDevice& device);

}  // namespace fakes
