#pragma once
// The fakes' tests and users name the temporary folder from here.
#include "support/TempFolder.h"

namespace fakes {
using testing_support::TempFolder;
}  // namespace fakes
