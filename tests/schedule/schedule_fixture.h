// A small schedule built from named parts, loaded from a scratch directory
// with its raw files, for the parser tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/context.h"
#include "common/util.h"
#include "schedule/schedule.h"
#include "test_support.h"

// The parts of a two-station schedule with one stream; tests replace parts.
struct Sched {
    std::string station_a =
        "<station key='A'><name>ALPHA</name><terminal>T2</terminal>"
        "<pos-x>-3961788.974</pos-x><pos-y>3243597.492</pos-y><pos-z>3667470.018</pos-z></station>";
    std::string station_b = "<station key='B'><name>BRAVO</name><terminal>T1</terminal><unit>u1</unit></station>";
    std::string terminals =
        "<terminal name='T2'><speed>16000000</speed><channel>4</channel><bit>2</bit>"
        "<level>-1.5,-0.5,0.5,1.5</level></terminal>"
        "<terminal name='T1'><speed>32000000</speed><channel>1</channel><bit>1</bit><level>-1,1</level></terminal>";
    std::string sources = "<source name='SRC'><ra>12h00m00.0</ra><dec>+90d00'00.0</dec></source>";
    std::string streams =
        "<stream><label>X1</label><frequency>8.2e9</frequency><channel>1</channel><fft>1024</fft>"
        "<output>2</output></stream>";
    std::string extra;  // anything else under the root
    std::string process = process_xml("2010/321 12:00:00", "10", "SRC", "AB");

    static std::string process_xml(const std::string& epoch, const std::string& length, const std::string& object,
                                   const std::string& stations, const std::string& inside = "") {
        return "<process><epoch>" + epoch + "</epoch><length>" + length + "</length><object>" + object +
               "</object><stations>" + stations + "</stations>" + inside + "</process>";
    }

    std::string xml() const {
        return "<?xml version='1.0'?>\n<schedule>\n" + station_a + "\n" + station_b + "\n" + terminals + "\n" +
               sources + "\n" + streams + "\n" + extra + "\n" + process + "\n</schedule>\n";
    }
};

// Replaces the line numbers in "<schedule:NNN>" so that messages compare
// whole.
inline std::string without_line(const std::string& text) {
    const std::string tag = "<schedule:";
    std::string out;
    size_t from = 0, at;
    while ((at = text.find(tag, from)) != std::string::npos) {
        size_t end = at + tag.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
        out += text.substr(from, at - from) + tag;
        if (end > at + tag.size() && end < text.size() && text[end] == '>') {
            out += "L";
        } else {
            out += text.substr(at + tag.size(), end - at - tag.size());
        }
        from = end;
    }
    return out + text.substr(from);
}

class ScheduleTest : public ::testing::Test {
protected:
    TempDir dir;
    xmlXPathContextPtr xpath = nullptr;
    std::string err;  // standard error of the last parse

    void SetUp() override {
        reset_context();
        ctx.raw_dir = dir.file("raw");
        raw("ALPHA_2010321120000.raw");
        raw("BRAVO_2010321120000_u1.raw");
    }
    void TearDown() override { close_schedule(xpath); }

    // Creates an empty raw file in the raw directory.
    void raw(const std::string& name) { write_file(ctx.raw_dir + "/" + name, ""); }

    void load(const std::string& xml) {
        close_schedule(xpath);
        write_file(dir.file("s.xml"), xml);
        xpath = open_schedule(dir.file("s.xml"));
        ASSERT_NE(xpath, nullptr);
    }
    void load(const Sched& s) { load(s.xml()); }

    // Parses process n into the context; keeps its standard error in `err`.
    int parse(int n = 1, const std::string& remove = "") {
        testing::internal::CaptureStderr();
        int r = parse_process(xpath, n, ctx.current_process, ctx.station_count, ctx.stream_count, remove);
        err = testing::internal::GetCapturedStderr();
        return r;
    }
};
