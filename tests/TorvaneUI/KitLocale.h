#pragma once
// Pins a locale (English, United States unless given) for the duration of a test.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>

namespace torvane::ui {

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name = "en_US") : saved_(icu::Locale::getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
  }
  ~ScopedLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, status);
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  icu::Locale saved_;
};

class KitTest : public ::testing::Test {
 private:
  ScopedLocale locale_;
};

}  // namespace torvane::ui
