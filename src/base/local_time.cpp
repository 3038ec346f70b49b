#include "base/local_time.h"

#include <time.h>

#include "base/verify.h"

namespace zarvel {
namespace {

// `value` (not negative) in at least `width` digits, zeros in front.
char* PutDigits(char* out, long long value, int width) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int pad = count; pad < width; ++pad) *out++ = '0';
    while (count > 0) *out++ = digits[--count];
    return out;
}

// A moment cut down to the millisecond, and its local calendar time.
struct LocalMoment {
    std::chrono::sys_time<std::chrono::milliseconds> inMilliseconds;
    long long millisecond = 0;  // of its second, 0 to 999
    struct tm local {};
};

LocalMoment LocalMomentOf(std::chrono::system_clock::time_point when) {
    LocalMoment moment;
    moment.inMilliseconds = std::chrono::floor<std::chrono::milliseconds>(when);
    const auto inSeconds = std::chrono::floor<std::chrono::seconds>(moment.inMilliseconds);
    moment.millisecond = (moment.inMilliseconds - inSeconds).count();
    const time_t wholeSeconds = static_cast<time_t>(inSeconds.time_since_epoch().count());
    // Every time a system_clock can hold lies within the years time_t covers.
    const struct tm* converted = ::localtime_r(&wholeSeconds, &moment.local);
    VERIFY(converted != nullptr);
    return moment;
}

}  // namespace

void AppendLocalTime(std::string& out, std::chrono::system_clock::time_point when) {
    const LocalMoment moment = LocalMomentOf(when);
    const struct tm& local = moment.local;

    // An offset with seconds, as some zones had before 1900, loses them:
    // ISO 8601 has only hours and minutes.
    const long offsetMinutes = (local.tm_gmtoff < 0 ? -local.tm_gmtoff : local.tm_gmtoff) / 60;

    char text[40];
    char* end = PutDigits(text, local.tm_year + 1900LL, 4);
    *end++ = '-';
    end = PutDigits(end, local.tm_mon + 1, 2);
    *end++ = '-';
    end = PutDigits(end, local.tm_mday, 2);
    *end++ = 'T';
    end = PutDigits(end, local.tm_hour, 2);
    *end++ = ':';
    end = PutDigits(end, local.tm_min, 2);
    *end++ = ':';
    end = PutDigits(end, local.tm_sec, 2);
    *end++ = '.';
    end = PutDigits(end, moment.millisecond, 3);
    *end++ = local.tm_gmtoff < 0 ? '-' : '+';
    end = PutDigits(end, offsetMinutes / 60, 2);
    *end++ = ':';
    end = PutDigits(end, offsetMinutes % 60, 2);
    out.append(text, end);
}

std::string LocalTimeText(std::chrono::system_clock::time_point when) {
    std::string text;
    AppendLocalTime(text, when);
    return text;
}

std::string LocalDateTimeText(std::chrono::system_clock::time_point when) {
    std::string text = LocalTimeText(when);
    text[10] = ' ';
    text.resize(23);
    return text;
}

double LocalSerialDays(std::chrono::system_clock::time_point when) {
    // The zone's offset at that moment, so that the number reads as the
    // local time the texts show.
    const LocalMoment moment = LocalMomentOf(when);
    const auto localMilliseconds =
        moment.inMilliseconds.time_since_epoch().count() + moment.local.tm_gmtoff * 1000LL;
    // 1970-01-01 is day 25569 of the spreadsheet's count.
    constexpr double kEpochDay = 25569.0;
    constexpr double kMillisecondsADay = 86'400'000.0;
    return kEpochDay + static_cast<double>(localMilliseconds) / kMillisecondsADay;
}

std::string TimeOfDayText(std::chrono::system_clock::time_point when) {
    return LocalTimeText(when).substr(11, 12);
}

std::pair<std::string, std::string> SpanEndsText(std::chrono::system_clock::time_point from,
                                                 std::chrono::system_clock::time_point to) {
    const std::string first = TimeOfDayText(from);
    const std::string last = TimeOfDayText(to);
    // "hh:mm:ss." and one decimal, then a decimal more while the ends read the same.
    std::size_t length = 10;
    while (length < first.size() && first.compare(0, length, last, 0, length) == 0) ++length;
    return {first.substr(0, length), last.substr(0, length)};
}

}  // namespace zarvel
