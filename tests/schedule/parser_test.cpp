// The schedule parser: process keys, stations, terminals, clocks, raw file
// names, --remove, and every line with which it refuses a process.
#include <filesystem>
#include <functional>

#include "schedule_fixture.h"

// ParserTest reuses ScheduleTest unchanged; load, parse, raw and err below come from it.
class ParserTest : public ScheduleTest {};

// The default Sched parses as process 1 with stations A and B, one stream and one source.
TEST_F(ParserTest, FillsTheTablesOfAGoodProcess) {
    load(Sched{});
    ASSERT_EQ(parse(), 0) << err;
    EXPECT_EQ(err, "");
    const Process& p = ctx.current_process;
    EXPECT_EQ(time_text(p.epoch), "2010/321 12:00:00");
    EXPECT_EQ(ctx.scheduled_epoch, p.epoch);
    EXPECT_EQ(p.length, 10u);
    EXPECT_STREQ(p.object, "SRC");
    EXPECT_STREQ(p.stations, "AB");
    EXPECT_EQ(ctx.station_count, 2);
    EXPECT_EQ(ctx.stream_count, 1);

    const Station& a = ctx.station_table[0];
    EXPECT_STREQ(a.name, "ALPHA");
    EXPECT_EQ(a.key, 'A');
    EXPECT_EQ(a.position[0], -3961788.974);
    EXPECT_EQ(a.position[1], 3243597.492);
    EXPECT_EQ(a.position[2], 3667470.018);
    // Station A defines no unit, so its entry is an empty string; B's unit is u1.
    EXPECT_STREQ(ctx.unit_table[0], "");
    EXPECT_STREQ(ctx.unit_table[1], "u1");
    // Station B gives no position, so its coordinates stay 0.
    EXPECT_EQ(ctx.station_table[1].position[0], 0.0);

    // terminal_table follows station order. Entry 0 is A's terminal T2 and entry 1 is B's T1,
    // whatever order the terminals are defined in.
    const Terminal& t2 = ctx.terminal_table[0];
    EXPECT_STREQ(t2.name, "T2");
    EXPECT_EQ(t2.speed, 16000000u);
    EXPECT_EQ(t2.channel, 4);
    EXPECT_EQ(t2.bit, 2);
    // A 2-bit terminal fills all four levels. A 1-bit terminal fills two and leaves the other two
    // at 0.
    EXPECT_EQ(t2.level[0], -1.5f);
    EXPECT_EQ(t2.level[3], 1.5f);
    const Terminal& t1 = ctx.terminal_table[1];
    EXPECT_EQ(t1.bit, 1);
    EXPECT_EQ(t1.level[0], -1.0f);
    EXPECT_EQ(t1.level[1], 1.0f);
    EXPECT_EQ(t1.level[2], 0.0f);

    // No clock definition: the process epoch, everything else 0.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(ctx.clock_table[i].epoch_sec, static_cast<uint32_t>(p.epoch));
        EXPECT_EQ(ctx.clock_table[i].epoch_nsec, 0u);
        EXPECT_EQ(ctx.clock_table[i].delay, 0.0);
    }
    // The default raw file name is the station name, then the epoch stamp as year, day of year,
    // hour, minute and second, then "_" and the unit when one is given, then ".raw".
    EXPECT_EQ(ctx.raw_file_names[0], "ALPHA_2010321120000.raw");
    EXPECT_EQ(ctx.raw_file_names[1], "BRAVO_2010321120000_u1.raw");
    // The bytes of Station behind the name and key stay zero.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&a);
    // Bytes 5..15 follow the five letters of ALPHA. Any nonzero byte here or in 41..47 would show
    // a copy writing past what it stores.
    for (int b = 5; b < 16; b++) EXPECT_EQ(bytes[b], 0);
    for (int b = 41; b < 48; b++) EXPECT_EQ(bytes[b], 0);
}

// Clock A sets every key. Clock B gives delay twice, which counts as absent and leaves it at 0,
// and B has no epoch, so it takes the process epoch.
TEST_F(ParserTest, ClockKeysAndTheirDefaults) {
    Sched s;
    s.extra =
        "<clock key='A'><epoch>2010/320 00:00:00</epoch><delay>1.5e-6</delay><rate>-2e-13</rate>"
        "<acel>3e-20</acel><jerk>4</jerk><snap>5</snap></clock>"
        "<clock key='B'><delay>2e-6</delay><delay>9</delay><rate>7e-12</rate></clock>";
    load(s);
    ASSERT_EQ(parse(), 0) << err;
    int64_t t = 0;
    // parse_time_text turns the text into seconds, the unit that epoch_sec holds.
    ASSERT_TRUE(parse_time_text("2010/320 00:00:00", &t));
    const Clock& a = ctx.clock_table[0];
    EXPECT_EQ(a.epoch_sec, static_cast<uint32_t>(t));
    EXPECT_EQ(a.delay, 1.5e-6);
    EXPECT_EQ(a.rate, -2e-13);
    EXPECT_EQ(a.acel, 3e-20);
    EXPECT_EQ(a.jerk, 4.0);
    EXPECT_EQ(a.snap, 5.0);
    const Clock& b = ctx.clock_table[1];
    EXPECT_EQ(b.epoch_sec, static_cast<uint32_t>(ctx.current_process.epoch));
    EXPECT_EQ(b.delay, 0.0);  // given twice: absent
    EXPECT_EQ(b.rate, 7e-12);
}

// 2024 is a leap year, so day 366 is accepted both as the process epoch and as a clock epoch. The
// raw files are named with the 2024 stamp because default names follow the epoch.
TEST_F(ParserTest, DayOf366OfALeapYearIsAValidEpoch) {
    Sched s;
    s.process = Sched::process_xml("2024/366 12:00:00", "10", "SRC", "AB");
    s.extra = "<clock key='A'><epoch>2024/366 00:00:00</epoch></clock>";
    raw("ALPHA_2024366120000.raw");
    raw("BRAVO_2024366120000_u1.raw");
    load(s);
    ASSERT_EQ(parse(), 0) << err;
    EXPECT_EQ(time_text(ctx.current_process.epoch), "2024/366 12:00:00");
    EXPECT_EQ(time_text(ctx.clock_table[0].epoch_sec), "2024/366 00:00:00");
}

// Integers stop at the first character that is not a digit: "2.5e3" gives 2 and "fast" gives 0. A
// 1-bit terminal needs 2 comma-separated levels and a 2-bit one needs 4. Spaces around the levels
// and text after the last one are ignored. Too few levels, or ';' as the separator, is reported as
// T1's bit not being assigned.
TEST_F(ParserTest, NumbersAndLevelsAreReadLeniently) {
    struct Case { const char* bit; const char* speed; const char* level; int ok; float l[4]; uint32_t speed_out; };
    const Case cases[] = {
        {"1", "2.5e3", "  -1 ,1 and more", 0, {-1, 1, 0, 0}, 2},
        {"1", "fast", "0.5,0.25", 0, {0.5f, 0.25f, 0, 0}, 0},
        {"2", "1024", " -3,-1 , 1,3 x", 0, {-3, -1, 1, 3}, 1024},
        {"4", "1", "anything", 0, {0, 0, 0, 0}, 1},  // other bit counts read no levels
        {"1", "1", "1.0", -1, {}, 0},
        {"2", "1", "1,2,3", -1, {}, 0},
        {"1", "1", "1 ; 2", -1, {}, 0},
    };
    for (const Case& c : cases) {
        Sched s;
        s.terminals = std::string("<terminal name='T1'><speed>") + c.speed + "</speed><channel>1</channel><bit>" +
                      c.bit + "</bit><level>" + c.level + "</level></terminal>"
                      "<terminal name='T2'><speed>1</speed><channel>1</channel><bit>1</bit><level>1,1</level>"
                      "</terminal>";
        load(s);
        ASSERT_EQ(parse(), c.ok) << c.level << " " << err;
        if (c.ok != 0) {
            EXPECT_EQ(without_line(err), "ZEMO3 : [ERROR] terminal[T1]/bit  -> not assigned <schedule:L>\n");
            continue;
        }
        // T1 is station B's terminal, so it lands in entry 1.
        const Terminal& t = ctx.terminal_table[1];
        EXPECT_EQ(t.speed, c.speed_out) << c.speed;
        for (int k = 0; k < 4; k++) EXPECT_EQ(t.level[k], c.l[k]) << c.level << " level " << k;
    }
}

// Each key in the remove text takes out the first remaining occurrence of that key. From ABCB,
// "BB" leaves AC, while "BBB" also leaves AC because the third B finds nothing. "Z" matches
// nothing and is ignored.
TEST_F(ParserTest, RemoveKeysTakeOutFirstOccurrences) {
    Sched s;
    s.station_b += "<station key='C'><name>CHARLIE</name><terminal>T1</terminal></station>";
    raw("CHARLIE_2010321120000.raw");
    s.process = Sched::process_xml("2010/321 12:00:00", "10", "SRC", "ABCB");
    load(s);
    struct Case { const char* remove; const char* stations; int count; };
    const Case cases[] = {{"", "ABCB", 4}, {"BB", "AC", 2}, {"B", "ACB", 3}, {"Z", "ABCB", 4},
                          {"CBBA", "", 0}, {"BBB", "AC", 2}};
    for (const Case& c : cases) {
        // The count is preset to -1 so that each passing case shows parse wrote it.
        ctx.station_count = -1;
        ASSERT_EQ(parse(1, c.remove), 0) << c.remove << err;
        EXPECT_STREQ(ctx.current_process.stations, c.stations) << c.remove;
        EXPECT_EQ(ctx.station_count, c.count) << c.remove;
        EXPECT_EQ(ctx.stream_count, 1) << c.remove;  // streams are read even without stations
    }
    // A key standing twice is read twice, into two entries.
    ASSERT_EQ(parse(1, ""), 0);
    EXPECT_STREQ(ctx.station_table[3].name, "BRAVO");
    EXPECT_EQ(ctx.station_table[3].key, 'B');
    EXPECT_EQ(ctx.raw_file_names[3], ctx.raw_file_names[1]);
    EXPECT_EQ(ctx.special_table[3][0].channel, 1);
}

// 67 keys are accepted in the stations text and kept whole there, but only the first 64 are read
// into station_table; 68 keys are refused as too long.
TEST_F(ParserTest, AtMost64StationsAreRead) {
    Sched s;
    s.process = Sched::process_xml("2010/321 12:00:00", "10", "SRC", std::string(67, 'A'));
    load(s);
    ASSERT_EQ(parse(), 0) << err;
    EXPECT_EQ(ctx.station_count, 64);
    EXPECT_EQ(std::string(ctx.current_process.stations).size(), 67u);
    EXPECT_STREQ(ctx.station_table[63].name, "ALPHA");
    EXPECT_EQ(ctx.station_table[64 - 1].key, 'A');
}

// A terminal name holding "DOLK" in uppercase switches to the short form: the station key, the
// stamp without its year, the unit with no underscore, and ".dat". Any other name, lowercase
// "dolk" included, keeps the long form.
TEST_F(ParserTest, DefaultRawFileNames) {
    struct Case { const char* terminal; const char* unit; const char* expect; };
    const Case cases[] = {
        {"K4", nullptr, "ALPHA_2010321120000.raw"},
        {"K4", "u7", "ALPHA_2010321120000_u7.raw"},
        {"DOLK32", nullptr, "A321120000.dat"},
        {"xDOLKy", "u2", "A321120000u2.dat"},
        {"dolk", "u9", "ALPHA_2010321120000_u9.raw"},  // the test is case-sensitive
    };
    // ALPHA's default raw file is removed so that the first parse of each case fails. Its stat
    // error then shows which file name was derived.
    std::filesystem::remove(ctx.raw_dir + "/ALPHA_2010321120000.raw");
    for (const Case& c : cases) {
        Sched s;
        s.station_a = std::string("<station key='A'><name>ALPHA</name><terminal>") + c.terminal + "</terminal>" +
                      (c.unit ? std::string("<unit>") + c.unit + "</unit>" : "") + "</station>";
        s.terminals += std::string("<terminal name='") + c.terminal +
                       "'><speed>1</speed><channel>1</channel><bit>1</bit><level>1,1</level></terminal>";
        s.process = Sched::process_xml("2010/321 12:00:00", "10", "SRC", "A");
        load(s);
        ASSERT_EQ(parse(), -1);
        EXPECT_EQ(without_line(err), "File : stat('" + ctx.raw_dir + "/" + c.expect +
                                         "') -> No such file or directory <schedule:L>\n");
        // The derived file is created, so the next parse of the same schedule succeeds and stores
        // that name.
        raw(c.expect);
        ASSERT_EQ(parse(), 0) << err;
        EXPECT_EQ(ctx.raw_file_names[0], c.expect);
    }
}

// Process 1 takes only A's file from the process element, and the name, terminal and position
// still come from the root. In process 2, the two file elements cancel out, so the default name is
// used.
TEST_F(ParserTest, FileKeyGivenTwiceOrPartlyInsideTheProcess) {
    Sched s;
    // Process 1: A's file from inside the process, everything else from the
    // root.  Process 2: a file reached twice counts as absent.
    s.process = Sched::process_xml("2010/321 12:00:00", "10", "SRC", "A",
                                   "<station key='A'><file>given.raw</file></station>") +
                Sched::process_xml("2010/321 12:00:00", "10", "SRC", "A",
                                   "<station key='A'><file>one.raw</file><file>two.raw</file></station>");
    raw("given.raw");
    load(s);
    ASSERT_EQ(parse(1), 0) << err;
    EXPECT_EQ(ctx.raw_file_names[0], "given.raw");
    EXPECT_STREQ(ctx.station_table[0].name, "ALPHA");
    EXPECT_STREQ(ctx.terminal_table[0].name, "T2");
    EXPECT_EQ(ctx.station_table[0].position[2], 3667470.018);
    ASSERT_EQ(parse(2), 0) << err;
    EXPECT_EQ(ctx.raw_file_names[0], "ALPHA_2010321120000.raw");
}

// A blank name counts as present and is stored empty. The file "sub" is a directory, yet it
// passes, since only its existence is checked. The process epoch also has trailing text, which is
// ignored.
TEST_F(ParserTest, BlankNameIsPresentAndAnyFileSystemObjectPasses) {
    Sched s;
    s.station_a = "<station key='A'><name>   </name><terminal>T2</terminal><file>sub</file></station>";
    s.process = Sched::process_xml("2010/321 12:00:00 and more", "10", "SRC", "A");
    std::filesystem::create_directories(ctx.raw_dir + "/sub");
    load(s);
    ASSERT_EQ(parse(), 0) << err;
    EXPECT_STREQ(ctx.station_table[0].name, "");
}

// 15 characters fit in the name, unit, object and source name; 16 are refused as too long, as
// EachErrorLine shows.
TEST_F(ParserTest, LongValuesRefuseTheProcessInsteadOfBeingCut) {
    Sched s;
    s.station_a = "<station key='A'><name>ABCDEFGHIJKLMNO</name><terminal>T2</terminal>"
                  "<unit>123456789012345</unit><file>x.raw</file></station>";
    s.process = Sched::process_xml("2010/321 12:00:00", "10", "ABCDEFGHIJKLMNO", "A");
    s.sources = "<source name='ABCDEFGHIJKLMNO'><ra>01h00m00</ra><dec>+01d00'00</dec></source>";
    raw("x.raw");
    load(s);
    ASSERT_EQ(parse(), 0) << err;  // 15 characters fit
    EXPECT_STREQ(ctx.station_table[0].name, "ABCDEFGHIJKLMNO");
    EXPECT_STREQ(ctx.unit_table[0], "123456789012345");
    EXPECT_STREQ(ctx.current_process.object, "ABCDEFGHIJKLMNO");
    EXPECT_STREQ(ctx.source_table[0].name, "ABCDEFGHIJKLMNO");
}

// Every line with which the parser refuses a process; `edit` changes the
// good schedule so that exactly that error is met first.
TEST_F(ParserTest, EachErrorLine) {
    // what names the case in failure messages, edit changes a default Sched, and expect is the
    // error line with its line number removed by without_line.
    struct Case { const char* what; std::function<void(Sched&)> edit; std::string expect; };
    // Wraps the given keys in a process element, so each missing-key case leaves out exactly one
    // of e, l, o and st.
    auto proc = [](const char* inner) {
        return std::string("<process>") + inner + "</process>";
    };
    // These are the four process keys of the default schedule; their order sets which error is met
    // first.
    const std::string e = "<epoch>2010/321 12:00:00</epoch>", l = "<length>10</length>",
                      o = "<object>SRC</object>", st = "<stations>AB</stations>";
    const std::string tail = " -> not assigned <schedule:L>\n";
    const std::vector<Case> cases = {
        {"epoch missing", [&](Sched& s) { s.process = proc((l + o + st).c_str()); },
         "ZEMO3 : [ERROR] process[0001]/epoch    -> not assigned  <schedule:L>\n"},
        {"epoch twice", [&](Sched& s) { s.process = proc((e + e + l + o + st).c_str()); },
         "ZEMO3 : [ERROR] process[0001]/epoch    -> not assigned  <schedule:L>\n"},
        {"length missing", [&](Sched& s) { s.process = proc((e + o + st).c_str()); },
         "ZEMO3 : [ERROR] process[0001]/length   -> not assigned  <schedule:L>\n"},
        {"length negative",
         [&](Sched& s) { s.process = Sched::process_xml("2010/321 12:00:00", "-1", "SRC", "AB"); },
         "ZEMO3 : [ERROR] process[0001]/length   -> not between 0 and 4294967295  <schedule:L>\n"},
        {"length beyond 32 bits",
         [&](Sched& s) { s.process = Sched::process_xml("2010/321 12:00:00", "4294967296", "SRC", "AB"); },
         "ZEMO3 : [ERROR] process[0001]/length   -> not between 0 and 4294967295  <schedule:L>\n"},
        {"epoch without seconds",
         [&](Sched& s) { s.process = Sched::process_xml("2010/321 12:00", "10", "SRC", "AB"); },
         "ZEMO3 : process[0001]/epoch    -> illigal format<schedule:L>\n"},
        {"epoch on day 366 of a common year",
         [&](Sched& s) { s.process = Sched::process_xml("2023/366 12:00:00", "10", "SRC", "AB"); },
         "ZEMO3 : process[0001]/epoch    -> illigal format<schedule:L>\n"},
        {"epoch with a 60th second",
         [&](Sched& s) { s.process = Sched::process_xml("2010/321 12:00:60", "10", "SRC", "AB"); },
         "ZEMO3 : process[0001]/epoch    -> illigal format<schedule:L>\n"},
        {"epoch with a 61st second and text after it",
         [&](Sched& s) { s.process = Sched::process_xml("2010/321 12:00:61 UTC", "10", "SRC", "AB"); },
         "ZEMO3 : process[0001]/epoch    -> illigal format<schedule:L>\n"},
        {"object missing", [&](Sched& s) { s.process = proc((e + l + st).c_str()); },
         "ZEMO3 : [ERROR] process[0001]/object   -> not assigned  <schedule:L>\n"},
        {"object too long",
         [&](Sched& s) { s.process = Sched::process_xml("2010/321 12:00:00", "10", "ABCDEFGHIJKLMNOP", "AB"); },
         "ZEMO3 : [ERROR] process[0001]/object   -> too long  <schedule:L>\n"},
        {"stations missing", [&](Sched& s) { s.process = proc((e + l + o).c_str()); },
         "ZEMO3 : [ERROR] process[0001]/stations -> not assigned  <schedule:L>\n"},
        {"stations too long",
         [&](Sched& s) { s.process = Sched::process_xml("2010/321 12:00:00", "10", "SRC", std::string(68, 'A')); },
         "ZEMO3 : [ERROR] process[0001]/stations -> too long  <schedule:L>\n"},
        {"station missing", [&](Sched& s) { s.station_b.clear(); },
         "ZEMO3 : [ERROR] station[@key='B']           -> not assigned <schedule:L>\n"},
        {"station twice", [&](Sched& s) { s.station_b += s.station_b; },
         "ZEMO3 : [ERROR] station[@key='B']           -> not assigned <schedule:L>\n"},
        {"quote as key",
         [&](Sched& s) { s.process = Sched::process_xml("2010/321 12:00:00", "10", "SRC", "A'"); },
         "ZEMO3 : [ERROR] station[@key=''']           -> not assigned <schedule:L>\n"},
        {"name missing", [&](Sched& s) { s.station_b = "<station key='B'><terminal>T1</terminal></station>"; },
         "ZEMO3 : [ERROR] station[@key='B']/name      -> not assigned <schedule:L>\n"},
        {"name twice",
         [&](Sched& s) { s.station_b = "<station key='B'><name>X</name><name>Y</name><terminal>T1</terminal></station>"; },
         "ZEMO3 : [ERROR] station[@key='B']/name      -> not assigned <schedule:L>\n"},
        {"name too long",
         [&](Sched& s) { s.station_b = "<station key='B'><name>ABCDEFGHIJKLMNOP</name><terminal>T1</terminal></station>"; },
         "ZEMO3 : [ERROR] station[@key='B']/name      -> too long <schedule:L>\n"},
        {"terminal missing", [&](Sched& s) { s.station_b = "<station key='B'><name>BRAVO</name></station>"; },
         "ZEMO3 : [ERROR] station[@key='B']/terminal  -> not assigned <schedule:L>\n"},
        {"terminal name too long",
         [&](Sched& s) { s.station_b = "<station key='B'><name>BRAVO</name><terminal>ABCDEFGHIJKLMNOP</terminal></station>"; },
         "ZEMO3 : [ERROR] station[@key='B']/terminal  -> too long <schedule:L>\n"},
        {"unit too long",
         [&](Sched& s) {
             // 16 characters overflow the 15 that a unit holds.
             s.station_b = "<station key='B'><name>BRAVO</name><terminal>T1</terminal><unit>ABCDEFGHIJKLMNOP</unit></station>";
         },
         "ZEMO3 : [ERROR] station[@key='B']/unit      -> too long <schedule:L>\n"},
        {"terminal definition missing, raw file present",
         [&](Sched& s) { s.station_b = "<station key='B'><name>BRAVO</name><terminal>T9</terminal><unit>u1</unit></station>"; },
         "ZEMO3 : [ERROR] terminal[T9]         -> not assigned <schedule:L>\n"},
        {"terminal name with a quote",
         [&](Sched& s) { s.station_b = "<station key='B'><name>BRAVO</name><terminal>T'1</terminal><unit>u1</unit></station>"; },
         "ZEMO3 : [ERROR] terminal[T'1]         -> not assigned <schedule:L>\n"},
        {"terminal definition twice", [&](Sched& s) { s.terminals += s.terminals; },
         "ZEMO3 : [ERROR] terminal[T2]         -> not assigned <schedule:L>\n"},
        {"speed missing",
         [&](Sched& s) { s.terminals = "<terminal name='T2'><channel>1</channel><bit>1</bit><level>1,1</level></terminal>"; },
         "ZEMO3 : [ERROR] terminal[T2]/speed   -> not assigned <schedule:L>\n"},
        {"channel missing",
         [&](Sched& s) { s.terminals = "<terminal name='T2'><speed>1</speed><bit>1</bit><level>1,1</level></terminal>"; },
         "ZEMO3 : [ERROR] terminal[T2]/channel -> not assigned <schedule:L>\n"},
        {"bit missing",
         [&](Sched& s) { s.terminals = "<terminal name='T2'><speed>1</speed><channel>1</channel><level>1,1</level></terminal>"; },
         "ZEMO3 : [ERROR] terminal[T2]/bit     -> not assigned <schedule:L>\n"},
        {"level missing even for 4 bits",
         [&](Sched& s) { s.terminals = "<terminal name='T2'><speed>1</speed><channel>1</channel><bit>4</bit></terminal>"; },
         "ZEMO3 : [ERROR] terminal[T2]/level   -> not assigned <schedule:L>\n"},
        {"clock epoch not a time",
         [&](Sched& s) { s.extra = "<clock key='A'><epoch>yesterday</epoch></clock>"; },
         "ZEMO3 : clock[@key='A']/epoch  -> illigal format<schedule:L>\n"},
        {"clock epoch on day 366 of a common year",
         [&](Sched& s) { s.extra = "<clock key='A'><epoch>2023/366 00:00:00</epoch></clock>"; },
         "ZEMO3 : clock[@key='A']/epoch  -> illigal format<schedule:L>\n"},
        {"clock epoch with a 60th second",
         [&](Sched& s) { s.extra = "<clock key='B'><epoch>2010/320 23:59:60</epoch></clock>"; },
         "ZEMO3 : clock[@key='B']/epoch  -> illigal format<schedule:L>\n"},
        {"shuffle of 31 numbers",
         [&](Sched& s) { s.extra = "<shuffle key='B'>30,29,28,27,26,25,24,23,22,21,20,19,18,17,16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,0</shuffle>"; },
         "ZEMO3 : [ERROR] shuffle[B]  -> not assigned <schedule:L>\n"},
        {"label missing",
         [&](Sched& s) { s.streams = "<stream><channel>1</channel><fft>1024</fft><output>2</output></stream>"; },
         "ZEMO3 : [ERROR] stream[01]/label     -> not assigned <schedule:L>\n"},
        {"label too long",
         [&](Sched& s) { s.streams = "<stream><label>ABCDEFGHIJKLMNOP</label><channel>1</channel><fft>1</fft><output>2</output></stream>"; },
         "ZEMO3 : [ERROR] stream[01]/label     -> too long <schedule:L>\n"},
        {"label empty, in a second stream (the summary would stop before it)",
         [&](Sched& s) { s.streams += "<stream><label>  </label><channel>1</channel><fft>1</fft><output>2</output></stream>"; },
         "ZEMO3 : [ERROR] stream[02]/label     -> empty <schedule:L>\n"},
        {"channel of the second stream missing",
         [&](Sched& s) { s.streams += "<stream><label>X2</label><fft>1024</fft><output>2</output></stream>"; },
         "ZEMO3 : [ERROR] stream[02]/channel   -> not assigned <schedule:L>\n"},
        {"fft missing",
         [&](Sched& s) { s.streams = "<stream><label>X1</label><channel>1</channel><output>2</output></stream>"; },
         "ZEMO3 : [ERROR] stream[01]/fft       -> not assigned <schedule:L>\n"},
        {"output missing",
         [&](Sched& s) { s.streams = "<stream><label>X1</label><channel>1</channel><fft>1</fft></stream>"; },
         "ZEMO3 : [ERROR] stream[01]/output    -> not assigned <schedule:L>\n"},
        {"source missing", [&](Sched& s) { s.sources.clear(); },
         "ZEMO3 : [ERROR] source[     SRC]     -> not assigned <schedule:L>\n"},
        {"ra missing", [&](Sched& s) { s.sources = "<source name='SRC'><dec>+90d00'00.0</dec></source>"; },
         "ZEMO3 : [ERROR] source[     SRC]/ra  -> not assigned <schedule:L>\n"},
        {"ra not in its form", [&](Sched& s) { s.sources = "<source name='SRC'><ra>12:00:00</ra><dec>+90d00'00.0</dec></source>"; },
         "ZEMO3 : [ERROR] source[     SRC]/ra  -> not assigned <schedule:L>\n"},
        {"dec missing", [&](Sched& s) { s.sources = "<source name='SRC'><ra>12h00m00.0</ra></source>"; },
         "ZEMO3 : [ERROR] source[     SRC]/dec -> not assigned <schedule:L>\n"},
        {"dec not in its form", [&](Sched& s) { s.sources = "<source name='SRC'><ra>12h00m00.0</ra><dec>+90:00:00</dec></source>"; },
         "ZEMO3 : [ERROR] source[     SRC]/dec -> not assigned <schedule:L>\n"},
        {"Multi without a source named None",
         [&](Sched& s) { s.process = Sched::process_xml("2010/321 12:00:00", "10", "Multi", "AB"); },
         "ZEMO3 : [ERROR] source[    None]     -> not assigned <schedule:L>\n"},
        {"Multi with a long source name",
         [&](Sched& s) {
             // With the object Multi, each stream names its own source. Without one, the lookup is
             // for "None", as in the case before.
             s.process = Sched::process_xml("2010/321 12:00:00", "10", "Multi", "AB");
             // The 17-character source name is printed whole, overflowing the 8-column field seen
             // in "[     SRC]".
             s.streams = "<stream><label>X1</label><source>ABCDEFGHIJKLMNOPQ</source><channel>1</channel><fft>1</fft><output>2</output></stream>";
         },
         "ZEMO3 : [ERROR] source[ABCDEFGHIJKLMNOPQ]     -> too long <schedule:L>\n"},
    };
    for (const Case& c : cases) {
        Sched s;
        c.edit(s);
        load(s);
        // The counts are preset to values that parse never produces here, to show that a refused
        // process leaves them untouched.
        ctx.station_count = 17;
        ctx.stream_count = 18;
        EXPECT_EQ(parse(), -1) << c.what;
        EXPECT_EQ(without_line(err), c.expect) << c.what;
        // Counts are stored only by a process read without error.
        EXPECT_EQ(ctx.station_count, 17) << c.what;
        EXPECT_EQ(ctx.stream_count, 18) << c.what;
    }
}

// Integers are read leniently, but a number that its field cannot hold
// refuses the process instead of being wrapped into 32 bits: a length or
// speed of -1 would otherwise run for 136 years or at 4295 Msps, and a
// clock epoch of 1969 would become one of 2106.
TEST_F(ParserTest, NumbersBeyondTheirFieldsRefuseTheProcess) {
    // value is passed to edit so that the failure message and the edit share one string.
    struct Case { const char* what; std::function<void(Sched&, const std::string&)> edit; const char* value;
                  std::string expect; };
    auto terminal = [](const char* speed, const char* channel, const char* bit) {
        return std::string("<terminal name='T1'><speed>") + speed + "</speed><channel>" + channel +
               "</channel><bit>" + bit + "</bit><level>-1,1</level></terminal>";
    };
    // T2 is station A's terminal and stays valid, so only T1's fields are varied.
    const std::string t2 =
        "<terminal name='T2'><speed>1</speed><channel>1</channel><bit>1</bit><level>1,1</level></terminal>";
    auto speed = [&](Sched& s, const std::string& v) { s.terminals = terminal(v.c_str(), "1", "1") + t2; };
    auto channel = [&](Sched& s, const std::string& v) { s.terminals = terminal("1", v.c_str(), "1") + t2; };
    auto bit = [&](Sched& s, const std::string& v) { s.terminals = terminal("1", "1", v.c_str()) + t2; };
    auto stream = [](const std::string& channel, const std::string& fft, const std::string& output,
                     const std::string& special = "") {
        return "<stream><label>X1</label><channel>" + channel + "</channel><fft>" + fft + "</fft><output>" + output +
               "</output>" + special + "</stream>";
    };
    auto stream_channel = [&](Sched& s, const std::string& v) { s.streams = stream(v, "16", "1"); };
    auto fft = [&](Sched& s, const std::string& v) { s.streams = stream("1", v, "1"); };
    auto output = [&](Sched& s, const std::string& v) { s.streams = stream("1", "16", v); };
    auto offset = [&](Sched& s, const std::string& v) {
        s.streams = stream("1", "16", "1", "<special key='B'><offset>" + v + "</offset></special>");
    };
    auto special_channel = [&](Sched& s, const std::string& v) {
        s.streams = stream("1", "16", "1", "<special key='B'><channel>" + v + "</channel></special>");
    };
    // Each expected line below is this tail after the field name padded to its column.
    const std::string tail = " -> out of range <schedule:L>\n";
    // speed is held in 32 unsigned bits and the other fields in 32 signed bits. 4294967297 would
    // wrap to 1 and 4294967312 to 16, both plausible values, so the range check refuses them
    // instead.
    const std::vector<Case> cases = {
        {"negative speed", speed, "-1", "ZEMO3 : [ERROR] terminal[T1]/speed  " + tail},
        {"speed of 2^32", speed, "4294967296", "ZEMO3 : [ERROR] terminal[T1]/speed  " + tail},
        {"speed beyond 64 bits", speed, "99999999999999999999", "ZEMO3 : [ERROR] terminal[T1]/speed  " + tail},
        {"channel of 2^31", channel, "2147483648", "ZEMO3 : [ERROR] terminal[T1]/channel" + tail},
        {"bit below -2^31", bit, "-2147483649", "ZEMO3 : [ERROR] terminal[T1]/bit    " + tail},
        {"stream channel of 2^32 + 1", stream_channel, "4294967297", "ZEMO3 : [ERROR] stream[01]/channel  " + tail},
        {"fft of 2^32 + 16", fft, "4294967312", "ZEMO3 : [ERROR] stream[01]/fft      " + tail},
        {"output of 2^31", output, "2147483648", "ZEMO3 : [ERROR] stream[01]/output   " + tail},
        {"special offset of 2^31", offset, "2147483648",
         "ZEMO3 : [ERROR] stream[01]/special[@key='B']/offset " + tail},
        {"special channel of 2^32 + 2", special_channel, "4294967298",
         "ZEMO3 : [ERROR] stream[01]/special[@key='B']/channel" + tail},
    };
    for (const Case& c : cases) {
        Sched s;
        c.edit(s, c.value);
        load(s);
        EXPECT_EQ(parse(), -1) << c.what;
        EXPECT_EQ(without_line(err), c.expect) << c.what;
    }

    // A clock epoch lies in the 32 bits of its field, whether given or
    // taken from the process epoch.  The line names the key that the
    // schedule holds: the clock's epoch when given, else the process epoch
    // (also when a clock without an epoch of its own is defined).
    const std::string clock_line = "ZEMO3 : [ERROR] clock[@key='A']/epoch  -> out of range <schedule:L>\n";
    const std::string process_line = "ZEMO3 : [ERROR] process[0001]/epoch    -> out of range  <schedule:L>\n";
    struct EpochCase { std::string process_epoch, clock, expect; };
    // 2106/038 06:28:16 is one second past the largest epoch_sec, which is UINT32_MAX as checked
    // below. 1969/365 23:59:59 is one second before epoch_sec 0.
    const std::vector<EpochCase> epochs = {
        {"2106/038 06:28:16", "", process_line},
        {"1969/365 23:59:59", "", process_line},
        {"1969/365 23:59:59", "<clock key='A'><delay>1e-6</delay></clock>", process_line},
        {"2010/321 12:00:00", "<clock key='A'><epoch>2106/038 06:28:16</epoch></clock>", clock_line},
        {"2010/321 12:00:00", "<clock key='A'><epoch>1969/365 23:59:59</epoch></clock>", clock_line}};
    for (const EpochCase& c : epochs) {
        Sched s;
        s.process = Sched::process_xml(c.process_epoch, "10", "SRC", "AB");
        s.extra = c.clock;
        int64_t t = 0;
        ASSERT_TRUE(parse_time_text(c.process_epoch, &t));
        // A's raw file is created for this epoch's stamp so that the range check, not a missing
        // file, is the error met.
        raw("ALPHA_" + stamp_text(t) + ".raw");
        load(s);
        EXPECT_EQ(parse(), -1) << c.process_epoch << " " << c.clock;
        EXPECT_EQ(without_line(err), c.expect) << c.process_epoch << " " << c.clock;
    }

    // The ends of each range still fit.
    Sched s;
    // These values sit exactly at the ends of each range: length and speed at UINT32_MAX, clock
    // epochs 0 and UINT32_MAX, and the signed fields at INT32_MIN and INT32_MAX.
    s.process = Sched::process_xml("2010/321 12:00:00", "4294967295", "SRC", "AB");
    s.extra = "<clock key='A'><epoch>1970/001 00:00:00</epoch></clock>"
              "<clock key='B'><epoch>2106/038 06:28:15</epoch></clock>";
    s.terminals = terminal("4294967295", "-2147483648", "2147483647") + t2;
    s.streams = stream("2147483647", "-2147483648", "2147483647",
                       "<special key='B'><offset>-2147483648</offset><channel>-2147483648</channel></special>");
    load(s);
    ASSERT_EQ(parse(), 0) << err;
    EXPECT_EQ(ctx.current_process.length, 4294967295u);
    EXPECT_EQ(ctx.clock_table[0].epoch_sec, 0u);
    EXPECT_EQ(ctx.clock_table[1].epoch_sec, UINT32_MAX);
    EXPECT_EQ(ctx.terminal_table[1].speed, 4294967295u);
    EXPECT_EQ(ctx.terminal_table[1].channel, INT32_MIN);
    EXPECT_EQ(ctx.terminal_table[1].bit, INT32_MAX);
    EXPECT_EQ(ctx.stream_table[0].channel, INT32_MAX);
    EXPECT_EQ(ctx.stream_table[0].fft, INT32_MIN);
    EXPECT_EQ(ctx.stream_table[0].output, INT32_MAX);
    EXPECT_EQ(ctx.special_table[1][0].offset, INT32_MIN);
    EXPECT_EQ(ctx.special_table[1][0].channel, INT32_MIN);
}

// Station B's terminal T9 is undefined and its raw file does not exist. The stat error appears, so
// the raw file is checked before the terminal is looked up.
TEST_F(ParserTest, MissingRawFileIsReportedBeforeTheTerminal) {
    Sched s;
    s.station_b = "<station key='B'><name>CHARLIE</name><terminal>T9</terminal></station>";
    load(s);
    ASSERT_EQ(parse(), -1);
    EXPECT_EQ(without_line(err), "File : stat('" + ctx.raw_dir +
                                     "/CHARLIE_2010321120000.raw') -> No such file or directory <schedule:L>\n");
}

// Eleven copies of the good process, then an empty one as process 12; its number is zero-padded to
// 0012 in the error line.
TEST_F(ParserTest, ProcessNumberIsPrintedWithFourDigits) {
    Sched s;
    std::string good = s.process;
    s.process.clear();
    for (int k = 0; k < 11; k++) s.process += good;
    s.process += "<process/>";
    load(s);
    ASSERT_EQ(parse(11), 0) << err;
    ASSERT_EQ(parse(12), -1);
    EXPECT_EQ(without_line(err), "ZEMO3 : [ERROR] process[0012]/epoch    -> not assigned  <schedule:L>\n");
}

// Process 2 has only station A and a stream with just a label, and process 3 has station B and an
// empty stream. Any key a stream leaves out is taken from the root's first stream.
TEST_F(ParserTest, EachProcessClearsItsTablesFirst) {
    Sched s;
    s.process += Sched::process_xml("2010/321 12:00:00", "10", "SRC", "A",
                                    "<stream><label>P2</label></stream>") +
                 Sched::process_xml("2010/321 12:00:00", "10", "SRC", "B", "<stream/>");
    load(s);
    ASSERT_EQ(parse(1), 0) << err;
    EXPECT_EQ(ctx.station_count, 2);
    ASSERT_EQ(parse(2), 0) << err;
    EXPECT_EQ(ctx.station_count, 1);
    // Entry 1 was filled by process 1; process 2 reads one station, so an empty name shows the
    // tables were cleared before reading.
    EXPECT_STREQ(ctx.station_table[1].name, "");
    EXPECT_STREQ(ctx.terminal_table[1].name, "");
    EXPECT_STREQ(ctx.stream_table[0].label, "P2");
    // Process 3's empty stream takes every key from the root's first one.
    ASSERT_EQ(parse(3), 0) << err;
    EXPECT_STREQ(ctx.stream_table[0].label, "X1");
    EXPECT_EQ(ctx.stream_table[0].fft, 1024);
    // Process 3 lists only B, so BRAVO lands in entry 0.
    EXPECT_STREQ(ctx.station_table[0].name, "BRAVO");
}
