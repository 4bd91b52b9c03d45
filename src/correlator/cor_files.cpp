// The correlation files: one per station pair j <= k and stream, a 256-byte
// header followed by one record per output period.  Every file is opened
// for one header or one record and closed right after it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "common/context.h"
#include "common/util.h"
#include "correlator/correlator.h"

namespace {

constexpr uint32_t kCorMagic = 0x3EA2F983U;   // bits of the float nearest 1/pi
constexpr uint32_t kCorFormat = 0x01020000U;

// Largest terminal speed (samples/s) among the process's stations,
// compared unsigned.
uint32_t largest_speed() {
    uint32_t speed = 0;
    for (int i = 0; i < ctx.station_count; i++)
        if (ctx.terminal_table[i].speed > speed) speed = ctx.terminal_table[i].speed;
    return speed;
}

// Opens `name` with `mode`; ends the program with the fopen line when it
// cannot be opened.
FILE* open_or_die(const std::string& name, const char* mode) {
    FILE* f = fopen(name.c_str(), mode);
    if (f == nullptr)
        fatal(stdout, "ZEMO3 : [ERROR]  fopen('%s') -> %s <%s:%d>\n", name.c_str(), strerror(errno),
              "ZEMO", __LINE__);
    return f;
}

// Opens an existing correlation file for appending; ends the program with
// the fopen line when it cannot be opened.  A file that has gone since its
// creation is not made afresh: records without the header would not be a
// correlation file.
FILE* open_for_append(const std::string& name) {
    const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "ab");
    if (f == nullptr) {
        const int error = errno;
        if (fd >= 0) close(fd);
        fatal(stdout, "ZEMO3 : [ERROR]  fopen('%s') -> %s <%s:%d>\n", name.c_str(), strerror(error), "ZEMO",
              __LINE__);
    }
    return f;
}

// After a failed header write: removes the file, which holds no record and
// at most part of its header, when it is a regular file (a device or a
// link to one is left alone).
void remove_partial_file(const std::string& name) {
    struct stat status;
    if (stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode)) unlink(name.c_str());
}

// After a failed append: cuts a regular file back to `bytes`, its size
// before the record, so that it ends in its last whole record.
void cut_partial_record(const std::string& name, off_t bytes) {
    const int rc = truncate(name.c_str(), bytes);
    (void)rc;   // nothing more can be done; the write error is reported
}

// Seconds of samples correlated in the period: fft * segments * N in signed
// 32-bit arithmetic, divided in double by station 0's speed, as a float.
// A speed of 0 would give NaN or infinity; the configuration check refuses
// it (no sample word per second), so the test for 0 is a guard.
float effective_integration(int32_t fft) {
    uint32_t product = static_cast<uint32_t>(fft) * static_cast<uint32_t>(ctx.segments_per_thread) *
                       static_cast<uint32_t>(ctx.cpu_count);
    uint32_t speed = ctx.terminal_table[0].speed;
    if (speed == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(static_cast<int32_t>(product)) /
                              static_cast<double>(speed));
}

}  // namespace

// Name of the correlation file of pair (j, k) and stream s of the current
// process: directory, both station names, the epoch stamp and the label,
// then the units; in a pair where only one station has a unit its side
// shows "#" and the unit text itself does not appear.
std::string correlation_file_name(int j, int k, int s) {
    std::string stamp = stamp_text(ctx.current_process.epoch);
    std::string name_j = field_text(ctx.station_table[j].name, sizeof ctx.station_table[j].name);
    std::string name_k = field_text(ctx.station_table[k].name, sizeof ctx.station_table[k].name);
    std::string label = field_text(ctx.stream_table[s].label, sizeof ctx.stream_table[s].label);
    std::string unit_j = field_text(ctx.unit_table[j], sizeof ctx.unit_table[j]);
    std::string unit_k = field_text(ctx.unit_table[k], sizeof ctx.unit_table[k]);
    if (unit_j.empty() && unit_k.empty())
        return strprintf("%s/%s_%s_%s_%s.cor", ctx.cor_dir.c_str(), name_j.c_str(), name_k.c_str(),
                         stamp.c_str(), label.c_str());
    if (unit_j.empty()) unit_k = "#";
    else if (unit_k.empty()) unit_j = "#";
    return strprintf("%s/%s_%s_%s_%s_%s-%s.cor", ctx.cor_dir.c_str(), name_j.c_str(),
                     name_k.c_str(), stamp.c_str(), label.c_str(), unit_j.c_str(), unit_k.c_str());
}

// Checks that every pair and stream of the process has a file name of its
// own.  Returns true when they do; otherwise false, with one error line for
// the first name that two of them share in `message`.
bool correlation_names_unique(std::string* message) {
    struct Owner {
        int j, k, s;
    };
    std::unordered_map<std::string, Owner> owners;
    for (int j = 0; j < ctx.station_count; j++) {
        for (int k = j; k < ctx.station_count; k++) {
            for (int s = 0; s < ctx.stream_count; s++) {
                std::string name = correlation_file_name(j, k, s);
                auto [it, fresh] = owners.emplace(name, Owner{j, k, s});
                if (fresh) continue;
                if (message != nullptr) {
                    if (it->second.s == s)
                        *message = strprintf(
                            "ZEMO3 : [ERROR] correlation file '%s' would hold two pairs <%s:%d>\n",
                            name.c_str(), "ZEMO", __LINE__);
                    else
                        *message = strprintf(
                            "ZEMO3 : [ERROR] correlation file '%s' would hold two streams <%s:%d>\n",
                            name.c_str(), "ZEMO", __LINE__);
                }
                return false;
            }
        }
    }
    return true;
}

// Creates every correlation file of the current process, emptying one of
// the same name, and writes its header.  A process without stations gets no
// file.
void create_correlation_files() {
    CorFileHeader header;
    std::memset(&header, 0, sizeof header);
    header.magic = kCorMagic;
    header.format = kCorFormat;
    header.process_number = ctx.process_number;
    if (ctx.station_count <= 0) return;
    header.speed = largest_speed();

    for (int j = 0; j < ctx.station_count; j++) {
        for (int k = j; k < ctx.station_count; k++) {
            for (int s = 0; s < ctx.stream_count; s++) {
                const Stream& stream = ctx.stream_table[s];
                header.frequency = stream.frequency;
                header.fft = stream.fft;
                // records of the whole process: output * length, 32-bit
                header.record_count = static_cast<int32_t>(static_cast<uint32_t>(stream.output) *
                                                           ctx.current_process.length);
                header.station1 = ctx.station_table[j];
                header.station2 = ctx.station_table[k];
                header.source = ctx.source_table[s];
                header.clock1 = ctx.clock_table[j];
                header.clock2 = ctx.clock_table[k];

                std::string name = correlation_file_name(j, k, s);
                FileWriteGuard guard;
                FILE* f = open_or_die(name, "wb");
                bool written = fwrite(&header, sizeof header, 1, f) == 1;
                int error = errno;
                if (fclose(f) != 0 && written) {
                    written = false;
                    error = errno;
                }
                if (!written) {
                    remove_partial_file(name);
                    fatal(stdout, "ZEMO3 : [ERROR] fwrite('%s') -> %s <%s:%d>\n", name.c_str(),
                          strerror(error), "ZEMO", __LINE__);
                }
            }
        }
    }
}

// Appends the record of the current output period (stream_index,
// period_index, current_second) to the file of every station pair: the
// record header, then the pair's first fft/2 complex values.
void append_correlation_records() {
    CorRecordHeader record;
    std::memset(&record, 0, sizeof record);
    if (ctx.station_count <= 0) return;
    const Stream& stream = ctx.stream_table[ctx.stream_index];
    // A stream without output periods has no record to write.
    if (stream.output <= 0) return;

    const int64_t second = ctx.current_second.load(std::memory_order_acquire);
    const int64_t v = ctx.period_index;
    const int64_t output = stream.output;
    record.start_sec = static_cast<int32_t>(second);
    record.start_nsec = static_cast<int32_t>(v * 1000000000LL / output);
    record.end_sec = static_cast<int32_t>(second);
    record.end_nsec = static_cast<int32_t>((v * 1000000000LL + 1000000000LL) / output);
    record.effective_integration = effective_integration(stream.fft);
    const size_t spectrum_bytes = stream.fft > 0 ? static_cast<size_t>(stream.fft) * 4 : 0;

    for (int j = 0; j < ctx.station_count; j++) {
        for (int k = j; k < ctx.station_count; k++) {
            std::string name = correlation_file_name(j, k, ctx.stream_index);
            FileWriteGuard guard;
            FILE* f = open_for_append(name);
            struct stat status;
            const bool regular = fstat(fileno(f), &status) == 0 && S_ISREG(status.st_mode);
            record.apriori1 = ctx.apriori_table[j];
            record.apriori2 = ctx.apriori_table[k];
            bool written = fwrite(&record, sizeof record, 1, f) == 1;
            if (written && spectrum_bytes > 0)
                written = fwrite(ctx.spectra[j][k], spectrum_bytes, 1, f) == 1;
            int error = errno;
            if (fclose(f) != 0 && written) {
                written = false;
                error = errno;
            }
            if (!written) {
                if (regular) cut_partial_record(name, status.st_size);
                fatal(stdout, "ZEMO3 : [ERROR]  write('%s') -> %s <%s:%d>\n", name.c_str(),
                      strerror(error), "ZEMO", __LINE__);
            }
        }
    }
}
