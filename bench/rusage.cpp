// zemo3-rusage: runs a command and prints its wall time and peak resident
// memory on standard error, as one line
//     rusage wall_seconds=%.3f max_rss_mb=%.1f status=%d
// (the children's ru_maxrss of getrusage, kilobytes on Linux).
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    timeval t0, t1;
    gettimeofday(&t0, nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    gettimeofday(&t1, nullptr);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const double wall = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_usec - t0.tv_usec) * 1e-6;
    std::fprintf(stderr, "rusage wall_seconds=%.3f max_rss_mb=%.1f status=%d\n", wall,
                 static_cast<double>(usage.ru_maxrss) / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
