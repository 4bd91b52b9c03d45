// Command-line options, the processor count and the fixed texts.
#include <functional>

#include "schedule_fixture.h"

namespace {

// Runs parse_options on `words` (the program name is added) from the
// defaults, with a processor count of 8; returns its result.
int options_from(const std::vector<std::string>& words, RunOptions& options) {
    // The shared ctx is cleared first so that no case sees values left by the one before it.
    // cpu_count and raw_dir are then seeded, and the empty-words case can check that the count of
    // 8 survives untouched.
    reset_context();
    ctx.cpu_count = 8;
    ctx.raw_dir = "./raw-file";
    // options is also reset, because the caller may pass the same object to several runs.
    options = RunOptions{};
    std::vector<std::string> copy = words;
    // The first word stands where argv[0] would. "zemo3" is also the prefix that
    // RejectedWordsAreReportedByGetopt expects in rejection messages.
    copy.insert(copy.begin(), "zemo3");
    std::vector<char*> argv;
    // parse_options takes char*, so the pointers point into copy, which stays alive until the call
    // below returns.
    for (auto& w : copy) argv.push_back(w.data());
    // The array ends with a null pointer, as the argv passed to main does; argc below does not
    // count it.
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(copy.size()), argv.data(), options);
}

}  // namespace

// Table of cases, each run through options_from from the same defaults. Every case must return 0
// and write nothing to stderr before its lambda inspects ctx and the options. The cases show that
// a later word overrides an earlier one (a.xml then b.xml gives b.xml). They also show that unique
// prefixes such as --sched and --UT are accepted.
TEST(Options, EachWordActsInCommandLineOrder) {
    struct Case {
        std::vector<std::string> words;
        std::function<void(const RunOptions&)> check;
    };
    const std::vector<Case> cases = {
        {{"--schedule=s.xml"}, [](const RunOptions&) { EXPECT_EQ(ctx.schedule_path, "s.xml"); }},
        {{"--sched=s.xml"}, [](const RunOptions&) { EXPECT_EQ(ctx.schedule_path, "s.xml"); }},
        {{"--schedule", "s.xml"}, [](const RunOptions&) { EXPECT_EQ(ctx.schedule_path, "s.xml"); }},
        {{"--schedule", "--check"}, [](const RunOptions& o) {  // the next word is the value, whatever it is
             EXPECT_EQ(ctx.schedule_path, "--check");
             // Because the value word was consumed, --check never acted as an option.
             EXPECT_FALSE(o.check_mode);
         }},
        {{"--schedule=a.xml", "--schedule=b.xml"}, [](const RunOptions&) { EXPECT_EQ(ctx.schedule_path, "b.xml"); }},
        {{"--cpu=3"}, [](const RunOptions&) { EXPECT_EQ(ctx.cpu_count, 3); }},
        {{"--cpu", "3", "--check"}, [](const RunOptions& o) {
             EXPECT_EQ(ctx.cpu_count, 3);
             EXPECT_TRUE(o.check_mode);
         }},
        {{"--check", "--cpu=32"}, [](const RunOptions&) { EXPECT_EQ(ctx.cpu_count, 32); }},
        {{"--cpu=1"}, [](const RunOptions&) { EXPECT_EQ(ctx.cpu_count, 1); }},
        {{}, [](const RunOptions& o) {
             // With no words, every field keeps its default: the seeded 8 processors and
             // window_length at INT32_MAX. All three modes stay off.
             EXPECT_EQ(ctx.cpu_count, 8);
             EXPECT_EQ(o.window_start, 43200);
             EXPECT_EQ(o.window_length, 2147483647);
             EXPECT_FALSE(o.check_mode);
             EXPECT_EQ(o.remove_keys, "");
             EXPECT_FALSE(ctx.pcal_mode || ctx.complex_mode || ctx.realtime_mode);
         }},
        {{"--pcal", "--complex"}, [](const RunOptions&) {
             // --pcal takes the following word as its value, here "--complex", so complex mode
             // stays off. In the "--pcal 1 --complex" case, "1" is the value and --complex is then
             // read as an option.
             EXPECT_TRUE(ctx.pcal_mode);
             EXPECT_FALSE(ctx.complex_mode);
         }},
        {{"--pcal=1"}, [](const RunOptions&) { EXPECT_TRUE(ctx.pcal_mode); }},
        {{"--pcal", "1", "--complex"}, [](const RunOptions&) {
             EXPECT_TRUE(ctx.pcal_mode);
             EXPECT_TRUE(ctx.complex_mode);
         }},
        {{"--UT1UTC=-0.25e-1xyz"}, [](const RunOptions&) { EXPECT_EQ(ctx.ut1utc, -0.025); }},
        {{"--UT=0.5"}, [](const RunOptions&) { EXPECT_EQ(ctx.ut1utc, 0.5); }},
        {{"--UT1UTC=none"}, [](const RunOptions&) { EXPECT_EQ(ctx.ut1utc, 0.0); }},
        {{"--raw-file=r", "--geo-file", "g", "--cor-file=c"}, [](const RunOptions&) {
             EXPECT_EQ(ctx.raw_dir, "r");
             EXPECT_EQ(ctx.geo_dir, "g");
             EXPECT_EQ(ctx.cor_dir, "c");
         }},
        {{"--raw-file=" + std::string(300, 'd')}, [](const RunOptions&) { EXPECT_EQ(ctx.raw_dir.size(), 300u); }},
        {{"--epoch=2010/321 12:00:00"}, [](const RunOptions& o) { EXPECT_EQ(time_text(o.window_start), "2010/321 12:00:00"); }},
        {{"--epoch", "2010/321 12:00:05 and more"}, [](const RunOptions& o) {
             // Text after the seconds is ignored once a full date and time has been read.
             EXPECT_EQ(time_text(o.window_start), "2010/321 12:00:05");
         }},
        {{"--epoch=2024/366 23:59:59"}, [](const RunOptions& o) { EXPECT_EQ(time_text(o.window_start), "2024/366 23:59:59"); }},
        {{"--length=600s"}, [](const RunOptions& o) { EXPECT_EQ(o.window_length, 600); }},
        {{"--length=  -5"}, [](const RunOptions& o) { EXPECT_EQ(o.window_length, -5); }},
        {{"--length=many"}, [](const RunOptions& o) { EXPECT_EQ(o.window_length, 0); }},
        {{"--message=2"}, [](const RunOptions&) { EXPECT_EQ(ctx.log_level, 2); }},
        {{"--remove=BB"}, [](const RunOptions& o) { EXPECT_EQ(o.remove_keys, "BB"); }},
        {{"--remove=" + std::string(40, 'Z')}, [](const RunOptions& o) { EXPECT_EQ(o.remove_keys.size(), 40u); }},
        {{"--check", "--realtime", "--complex"}, [](const RunOptions& o) {
             EXPECT_TRUE(o.check_mode);
             EXPECT_TRUE(ctx.realtime_mode);
             EXPECT_TRUE(ctx.complex_mode);
         }},
        {{"stray.xml", "--check", "other"}, [](const RunOptions& o) {
             // A word that is not an option is skipped without error, and it is never taken as the
             // schedule path.
             EXPECT_TRUE(o.check_mode);
             EXPECT_EQ(ctx.schedule_path, "");
         }},
        {{"--check", "--", "--realtime", "--cpu=2"}, [](const RunOptions& o) {
             // "--" ends option parsing, so --realtime and --cpu=2 after it have no effect and the
             // seeded count of 8 stays.
             EXPECT_TRUE(o.check_mode);
             EXPECT_FALSE(ctx.realtime_mode);
             EXPECT_EQ(ctx.cpu_count, 8);
         }},
    };
    for (const Case& c : cases) {
        RunOptions options;
        std::string words;
        // Each word is cut to 40 characters so that the 300-character case keeps the trace line
        // short.
        for (const auto& w : c.words) words += w.substr(0, 40) + " ";
        SCOPED_TRACE(words);
        // stderr is captured so that any warning printed for an accepted word fails the case.
        testing::internal::CaptureStderr();
        // ASSERT_EQ returns from the whole test, so a refused case stops the later ones from
        // running.
        ASSERT_EQ(options_from(c.words, options), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        c.check(options);
    }
}

// Words refused during option parsing: ambiguous prefixes, such as "--c" (cpu, check, complex,
// cor-file) and "--h" (help, history), unknown or wrongly cased names, and a value given to
// --complex. Also refused are --cpu, and --schedule as the last word, with no value. The function
// returns -1 and the message carries the "zemo3: " program-name prefix, never the program's own
// "ZEMO3" prefix.
TEST(Options, RejectedWordsAreReportedByGetopt) {
    const std::vector<std::vector<std::string>> cases = {
        {"--c"}, {"--h"}, {"-x"}, {"--nope"}, {"--Help"}, {"--complex=1"}, {"--cpu"}, {"--check", "--schedule"},
    };
    for (const auto& words : cases) {
        RunOptions options;
        testing::internal::CaptureStderr();
        EXPECT_EQ(options_from(words, options), -1) << words[0];
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("zemo3: "), std::string::npos) << err;
        EXPECT_EQ(err.find("ZEMO3"), std::string::npos) << err;
    }
}

// Values that parse as options but cannot be used end the process with status 1. EXPECT_EXIT runs
// each case in a child process and matches stderr against the message as a regular expression.
// Only the first pattern is anchored with ^ and $ to pin the whole line; its brackets are escaped.
TEST(Options, UnusableValuesRefuseTheRun) {
    struct Case { std::string word; const char* message; };
    const Case cases[] = {
        {"--cpu=0", "^ZEMO3 : \\[ERROR\\] --cpu='0' -> not between 1 and 32\n$"},
        {"--cpu=33", "--cpu='33' -> not between 1 and 32"},
        {"--cpu=-4", "--cpu='-4'"},
        {"--cpu=4294967300", "--cpu='4294967300' -> out of range"},
        {"--cpu=two", "--cpu='two' -> not between 1 and 32"},
        {"--epoch=2010/321 12:00", "--epoch='2010/321 12:00' -> not in the form 'YYYY/DDD HH:MM:SS'"},
        {"--epoch=yesterday", "--epoch='yesterday'"},
        {"--epoch=2023/366 12:00:00", "--epoch='2023/366 12:00:00' -> not in the form 'YYYY/DDD HH:MM:SS'"},
        {"--epoch=2023/100 12:00:60", "--epoch='2023/100 12:00:60' -> not in the form 'YYYY/DDD HH:MM:SS'"},
        {"--length=3000000000", "--length='3000000000' -> out of range"},
        {"--message=99999999999999999999", "--message='99999999999999999999' -> out of range"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        EXPECT_EXIT(options_from({c.word}, options), testing::ExitedWithCode(1), c.message) << c.word;
    }
}

// processor_count reads a file in cpuinfo form and clamps the result to 1..32: 40 blocks give 32,
// while zero blocks or a file that cannot be opened give 1.
TEST(ProcessorCount, CountsProcessorLinesWithinTheWorkerRows) {
    TempDir dir;
    // Writes `processors` blocks, each with one "processor" line and two other lines, plus `more`,
    // then counts them.
    auto cpuinfo = [&](int processors, const std::string& more = "") {
        std::string text;
        for (int k = 0; k < processors; k++)
            text += "processor\t: " + std::to_string(k) + "\nmodel name\t: x\nflags\t\t: fpu\n\n";
        write_file(dir.file("cpuinfo"), text + more);
        return processor_count(dir.file("cpuinfo").c_str());
    };
    EXPECT_EQ(cpuinfo(8), 8);
    EXPECT_EQ(cpuinfo(1), 1);
    EXPECT_EQ(cpuinfo(32), 32);
    EXPECT_EQ(cpuinfo(40), 32);
    EXPECT_EQ(cpuinfo(0), 1);
    // 2 blocks plus 1 = 3. "model: the processor line" is counted because the lowercase word
    // appears in it, while "Processor" is not counted.
    EXPECT_EQ(cpuinfo(2, "Processor\t: ARMv7\nmodel: the processor line\n"), 3);  // case-sensitive, anywhere
    EXPECT_EQ(processor_count(dir.file("missing").c_str()), 1);
    // With no argument the machine's own file is read, so only the 1..32 range can be checked.
    int here = processor_count();
    EXPECT_GE(here, 1);
    EXPECT_LE(here, 32);
}

// ---- the executable ----------------------------------------------------------

namespace {

// Each usage line is paired with its length in bytes. The lines hold multibyte UTF-8 text, so the
// byte count pins the exact bytes, padding included.
struct Text { const char* text; size_t bytes; };
const Text kUsage[] = {
    {"名前\n\t zemo3      - スケジュールファイルに従い相関処理を実行します\n", 92},
    {"書式\n\t zemo3       --schedule=string --raw-file-string            \n", 69},
    {"      \t             --geo-file=string --cor-file=string --core=int \n", 68},
    {"      \t             --epoch='YYYY/DDD HH:MM:SS' --length=int       \n", 68},
    {"      \t             --pcal ---complex --realtime                   \n", 68},
    {"      \t             --remove=string [--history] [--help] [--version]\n", 69},
    {"オプション                                                          \n", 74},
    {"\t--schedule \tZEMO用の相関スケジュールファイルを指定します         \n", 87},
    {"\t--raw-file \t観測ファイルの格納ディレクトリ名を指定します         \n", 89},
    {"\t--geo-file \t遅延ファイルの格納ディレクトリ名を指定します         \n", 89},
    {"\t--cor-file \t相関ファイルの格納ディレクトリ名を指定します         \n", 89},
    {"\t--cpu      \t相関処理で使用するCPUコア数を指定します              \n", 85},
    {"\t--epoch    \t[epoch:epoch+length]間の相関処理のみを実行します     \n", 81},
    {"\t--length   \t[epoch:epoch+length]間の相関処理のみを実行します     \n", 81},
    {"\t--pcal     \t特殊相関処理(周波数分解能毎のPCAL信号を検出します)   \n", 89},
    {"\t--complex  \tFFT前にフリンジ回転処理をおこないます                \n", 84},
    {"\t--remove   \t指定した観測局を除いて相関処理を実行します           \n", 88},
    {"\t--realtime \t各スキャンの終了時刻まで相関処理を待機します         \n", 89},
    {"\t--history  \t更新履歴を表示します\u3000                               \n", 78},
    {"\t--help     \tこの画面を表示します                                 \n", 77},
    {"\t--version  \tソフトのバージョンとコンパイルされた日時を表示します \n", 93},
};

// Joins the usage lines in order. EXPECT_EQ rather than ASSERT_EQ lets every wrong byte count be
// reported in one run.
std::string usage_text() {
    std::string all;
    for (const Text& t : kUsage) {
        EXPECT_EQ(std::string(t.text).size(), t.bytes) << t.text;
        all += t.text;
    }
    return all;
}

}  // namespace

// run_zemo3 runs the built program and returns its exit status, stdout and stderr. The full usage
// is printed with status 0 for no words, for --help, for its unique prefix --he, and whenever
// --help appears among the words.
TEST(Executable, UsageHistoryAndVersionTexts) {
    const std::string usage = usage_text();
    size_t lines = 0;
    for (char ch : usage) lines += ch == '\n';
    // The table has 21 entries, and the first two each hold two newlines, so 21 + 2 = 23 lines.
    EXPECT_EQ(lines, 23u);
    struct Case { std::vector<std::string> args; std::string out; };
    const Case cases[] = {
        {{}, usage},
        {{"--help"}, usage},
        {{"--he"}, usage},
        {{"--cpu=4", "--help", "--schedule=missing.xml"}, usage},
        {{"--help", "--nope"}, usage},  // words after it are not looked at
        {{"--history"}, "zemo3 2.6.0 : 公開版のプロトタイプ\nzemo3 2.6.8 : マルチユニットに対応\n"},
    };
    for (const Case& c : cases) {
        RunResult r = run_zemo3(c.args);
        EXPECT_EQ(r.status, 0) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(r.out, c.out) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(r.err, "") << (c.args.empty() ? "" : c.args[0]);
    }
    RunResult history = run_zemo3({"--history"});
    // The two history lines above come to 90 bytes.
    EXPECT_EQ(history.out.size(), 90u);
    RunResult version = run_zemo3({"--version"});
    EXPECT_EQ(version.status, 0);
    // "zemo3 2.6.8 <Nov 17 2010 14:51:07>\n" and one notice line.
    const std::string& v = version.out;
    // The 13-byte prefix plus the 22-byte shape is 35 bytes, so at least 36 bytes leave room for a
    // notice after the stamp.
    ASSERT_GE(v.size(), 36u) << v;
    EXPECT_EQ(v.substr(0, 13), "zemo3 2.6.8 <") << v;
    // This is a mask for the stamp: 'A' is an uppercase letter, 'a' a lowercase letter and '9' a
    // digit. At k == 4, the first digit of the day, a space is also allowed, for a day below 10.
    const std::string shape = "Aaa 99 9999 99:99:99>\n";
    for (size_t k = 0; k < shape.size(); k++) {
        char want = shape[k], got = v[13 + k];
        bool ok = want == 'A'   ? (got >= 'A' && got <= 'Z')
                  : want == 'a' ? (got >= 'a' && got <= 'z')
                  : want == '9' ? ((got >= '0' && got <= '9') || (k == 4 && got == ' '))
                                : got == want;
        EXPECT_TRUE(ok) << "column " << 13 + k << " of " << v;
    }
    // The notice must be more than a bare newline, and its only newline must be the last byte.
    const std::string notice = v.substr(13 + shape.size());
    EXPECT_GT(notice.size(), 1u);
    EXPECT_EQ(notice.find('\n'), notice.size() - 1) << v;
}

// A refused run exits with status 1, prints nothing on stdout and names its cause on stderr. A
// refused option or value is reported before the schedule is read.
TEST(Executable, RefusedRunsEndWithStatusOne) {
    TempDir dir;
    write_file(dir.file("bad.xml"), "<schedule><process>");
    struct Case { std::vector<std::string> args; const char* err_part; };
    const Case cases[] = {
        {{"--nope", "--schedule=bad.xml"}, "unrecognized option"},
        {{"--cpu=0", "--schedule=bad.xml"}, "ZEMO3 : [ERROR] --cpu='0' -> not between 1 and 32\n"},
        {{"--schedule=missing.xml"}, "missing.xml"},
        {{"--schedule=bad.xml"}, "bad.xml"},
        {{"stray.xml"}, "failed to load"},  // no schedule given: nothing can be loaded
    };
    for (const Case& c : cases) {
        // dir.path is passed with the arguments so that the relative name bad.xml resolves to the
        // file written above.
        RunResult r = run_zemo3(c.args, dir.path);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.args[0] << ": " << r.err;
    }
    // The option is refused before the schedule is looked at.
    RunResult r = run_zemo3({"--nope", "--schedule=bad.xml"}, dir.path);
    // If the schedule had been read, stderr would name bad.xml; its absence shows that option
    // parsing ended the run first.
    EXPECT_EQ(r.err.find("bad.xml"), std::string::npos) << r.err;
}
