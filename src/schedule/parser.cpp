// The schedule parser: fills the context's process tables for one process
// (process keys, and per station its station, terminal and clock definitions,
// raw file name and bit shuffle; then the streams).
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/util.h"
#include "schedule/schedule.h"

namespace {

// Given a value's text; returns its leading real number, 0 when none.
double real_value(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Given the stations text and the keys to remove; deletes, for each key in
// order, its first occurrence.
std::string remove_station_keys(std::string stations, const std::string& remove) {
    for (char c : remove) {
        size_t at = stations.find(c);
        if (at != std::string::npos) stations.erase(at, 1);
    }
    return stations;
}

// Reads the four keys of process n into `process` and the scheduled epoch.
// Returns 0 or -1 after its error line.
int parse_process_keys(xmlXPathContextPtr xpath, int n, Process& process) {
    std::string epoch, length, object, stations;
    if (xpath_value(xpath, strprintf("/schedule/process[%d]/epoch", n), &epoch) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] process[%04d]/epoch    -> not assigned  <%s:%d>\n", n, "schedule", __LINE__));
    if (xpath_value(xpath, strprintf("/schedule/process[%d]/length", n), &length) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] process[%04d]/length   -> not assigned  <%s:%d>\n", n, "schedule", __LINE__));
    int64_t t = 0;
    if (!parse_time_text(epoch, &t))
        return schedule_error(strprintf(
            "ZEMO3 : process[%04d]/epoch    -> illigal format<%s:%d>\n", n, "schedule", __LINE__));
    // A length that 32 unsigned bits cannot hold (a negative value would
    // read as some 136 years) is refused, not cut.  A length of 0 is a
    // process without seconds, which the loop skips.
    int64_t seconds = 0;
    if (!integer_in_range(length, 0, UINT32_MAX, &seconds))
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] process[%04d]/length   -> not between 0 and %u  <%s:%d>\n", n, UINT32_MAX,
            "schedule", __LINE__));
    process.epoch = t;
    process.length = static_cast<uint32_t>(seconds);
    ctx.scheduled_epoch = t;

    if (xpath_value(xpath, strprintf("/schedule/process[%d]/object", n), &object) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] process[%04d]/object   -> not assigned  <%s:%d>\n", n, "schedule", __LINE__));
    if (!copy_text(process.object, sizeof process.object, object))
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] process[%04d]/object   -> too long  <%s:%d>\n", n, "schedule", __LINE__));
    if (xpath_value(xpath, strprintf("/schedule/process[%d]/stations", n), &stations) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] process[%04d]/stations -> not assigned  <%s:%d>\n", n, "schedule", __LINE__));
    if (!copy_text(process.stations, sizeof process.stations, stations))
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] process[%04d]/stations -> too long  <%s:%d>\n", n, "schedule", __LINE__));
    return 0;
}

// Given station i's name N, key c, unit U, terminal name T and the stamp of
// the process; returns the default raw file name (no directory).
std::string default_raw_name(const std::string& name, char c, const std::string& unit,
                             const std::string& terminal, const std::string& stamp) {
    if (terminal.find("DOLK") != std::string::npos)
        return strprintf("%c%s%s.dat", c, stamp.c_str() + 4, unit.c_str());
    if (unit.empty()) return strprintf("%s_%s.raw", name.c_str(), stamp.c_str());
    return strprintf("%s_%s_%s.raw", name.c_str(), stamp.c_str(), unit.c_str());
}

// Reads terminal T of station i: speed, channel, bit and the levels its bit
// count needs.  Returns 0 or -1 after its error line.
int parse_terminal(xmlXPathContextPtr xpath, int n, int i, const std::string& terminal) {
    const char* t = terminal.c_str();
    std::string speed, channel, bit, level;
    if (process_value(xpath, name_path("terminal[@name='%s']", terminal), n, nullptr) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] terminal[%s]         -> not assigned <%s:%d>\n", t, "schedule", __LINE__));
    if (process_value(xpath, name_path("terminal[@name='%s']/speed", terminal), n, &speed) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] terminal[%s]/speed   -> not assigned <%s:%d>\n", t, "schedule", __LINE__));
    if (process_value(xpath, name_path("terminal[@name='%s']/channel", terminal), n, &channel) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] terminal[%s]/channel -> not assigned <%s:%d>\n", t, "schedule", __LINE__));
    if (process_value(xpath, name_path("terminal[@name='%s']/bit", terminal), n, &bit) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] terminal[%s]/bit     -> not assigned <%s:%d>\n", t, "schedule", __LINE__));
    if (process_value(xpath, name_path("terminal[@name='%s']/level", terminal), n, &level) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] terminal[%s]/level   -> not assigned <%s:%d>\n", t, "schedule", __LINE__));

    // Speed is an unsigned 32-bit count of samples per second, channel and
    // bit signed 32-bit counts; a number beyond its field refuses the process.
    int64_t v_speed = 0, v_channel = 0, v_bit = 0;
    if (!integer_in_range(speed, 0, UINT32_MAX, &v_speed))
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] terminal[%s]/speed   -> out of range <%s:%d>\n", t, "schedule", __LINE__));
    if (!integer_in_range(channel, INT32_MIN, INT32_MAX, &v_channel))
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] terminal[%s]/channel -> out of range <%s:%d>\n", t, "schedule", __LINE__));
    if (!integer_in_range(bit, INT32_MIN, INT32_MAX, &v_bit))
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] terminal[%s]/bit     -> out of range <%s:%d>\n", t, "schedule", __LINE__));

    Terminal& term = ctx.terminal_table[i];
    copy_text(term.name, sizeof term.name, terminal);  // fits: tested by the caller
    term.speed = static_cast<uint32_t>(v_speed);
    term.channel = static_cast<int32_t>(v_channel);
    term.bit = static_cast<int32_t>(v_bit);
    float* l = term.level;
    if (term.bit == 1) {
        if (std::sscanf(level.c_str(), "      %f , %f     ", &l[0], &l[1]) < 2)
            return schedule_error(strprintf(
                "ZEMO3 : [ERROR] terminal[%s]/bit  -> not assigned <%s:%d>\n", t, "schedule", __LINE__));
    } else if (term.bit == 2) {
        if (std::sscanf(level.c_str(), " %f , %f , %f , %f", &l[0], &l[1], &l[2], &l[3]) < 4)
            return schedule_error(strprintf(
                "ZEMO3 : [ERROR] terminal[%s]/bit  -> not assigned <%s:%d>\n", t, "schedule", __LINE__));
    }
    return 0;
}

// Reads the clock of station i (key c); keys it lacks stay 0, its epoch
// defaults to the low 32 bits of the process epoch.  Returns 0 or -1.
int parse_clock(xmlXPathContextPtr xpath, int n, int i, const std::string& key, int64_t epoch) {
    Clock& clock = ctx.clock_table[i];
    std::string value;
    int64_t t = epoch;
    const bool given = process_value(xpath, name_path("clock[@key='%s']/epoch", key), n, &value) == 1;
    if (given && !parse_time_text(value, &t))
        return schedule_error(strprintf("ZEMO3 : clock[@key='%c']/epoch  -> illigal format<%s:%d>\n", key[0],
                                        "schedule", __LINE__));
    // epoch_sec holds Unix seconds 0 .. 2^32 - 1 (1970 to 2106); an epoch
    // outside them, given or taken from the process, would be wrapped onto
    // another time.  The line names the key that the schedule holds.
    if (t < 0 || t > static_cast<int64_t>(UINT32_MAX)) {
        if (!given)
            return schedule_error(strprintf("ZEMO3 : [ERROR] process[%04d]/epoch    -> out of range  <%s:%d>\n", n,
                                            "schedule", __LINE__));
        return schedule_error(strprintf("ZEMO3 : [ERROR] clock[@key='%c']/epoch  -> out of range <%s:%d>\n",
                                        key[0], "schedule", __LINE__));
    }
    clock.epoch_sec = static_cast<uint32_t>(t);
    clock.epoch_nsec = 0;
    struct Field { const char* format; double* target; };
    const Field fields[] = {{"clock[@key='%s']/delay", &clock.delay},
                            {"clock[@key='%s']/rate", &clock.rate},
                            {"clock[@key='%s']/acel", &clock.acel},
                            {"clock[@key='%s']/jerk", &clock.jerk},
                            {"clock[@key='%s']/snap", &clock.snap}};
    for (const Field& f : fields)
        if (process_value(xpath, name_path(f.format, key), n, &value) == 1) *f.target = real_value(value);
    return 0;
}

// Reads station i (key c) of process n, given the process epoch and its
// stamp: the station definition, raw file name and test, terminal, clock and
// shuffle.  Returns 0 or -1 after its error line.
int parse_station(xmlXPathContextPtr xpath, int n, int i, char c, int64_t epoch, const std::string& stamp) {
    const std::string key(1, c);
    std::string name, terminal, unit, value;
    if (process_value(xpath, name_path("station[@key='%s']", key), n, nullptr) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] station[@key='%c']           -> not assigned <%s:%d>\n", c, "schedule", __LINE__));
    if (process_value(xpath, name_path("station[@key='%s']/name", key), n, &name) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] station[@key='%c']/name      -> not assigned <%s:%d>\n", c, "schedule", __LINE__));
    if (name.size() > 15)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] station[@key='%c']/name      -> too long <%s:%d>\n", c, "schedule", __LINE__));
    if (process_value(xpath, name_path("station[@key='%s']/terminal", key), n, &terminal) != 1)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] station[@key='%c']/terminal  -> not assigned <%s:%d>\n", c, "schedule", __LINE__));
    if (terminal.size() > 15)
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] station[@key='%c']/terminal  -> too long <%s:%d>\n", c, "schedule", __LINE__));
    if (process_value(xpath, name_path("station[@key='%s']/unit", key), n, &unit) != 1) unit.clear();
    if (!copy_text(ctx.unit_table[i], sizeof ctx.unit_table[i], unit))
        return schedule_error(strprintf(
            "ZEMO3 : [ERROR] station[@key='%c']/unit      -> too long <%s:%d>\n", c, "schedule", __LINE__));

    Station& station = ctx.station_table[i];
    const char* axes[3] = {"station[@key='%s']/pos-x", "station[@key='%s']/pos-y", "station[@key='%s']/pos-z"};
    for (int a = 0; a < 3; a++)
        if (process_value(xpath, name_path(axes[a], key), n, &value) == 1) station.position[a] = real_value(value);

    // A file key reached more than once counts as absent, like any optional key.
    if (process_value(xpath, name_path("station[@key='%s']/file", key), n, &value) == 1)
        ctx.raw_file_names[i] = value;
    else
        ctx.raw_file_names[i] = default_raw_name(name, c, unit, terminal, stamp);

    std::string path = ctx.raw_dir + "/" + ctx.raw_file_names[i];
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return schedule_error(
            strprintf("File : stat('%s') -> %s <%s:%d>\n", path.c_str(), strerror(errno), "schedule", __LINE__));

    copy_text(station.name, sizeof station.name, name);  // fits: tested above
    station.key = c;
    if (parse_terminal(xpath, n, i, terminal) != 0) return -1;
    if (parse_clock(xpath, n, i, key, epoch) != 0) return -1;
    return parse_shuffle(xpath, n, i, c);
}

}  // namespace

// Given the XPath context, the process number n (from 1) and the keys to
// remove; fills `process` and the context's process tables from process n.
// Returns 0 with the station and stream counts stored, or -1 after one error
// line on standard error (the counts then keep their earlier values).
int parse_process(xmlXPathContextPtr xpath, int n, Process& process, int32_t& station_count,
                  int32_t& stream_count, const std::string& remove) {
    std::memset(&process, 0, sizeof process);
    std::memset(ctx.station_table, 0, sizeof ctx.station_table);
    std::memset(ctx.clock_table, 0, sizeof ctx.clock_table);
    std::memset(ctx.terminal_table, 0, sizeof ctx.terminal_table);
    std::memset(ctx.source_table, 0, sizeof ctx.source_table);
    std::memset(ctx.stream_table, 0, sizeof ctx.stream_table);
    std::memset(ctx.unit_table, 0, sizeof ctx.unit_table);

    if (parse_process_keys(xpath, n, process) != 0) return -1;
    const std::string stamp = stamp_text(process.epoch);
    copy_text(process.stations, sizeof process.stations, remove_station_keys(process.stations, remove));

    int i = 0;
    for (; i < kMaxStations && process.stations[i] != '\0'; i++)
        if (parse_station(xpath, n, i, process.stations[i], process.epoch, stamp) != 0) return -1;

    int streams = parse_streams(xpath, n, process, i);
    if (streams < 0) return -1;
    station_count = i;
    stream_count = streams;
    return 0;
}
