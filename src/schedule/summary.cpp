// The process summary: the block of lines that shows the operator the
// configuration of the process about to be correlated.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/context.h"
#include "common/util.h"
#include "schedule/schedule.h"

namespace {

// Number of stations of the process: its keys, at most 64.
int summary_station_count(const Process& process) {
    size_t n = strnlen(process.stations, sizeof process.stations);
    return n < static_cast<size_t>(kMaxStations) ? static_cast<int>(n) : kMaxStations;
}

// Number of streams of the process: those before the first empty label.
int summary_stream_count() {
    int s = 0;
    while (s < kMaxStreams && ctx.stream_table[s].label[0] != '\0') s++;
    return s;
}

// Terminal line of station i (key c); nothing for a bit count other than
// 1 or 2.  The speed is shown in whole Msps, the remainder dropped.
void print_terminal_line(int i, char c) {
    const Terminal& t = ctx.terminal_table[i];
    std::string name = field_text(t.name, sizeof t.name);
    unsigned msps = t.speed / 1000000U;
    if (t.bit == 1) {
        printf("  Terminal[%c]  :  name=%-8s speed=%04u[Msps] bit=%02d channel=%02d "
               "level=<%+4.1lf,%+4.1lf>                \n",
               c, name.c_str(), msps, t.bit, t.channel, double(t.level[0]), double(t.level[1]));
    } else if (t.bit == 2) {
        printf("  Terminal[%c]  :  name=%-8s speed=%04u[Msps] bit=%02d channel=%02d "
               "level=<%+4.1lf,%+4.1lf,%+4.1lf,%+4.1lf>\n",
               c, name.c_str(), msps, t.bit, t.channel, double(t.level[0]), double(t.level[1]),
               double(t.level[2]), double(t.level[3]));
    }
}

// Shuffle line of station i (key c): the permutation from bit 31 down to 0,
// the order in which the schedule lists it.
void print_shuffle_line(int i, char c) {
    const int32_t* p = ctx.shuffle_perms[i];
    printf("  Shuffle[%c]   :  %02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,"
           "%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,"
           "%02d,%02d\n",
           c, p[31], p[30], p[29], p[28], p[27], p[26], p[25], p[24], p[23], p[22], p[21], p[20],
           p[19], p[18], p[17], p[16], p[15], p[14], p[13], p[12], p[11], p[10], p[9], p[8], p[7],
           p[6], p[5], p[4], p[3], p[2], p[1], p[0]);
}

// Special line of station i (key c) for stream s.  An upper-sideband special
// with every value at its default (offset 0, the stream's channel, rotation
// 0 Hz) is not shown; a lower-sideband one always is.
void print_special_line(int i, char c, int s) {
    const Special& sp = ctx.special_table[i][s];
    bool is_default = sp.sideband == 0 && sp.offset == 0 &&
                      sp.channel == ctx.stream_table[s].channel && !(sp.rotation != 0.0);
    if (is_default) return;
    const char* sideband = sp.sideband == 0 ? "USB" : "LSB";
    printf("  ->Special[%c] :  offset=%+06d[point] channel=%02d sideband=%s,rotation=%+.6lf[MHz]\n",
           c, sp.offset, sp.channel, sideband, sp.rotation / 1e6);
}

}  // namespace

// Writes the summary block of `process` (epoch and length as run) and of
// the context's tables for it to standard output, without flushing.
void print_process_summary(const Process& process) {
    puts(std::string(121, '-').c_str());

    std::string object = field_text(process.object, sizeof process.object);
    std::string stations = field_text(process.stations, sizeof process.stations);
    printf("      Process  :  epoch='%s' length=%04u object=%s stations=%s <ut1utc=%+.6lf cpu=%02d "
           "pcal=%d>\n",
           time_text(process.epoch).c_str(), process.length, object.c_str(), stations.c_str(),
           ctx.ut1utc, ctx.cpu_count, ctx.pcal_mode ? 1 : 0);

    const int nstations = summary_station_count(process);
    for (int i = 0; i < nstations; i++) {
        const Station& st = ctx.station_table[i];
        printf("   Station[%c]  :  name=%-8s position=<%+15.6lf %+15.6lf %+15.6lf> unit=%s\n",
               process.stations[i], field_text(st.name, sizeof st.name).c_str(), st.position[0],
               st.position[1], st.position[2],
               field_text(ctx.unit_table[i], sizeof ctx.unit_table[i]).c_str());
    }
    for (int i = 0; i < nstations; i++) {
        const Clock& cl = ctx.clock_table[i];
        printf("     Clock[%c]  :  epoch='%s' delay=%+.2e rate=%+.2e acel=%+.2e jerk=%+.2e "
               "snap=%+.2e\n",
               process.stations[i], time_text(static_cast<int64_t>(cl.epoch_sec)).c_str(),
               cl.delay, cl.rate, cl.acel, cl.jerk, cl.snap);
    }
    for (int i = 0; i < nstations; i++) print_terminal_line(i, process.stations[i]);
    for (int i = 0; i < nstations; i++) print_shuffle_line(i, process.stations[i]);
    for (int i = 0; i < nstations; i++) {
        printf("  Raw-File[%c]  :  directory=%s name=%26s\n", process.stations[i],
               ctx.raw_dir.c_str(), ctx.raw_file_names[i].c_str());
    }

    const int nstreams = summary_stream_count();
    for (int s = 0; s < nstreams; s++) {
        const Stream& sm = ctx.stream_table[s];
        const Source& so = ctx.source_table[s];
        printf("  Stream[%03d]  :  label=%-8s source=%-8s frequency=%+13.9lf[GHz] channel=%02d "
               "fft=%06d output=%04d[Hz]\n",
               s + 1, field_text(sm.label, sizeof sm.label).c_str(),
               field_text(so.name, sizeof so.name).c_str(), sm.frequency / 1e9, sm.channel, sm.fft,
               sm.output);
        for (int i = 0; i < nstations; i++) print_special_line(i, process.stations[i], s);
    }
}
