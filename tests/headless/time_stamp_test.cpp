// Time stamps with their UTC offset, in zones east and west of UTC, with half-hour offsets,
// daylight saving time and an instant before 1970. The zones are POSIX TZ rules, so no zone
// database is needed.
#include "time_stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

struct StampCase {
    const char* name;
    const char* tz;
    long long unix_ms;
    const char* rfc3339;
};

class TimeStamps : public ::testing::TestWithParam<StampCase> {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved = tz;
        setenv("TZ", GetParam().tz, 1);
        tzset();
    }
    void TearDown() override {
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved;
};

TEST_P(TimeStamps, CarryTheOffsetOfTheLocalZone) {
    const std::chrono::system_clock::time_point when{std::chrono::milliseconds(GetParam().unix_ms)};
    const std::string expected = GetParam().rfc3339;
    EXPECT_EQ(time_stamp_rfc3339(when), expected);
    EXPECT_EQ(time_stamp_local(when), expected.substr(0, 23)) << "the same without the offset";
}

constexpr long long kWinter = 1797408902123;  // 2026-12-16T08:15:02.123Z
constexpr long long kSummer = 1782900000005;  // 2026-07-01T10:00:00.005Z
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

INSTANTIATE_TEST_SUITE_P(
    Zones, TimeStamps,
    ::testing::Values(
        StampCase{"Utc", "UTC0", kWinter, "2026-12-16T08:15:02.123+00:00"},
        StampCase{"CentralEuropeWinter", kCentralEurope, kWinter, "2026-12-16T09:15:02.123+01:00"},
        StampCase{"CentralEuropeSummer", kCentralEurope, kSummer, "2026-07-01T12:00:00.005+02:00"},
        StampCase{"HalfHourEast", "IST-5:30", kWinter, "2026-12-16T13:45:02.123+05:30"},
        StampCase{"HalfHourWest", "NST3:30", kWinter, "2026-12-16T04:45:02.123-03:30"},
        StampCase{"WestAcrossMidnight", "HST10", kWinter, "2026-12-15T22:15:02.123-10:00"},
        StampCase{"BeforeNineteenSeventy", "UTC0", -1, "1969-12-31T23:59:59.999+00:00"}),
    [](const ::testing::TestParamInfo<StampCase>& p) { return std::string(p.param.name); });

}  // namespace
