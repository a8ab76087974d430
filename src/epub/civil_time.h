// The calendar date and time of a count of seconds since 1970-01-01 00:00
// UTC (proleptic Gregorian), for the package's dates and the zip's times.
#pragma once

#include <cstdint>

namespace ebook::epub {

struct CivilTime {
  int64_t year, month, day, hour, minute, second;
};

inline CivilTime CivilTimeOf(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  days += 719468;  // from 0000-03-01, so that a leap day ends each year
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  return {year, month, day, rest / 3600, rest / 60 % 60, rest % 60};
}

}  // namespace ebook::epub
