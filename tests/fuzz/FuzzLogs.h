#pragma once
// The code under test logs what it refuses; a fuzzer's output keeps only the fuzzer's own.
#include "platform/Logger.h"

// libFuzzer calls it once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Logger::setSink([](const platform::Logger::Entry&) {});
  return 0;
}
