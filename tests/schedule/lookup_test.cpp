// Value trimming and the lookup rule: inside the process first, under the
// root second, each key path by itself, and only a count of 1 is a value.
#include "schedule_fixture.h"

TEST(TrimValue, FirstNonBlankLineWithoutSurroundingBlanks) {
    struct Case { const char* text; const char* expect; };
    const Case cases[] = {
        {"KASHIMA", "KASHIMA"},
        {"  KASHIMA   ", "KASHIMA"},
        {"\n\t  first line  \n  second line\n", "first line"},
        {"\n\n\n   x", "x"},
        {"a b\t", "a b\t"},       // only blanks are removed at the end
        {"a b \t ", "a b \t"},
        {"   \n\t  \n", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_value(c.text), c.expect) << (c.text ? c.text : "(null)");
}

class LookupTest : public ScheduleTest {};

TEST_F(LookupTest, ProcessFirstRootSecondEachPathByItself) {
    load("<schedule>"
         "<station key='A'><name>ROOTNAME</name><terminal>T</terminal><file>root.raw</file></station>"
         "<process><station key='A'><file>\n   proc.raw  \n  ignored\n</file></station></process>"
         "<process/>"
         "</schedule>");
    std::string v;
    // Process 1 holds only a file for A: the file comes from it, the name
    // from the root's definition with the same key.
    EXPECT_EQ(process_value(xpath, "station[@key='A']/file", 1, &v), 1);
    EXPECT_EQ(v, "proc.raw");
    EXPECT_EQ(process_value(xpath, "station[@key='A']/name", 1, &v), 1);
    EXPECT_EQ(v, "ROOTNAME");
    EXPECT_EQ(process_value(xpath, "station[@key='A']/file", 2, &v), 1);
    EXPECT_EQ(v, "root.raw");
    EXPECT_EQ(process_value(xpath, "station[@key='B']/name", 1, &v), 0);
    EXPECT_EQ(v, "");
    // A value buffer is optional, and the count comes alone.
    EXPECT_EQ(process_value(xpath, "station[@key='A']", 1, nullptr), 1);
}

TEST_F(LookupTest, DuplicatesAreCountedWhereTheLookupStops) {
    load("<schedule>"
         "<unit>r1</unit><unit>r2</unit><speed>7</speed>"
         "<process><unit>p1</unit><unit>p2</unit></process>"
         "<process><speed>9</speed></process>"
         "<process/>"
         "</schedule>");
    std::string v;
    EXPECT_EQ(process_value(xpath, "unit", 1, &v), 2);
    EXPECT_EQ(v, "p1");
    EXPECT_EQ(process_value(xpath, "unit", 3, &v), 2);  // none inside: the root's two
    EXPECT_EQ(v, "r1");
    EXPECT_EQ(process_value(xpath, "speed", 2, &v), 1);  // inside once: the root is not asked
    EXPECT_EQ(v, "9");
    EXPECT_EQ(xpath_value(xpath, "/schedule/process", nullptr), 3);
    EXPECT_EQ(xpath_value(xpath, "/schedule/process[2]/speed", &v), 1);
    EXPECT_EQ(v, "9");
}

TEST_F(LookupTest, PathsThatCannotBeEvaluatedMatchNothingQuietly) {
    load("<schedule><terminal name='T'><speed>1</speed></terminal></schedule>");
    std::string v = "old";
    testing::internal::CaptureStderr();
    EXPECT_EQ(xpath_value(xpath, "/schedule/terminal[@name=''']", &v), 0);
    EXPECT_EQ(v, "");
    EXPECT_EQ(process_value(xpath, name_path("terminal[@name='%s']", "T'"), 1, &v), 0);
    // A name that would close the literal early cannot reach other nodes.
    EXPECT_EQ(name_path("terminal[@name='%s']/speed", "x' or @name!='x"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(process_value(xpath, name_path("terminal[@name='%s']/speed", "T"), 1, &v), 1);
    EXPECT_EQ(v, "1");
}

TEST_F(LookupTest, ValueOfAnElementIsItsFirstChildText) {
    load("<schedule><station key='A'>\n  <name>N</name></station><empty/><blank>   </blank></schedule>");
    std::string v = "old";
    EXPECT_EQ(xpath_value(xpath, "/schedule/station", &v), 1);
    EXPECT_EQ(v, "");  // its first child is the line break before <name>
    EXPECT_EQ(xpath_value(xpath, "/schedule/empty", &v), 1);
    EXPECT_EQ(v, "");
    EXPECT_EQ(xpath_value(xpath, "/schedule/blank", &v), 1);
    EXPECT_EQ(v, "");
}

TEST(OpenSchedule, UnreadableOrBrokenFileGivesNoContext) {
    TempDir dir;
    write_file(dir.file("broken.xml"), "<schedule><process>");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_schedule(dir.file("missing.xml")), nullptr);
    EXPECT_EQ(open_schedule(dir.file("broken.xml")), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("missing.xml"), std::string::npos) << err;  // libxml2's own words
    EXPECT_EQ(xpath_value(nullptr, "/schedule/process", nullptr), 0);
}
