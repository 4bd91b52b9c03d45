// Streams of a process, the source of each stream with its coordinates, and
// the special settings of every station for every stream.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/util.h"
#include "schedule/schedule.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Given a stream's position p, the station index i with key c and the
// stream's channel and signed frequency (Hz); sets special_table[i][p - 1]
// to its defaults and replaces each special key matched exactly once.
// Returns 0, or -1 after its error line when an offset or channel does not
// fit its signed 32-bit field.
int parse_special(xmlXPathContextPtr xpath, int n, int p, int i, char c, int32_t channel, double frequency) {
    Special& special = ctx.special_table[i][p - 1];
    special.offset = 0;
    special.channel = channel;
    special.sideband = frequency < 0.0 ? 1 : 0;
    special.rotation = 0.0;

    const std::string base = name_path(strprintf("stream[%d]/special[@key='%%s']", p).c_str(), std::string(1, c));
    std::string value;
    int64_t v = 0;
    if (base.empty()) return 0;  // a quote as station key matches no special
    if (process_value(xpath, base + "/offset", n, &value) == 1) {
        if (!integer_in_range(value, INT32_MIN, INT32_MAX, &v))
            return schedule_error(strprintf("ZEMO3 : [ERROR] stream[%02d]/special[@key='%c']/offset  -> out of range <%s:%d>\n",
                                            p, c, "schedule", __LINE__));
        special.offset = static_cast<int32_t>(v);
    }
    if (process_value(xpath, base + "/channel", n, &value) == 1) {
        if (!integer_in_range(value, INT32_MIN, INT32_MAX, &v))
            return schedule_error(strprintf("ZEMO3 : [ERROR] stream[%02d]/special[@key='%c']/channel -> out of range <%s:%d>\n",
                                            p, c, "schedule", __LINE__));
        special.channel = static_cast<int32_t>(v);
    }
    if (process_value(xpath, base + "/sideband", n, &value) == 1 && value == "LSB") special.sideband = 1;
    if (process_value(xpath, base + "/rotation", n, &value) == 1)
        special.rotation = std::strtod(value.c_str(), nullptr);
    return 0;
}

// Reads stream s (position p = s + 1) of process n with its source and the
// specials of the first `nstations` stations.  Returns 0 or -1 after its
// error line.
int parse_stream(xmlXPathContextPtr xpath, int n, int s, const Process& process, int nstations) {
    const int p = s + 1;
    std::string label, source, frequency, channel, fft, output;
    if (process_value(xpath, strprintf("stream[%d]/label", p), n, &label) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] stream[%02d]/label     -> not assigned <%s:%d>\n", p, "schedule", __LINE__));
    if (label.size() > 15)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] stream[%02d]/label     -> too long <%s:%d>\n", p, "schedule", __LINE__));
    // The label names the stream's correlation and delay files, and the
    // summary lists streams up to the first empty label: an empty one would
    // hide this stream and every later one while they are correlated.
    if (label.empty())
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] stream[%02d]/label     -> empty <%s:%d>\n", p, "schedule", __LINE__));
    if (process_value(xpath, strprintf("stream[%d]/source", p), n, &source) != 1) source = "None";
    if (process_value(xpath, strprintf("stream[%d]/frequency", p), n, &frequency) != 1) frequency = "0.0";
    if (process_value(xpath, strprintf("stream[%d]/channel", p), n, &channel) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] stream[%02d]/channel   -> not assigned <%s:%d>\n", p, "schedule", __LINE__));
    if (process_value(xpath, strprintf("stream[%d]/fft", p), n, &fft) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] stream[%02d]/fft       -> not assigned <%s:%d>\n", p, "schedule", __LINE__));
    if (process_value(xpath, strprintf("stream[%d]/output", p), n, &output) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] stream[%02d]/output    -> not assigned <%s:%d>\n", p, "schedule", __LINE__));

    Stream& stream = ctx.stream_table[s];
    Source& src = ctx.source_table[s];
    const std::string name = std::strcmp(process.object, "Multi") == 0 ? source : std::string(process.object);
    const char* S = name.c_str();
    copy_text(stream.label, sizeof stream.label, label);  // fits: tested above
    if (!copy_text(src.name, sizeof src.name, name))
        return schedule_error(
            strprintf("ZEMO3 : [ERROR] source[%8s]     -> too long <%s:%d>\n", S, "schedule", __LINE__));
    // Channel, fft and output are signed 32-bit fields.
    int64_t v_channel = 0, v_fft = 0, v_output = 0;
    if (!integer_in_range(channel, INT32_MIN, INT32_MAX, &v_channel))
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] stream[%02d]/channel   -> out of range <%s:%d>\n", p, "schedule", __LINE__));
    if (!integer_in_range(fft, INT32_MIN, INT32_MAX, &v_fft))
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] stream[%02d]/fft       -> out of range <%s:%d>\n", p, "schedule", __LINE__));
    if (!integer_in_range(output, INT32_MIN, INT32_MAX, &v_output))
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] stream[%02d]/output    -> out of range <%s:%d>\n", p, "schedule", __LINE__));
    stream.frequency = std::strtod(frequency.c_str(), nullptr);
    stream.channel = static_cast<int32_t>(v_channel);
    stream.fft = static_cast<int32_t>(v_fft);
    stream.output = static_cast<int32_t>(v_output);

    std::string ra, dec;
    if (process_value(xpath, name_path("source[@name='%s']", name), n, nullptr) != 1)
        return schedule_error(
            strprintf("ZEMO3 : [ERROR] source[%8s]     -> not assigned <%s:%d>\n", S, "schedule", __LINE__));
    if (process_value(xpath, name_path("source[@name='%s']/ra", name), n, &ra) != 1 || !parse_ra(ra, &src.ra))
        return schedule_error(
            strprintf("ZEMO3 : [ERROR] source[%8s]/ra  -> not assigned <%s:%d>\n", S, "schedule", __LINE__));
    if (process_value(xpath, name_path("source[@name='%s']/dec", name), n, &dec) != 1 || !parse_dec(dec, &src.dec))
        return schedule_error(
            strprintf("ZEMO3 : [ERROR] source[%8s]/dec -> not assigned <%s:%d>\n", S, "schedule", __LINE__));

    for (int i = 0; i < nstations; i++)
        if (parse_special(xpath, n, p, i, process.stations[i], stream.channel, stream.frequency) != 0) return -1;
    stream.frequency = std::fabs(stream.frequency);
    return 0;
}

}  // namespace

// Given a right ascension text "HHhMMmSS.s"; stores it in radians.  False
// when the text does not hold hours, minutes and seconds in that form.
bool parse_ra(const std::string& text, double* ra) {
    int h = 0, m = 0;
    double x = 0.0;
    if (std::sscanf(text.c_str(), "%02dh%02dm%lf", &h, &m, &x) != 3) return false;
    *ra = ((h + m / 60.0) + x / 3600.0) / 12.0 * kPi;
    return true;
}

// Given a declination text "sDDdMM'SS.s" whose first character is the sign
// (only '+' is positive); stores it in radians.  False when the text does
// not match that form.
bool parse_dec(const std::string& text, double* dec) {
    char sign = 0;
    int d = 0, m = 0;
    double x = 0.0;
    if (std::sscanf(text.c_str(), "%c%02dd%02d'%lf", &sign, &d, &m, &x) != 4) return false;
    *dec = ((d + m / 60.0) + x / 3600.0) / (sign == '+' ? 180.0 : -180.0) * kPi;
    return true;
}

// Given process n, its filled record and the number of stations read;
// reads its streams (at most 64; the count of "stream" is taken anew before
// each).  Returns the number of streams, or -1 after one error line.
int parse_streams(xmlXPathContextPtr xpath, int n, const Process& process, int nstations) {
    int s = 0;
    while (s < kMaxStreams && s < process_value(xpath, "stream", n, nullptr)) {
        if (parse_stream(xpath, n, s, process, nstations) != 0) return -1;
        s++;
    }
    return s;
}
