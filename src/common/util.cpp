// The fatal-error path and UTC time texts.
#include "common/util.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>

namespace {

std::recursive_mutex& file_write_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

bool cpu_has_avx2() {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

bool cpu_has_avx512f() {
#if defined(__x86_64__)
    static const bool avx512f = __builtin_cpu_supports("avx512f");
    return avx512f;
#else
    return false;
#endif
}

FileWriteGuard::FileWriteGuard() { file_write_mutex().lock(); }
FileWriteGuard::~FileWriteGuard() { file_write_mutex().unlock(); }

void fatal(FILE* stream, const char* format, ...) {
    // Never released: the program ends below.  A second fatal error on
    // another thread waits here, so only the first one's line is printed.
    file_write_mutex().lock();
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
    fflush(stdout);
    fflush(stderr);
    // _exit, not exit: other threads may still be running and must not see
    // static objects destroyed under them.
    _exit(1);
}

std::string strprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

std::string utc_text(int64_t t, const char* format) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (gmtime_r(&tt, &tm) == nullptr) return std::string();
    char buffer[64];
    size_t n = strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

bool parse_time_text(const std::string& text, int64_t* t) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    if (strptime(text.c_str(), "%Y/%j %H:%M:%S", &tm) == nullptr) return false;
    // strptime takes day 366 of any year and seconds up to 61, and timegm
    // would roll them into the next year or minute: a text that names no
    // real UTC time would be read as another time.  Leap seconds do not
    // exist in Unix time, so 60 and 61 are refused as well.
    const int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (tm.tm_yday >= (leap ? 366 : 365) || tm.tm_sec > 59) return false;
    // glibc fills month and day from the day of the year once the year is
    // known; timegm reads them as UTC whatever TZ holds.
    tm.tm_isdst = 0;
    *t = static_cast<int64_t>(timegm(&tm));
    return true;
}
