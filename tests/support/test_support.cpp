/*
 * Scratch directories, file helpers, a runner for the zemo3 executable, a reader for correlation
 * files, and builders for schedule XML text. The runner builds every argument before forking; the
 * child then redirects its output into pipes, applies the limits and execs the program. The parent
 * drains both pipes with poll until they close, and only then reaps the child. Correlation files
 * are split into one header followed by fixed-size records whose size comes from the header's fft.
 * The schedule builders only join strings: each wraps its values in elements, and numbers are
 * written with 17 significant digits.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/util.h"

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own writable buffer is
    // passed; path is set only after it succeeds.
    std::string pattern = (std::filesystem::temp_directory_path() / "zemo3-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a directory that cannot be
    // removed is simply left behind.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_words(const std::string& path, const std::vector<uint32_t>& words) {
    // Bytes are written least significant first whatever the host order, so the word 0x11223344
    // becomes the bytes 44 33 22 11.
    std::string bytes(words.size() * 4, '\0');
    for (size_t i = 0; i < words.size(); i++)
        for (int b = 0; b < 4; b++) bytes[4 * i + b] = static_cast<char>((words[i] >> (8 * b)) & 0xff);
    write_file(path, bytes);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void redirect_stdout_to_stderr() {
    // Flushing first sends text buffered before the call to the old standard output; otherwise it
    // would be written later through the duplicated descriptor.
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

std::string regex_literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Each regex operator character gets a backslash in front of it, so "a.b(1)" becomes
        // "a\.b\(1\)".
        if (std::strchr(".[]()*+?{}|^$\\", c)) out += '\\';
        out += c;
    }
    return out;
}

RunResult run_zemo3(const std::vector<std::string>& args, const std::string& cwd) {
    return run_zemo3_limited(args, RunLimits{}, cwd);
}

namespace {

// Reads both pipes until the child has closed them, so that neither can
// fill up and stall it.
void collect_output(int out_fd, int err_fd, std::string* out, std::string* err) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        // A timeout of -1 blocks until a pipe has data or hangs up; a signal that interrupts the
        // wait only restarts it.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; i++) {
            // A closed pipe is marked with fd -1, which poll skips, and open_count tracks how many
            // pipes are still live.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
}

}  // namespace

RunResult run_zemo3_limited(const std::vector<std::string>& args, const RunLimits& limits,
                            const std::string& cwd) {
    // Everything the child needs is made before the fork.
    std::string binary = ZEMO3_BINARY;
    // The copies give execv non-const char pointers; argv points into copy and binary, so both
    // must live until execv.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.push_back(binary.data());
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out_pipe[2], err_pipe[2];
    // With O_CLOEXEC, only the dup2 copies on descriptors 1 and 2 survive exec, so the program
    // never holds a stray write end that would keep the parent from seeing end of file.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // _exit is used in the child so it runs no atexit handlers and flushes no inherited stdio
        // buffers; setup failures show up as exit status 127.
        if (dup2(out_pipe[1], STDOUT_FILENO) < 0 || dup2(err_pipe[1], STDERR_FILENO) < 0) _exit(127);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        if (limits.file_size > 0) {
            // An ignored disposition survives exec, but a handler would not, so ignoring is the
            // only way to change it here.
            signal(SIGXFSZ, SIG_IGN);   // kept across exec
            struct rlimit limit = {limits.file_size, limits.file_size};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        // A pending alarm survives exec; SIGALRM's default action kills the program, which gives
        // status -1 and signal SIGALRM.
        if (limits.timeout > 0) alarm(limits.timeout);   // kept across exec
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes its write ends, otherwise collect_output would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult r;
    // Output is drained before waitpid, because a child that fills a pipe would block and never
    // exit.
    collect_output(out_pipe[0], err_pipe[0], &r.out, &r.err);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

int bind_unix_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for the terminating zero; the zero-initialised address supplies that
    // zero after the copy.
    if (path.size() >= sizeof address.sun_path) return -1;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable directory yields an empty list instead
    // of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

CorFile read_cor_file(const std::string& path) {
    if (!std::filesystem::exists(path)) throw std::runtime_error("no correlation file " + path);
    const std::string bytes = read_file(path);
    CorFile file;
    file.size = bytes.size();
    if (bytes.size() < sizeof(CorFileHeader)) throw std::runtime_error("short correlation file " + path);
    std::memcpy(&file.header, bytes.data(), sizeof file.header);
    // Each bin is a complex float of 8 bytes, so for even fft the fft/2 bins fill exactly the 4 *
    // fft bytes after each record header; fft = 512 gives 256 bins in 2048 bytes.
    const int bins = file.header.fft / 2;
    const size_t record_size = sizeof(CorRecordHeader) + 4 * static_cast<size_t>(std::max(file.header.fft, 0));
    size_t at = sizeof(CorFileHeader);
    // Records are taken back to back from the end of the file header; the loop stops exactly at
    // the end of the file or throws on a trailing fragment.
    while (at < bytes.size()) {
        if (bytes.size() - at < record_size) throw std::runtime_error("partial record in " + path);
        CorRecord record;
        std::memcpy(&record.header, bytes.data() + at, sizeof record.header);
        record.spectrum.resize(static_cast<size_t>(bins));
        std::memcpy(record.spectrum.data(), bytes.data() + at + sizeof(CorRecordHeader), 8 * static_cast<size_t>(bins));
        file.records.push_back(std::move(record));
        at += record_size;
    }
    return file;
}

std::string cor_file_name(const std::string& name1, const std::string& name2, int64_t epoch,
                          const std::string& label) {
    return name1 + "_" + name2 + "_" + stamp_text(epoch) + "_" + label + ".cor";
}

namespace {

// A real number as text that reads back to the same double.
std::string number(double x) { return strprintf("%.17g", x); }

// The value is inserted as given, so callers pass text that is already valid XML content.
std::string element(const std::string& name, const std::string& value) {
    return "<" + name + ">" + value + "</" + name + ">";
}

}  // namespace

std::string schedule_xml(const std::string& body) {
    return "<?xml version='1.0' encoding='UTF-8'?>\n<schedule>\n" + body + "</schedule>\n";
}

std::string process_xml(const std::string& epoch, long length, const std::string& object,
                        const std::string& stations, const std::string& inner) {
    return "<process>" + element("epoch", epoch) + element("length", std::to_string(length)) +
           element("object", object) + element("stations", stations) + inner + "</process>\n";
}

std::string station_xml(char key, const std::string& name, const std::string& terminal, double x, double y,
                        double z, const std::string& unit) {
    // The key is written as a single-character attribute, and the coordinates are written with
    // number so that they read back to the same doubles.
    std::string s = strprintf("<station key='%c'>", key) + element("name", name) + element("terminal", terminal) +
                    element("pos-x", number(x)) + element("pos-y", number(y)) + element("pos-z", number(z));
    // The unit element is written only when a unit is given; an empty unit leaves the station
    // without one.
    if (!unit.empty()) s += element("unit", unit);
    return s + "</station>\n";
}

std::string terminal_xml(const std::string& name, uint32_t speed, int channels, int bits,
                         const std::string& levels) {
    return "<terminal name='" + name + "'>" + element("speed", std::to_string(speed)) +
           element("channel", std::to_string(channels)) + element("bit", std::to_string(bits)) +
           element("level", levels) + "</terminal>\n";
}

std::string clock_xml(char key, const std::string& epoch, double delay, double rate) {
    return strprintf("<clock key='%c'>", key) + element("epoch", epoch) + element("delay", number(delay)) +
           element("rate", number(rate)) + "</clock>\n";
}

std::string stream_xml(const std::string& label, double frequency, int channel, int fft, int output) {
    return "<stream>" + element("label", label) + element("frequency", number(frequency)) +
           element("channel", std::to_string(channel)) + element("fft", std::to_string(fft)) +
           element("output", std::to_string(output)) + "</stream>\n";
}

std::string source_xml(const std::string& name, const std::string& ra, const std::string& dec) {
    return "<source name='" + name + "'>" + element("ra", ra) + element("dec", dec) + "</source>\n";
}
