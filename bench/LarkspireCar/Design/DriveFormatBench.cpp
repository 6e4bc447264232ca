// What a drive list pays for each row's date: DriveFormat::when, which keeps its ICU formatters
// for the locale and time zone, against making the formatters (a time format, a calendar, a
// pattern generator and a date format) for every date, as a row's date once did. The dates are
// spread over a month, so "Today", "Yesterday" and the weekday form all come up; both columns
// run in one process, interleaved by Google Benchmark's repetitions.
//
//   drive_format_bench [--benchmark_repetitions=N ...]
#include "BenchmarkMain.h"
#include "LarkspireCar/Design/DriveFormat.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <memory>
#include <string>

namespace {

using larkspire::car::DriveFormat;

double dateOf(int i) { return platform::Date::now().since1970() - (i % 720) * 3600.0; }

void BM_WhenKeptFormatters(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(DriveFormat::when(platform::Date::fromSince1970(dateOf(i++))));
}
BENCHMARK(BM_WhenKeptFormatters);

// The formatters made for each date (the weekday form; the cost is in the making).
void BM_WhenFormattersMadePerDate(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    const icu::Locale& locale = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> time(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
    calendar->setTime(dateOf(i++) * 1000.0, status);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::SimpleDateFormat format(generator->getBestPattern(icu::UnicodeString(u"EEEMMMdjmm"), status), locale, status);
    icu::UnicodeString text;
    format.format(calendar->getTime(status), text);
    std::string out;
    benchmark::DoNotOptimize(text.toUTF8String(out));
  }
}
BENCHMARK(BM_WhenFormattersMadePerDate);

}  // namespace

LARKSPIRE_BENCHMARK_MAIN(
    "Usage: drive_format_bench [--benchmark_...]\n"
    "The cost of a drive row's date: DriveFormat::when with its kept formatters, against making\n"
    "ICU's formatters for every date.\n");
