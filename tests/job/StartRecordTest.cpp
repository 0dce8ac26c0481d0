/*
 * Checks the start record as text: what BuildStartRecord and AppendStartUiSuffix write must load
 * in Python's json module and read back through the field readers. The first test goes from
 * parameters to record and back; the second feeds the readers a handwritten text of odd and broken
 * values.
 */
#include "job/StartRecord.h"

#include <gtest/gtest.h>

#include <clocale>

#include "JobTestSupport.h"
#include "support/TestSupport.h"

namespace {

StartParams Sample() {
    StartParams p;
    p.layerStart = 2;
    p.layerEnd = 40;
    p.hatchCount = 3;
    p.ip = "127.0.0.1";
    p.port = 9600;
    p.penNo = 1;
    p.markTimeoutSec = 120;
    p.moveTimeoutSec = 30;
    p.kqmPath = "C:\\Orvo\\base.kqm";
    // The quotes and the trailing backslash need escaping; an unescaped last backslash would
    // swallow the closing quote of the string.
    p.folder = "D:\\out\\part \"A\"\\";
    p.bottomUp = true;
    return p;
}

// Python's json module loads the text.
bool PythonJsonLoads(const std::string& text) {
    // The folder has to outlive the command, which opens the file by path. json.load raises on
    // malformed text, which makes Python exit with a nonzero code.
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "r.json", text);
    return testsupport::RunCommand(testsupport::Python() +
                                   " -c 'import json,sys; json.load(open(sys.argv[1]))' " +
                                   jobtest::Quote((dir / "r.json").string())) == 0;
}

}  // namespace

TEST(StartRecord, RecordsAreJsonAndReadBack) {
    StartParams p = Sample();
    const std::string plain = BuildStartRecord(p);
    // rfind with position 0 can match only at the start, so 0 means the record begins with exactly
    // this text.
    EXPECT_EQ(plain.rfind("{\"layerStart\":2,\"layerEnd\":40,\"hatchCount\":3,\"ip\":\"127.0.0.1\","
                          "\"port\":9600,",
                          0),
              0u);
    EXPECT_TRUE(PythonJsonLoads(plain)) << plain;
    p.resumeFrom = StartResumeFrom{"polish", 0, 2, 1, 5};
    const std::string resumed = BuildStartRecord(p);
    StartUiState ui{1, 9, 2, 7, true, 0, true};
    const std::string full = AppendStartUiSuffix(resumed, ui);
    EXPECT_TRUE(PythonJsonLoads(full)) << full;
    // The suffix sits after resumeFrom, before the outer brace.
    EXPECT_LT(full.find("\"resumeFrom\""), full.find("\"uiSlot\""));
    // The expected ending is 16 characters long, the closing brace included.
    EXPECT_EQ(full.substr(full.size() - 16), "\"uiContParts\":1}");
    // Fields read back: strings unchanged, the resume block from its key on.
    EXPECT_EQ(ReadJsonStringField(full, "folder"), p.folder);
    EXPECT_EQ(ReadJsonStringField(full, "kqmPath"), p.kqmPath);
    EXPECT_EQ(ReadJsonIntField(full, "port", 0), 9600);
    EXPECT_EQ(ReadJsonIntField(full, "uiRegion", -1), 2);
    EXPECT_EQ(ReadJsonIntField(full, "uiRegionEnd", -1), 7);
    const std::string from = full.substr(full.find("\"resumeFrom\":"));
    EXPECT_EQ(ReadJsonIntField(from, "region", 0), 5);
    EXPECT_EQ(ReadJsonStringField(from, "slotType"), "polish");
    // A long folder is kept whole (and layerOrder behind it survives).
    p.folder = std::string(4000, 'x');
    const std::string big = BuildStartRecord(p);
    EXPECT_EQ(ReadJsonStringField(big, "folder"), p.folder);
    EXPECT_EQ(ReadJsonStringField(big, "layerOrder"), "bottom_up");
    EXPECT_EQ(AppendStartUiSuffix("no brace", ui), "no brace");
    // The length 3 is needed: built from the bare literal, the string would end at the NUL and
    // hold just "a".
    p.folder = std::string("a\0b", 3);
    EXPECT_EQ(ReadJsonStringField(BuildStartRecord(p), "folder"), p.folder);
}

TEST(StartRecord, FieldReaderTable) {
    const std::string t =
        "{\"a\":12,\"b\": -7x,\"c\":\"str\",\"d\":99999999999,\"e\":\"a\\\\b\\\"c\",\"f\": "
        "\t2.5e1,\"g\":abc,\"h\":\"open";
    EXPECT_EQ(ReadJsonIntField(t, "a", -1), 12);
    // Reading skips the space and stops at the x, so the number before it counts.
    EXPECT_EQ(ReadJsonIntField(t, "b", -1), -7);
    EXPECT_EQ(ReadJsonIntField(t, "c", -1), -1);  // a string value
    EXPECT_EQ(ReadJsonIntField(t, "d", -1), -1);  // overflow
    EXPECT_EQ(ReadJsonIntField(t, "z", -1), -1);  // missing
    EXPECT_DOUBLE_EQ(ReadJsonNumberField(t, "f", 0), 25.0);
    EXPECT_DOUBLE_EQ(ReadJsonNumberField(t, "g", -3), -3.0);
    // 1e999 is beyond the range of a double, so the default comes back.
    EXPECT_DOUBLE_EQ(ReadJsonNumberField("{\"v\":1e999}", "v", 4), 4.0);
    EXPECT_EQ(ReadJsonStringField(t, "c"), "str");
    EXPECT_EQ(ReadJsonStringField(t, "e"), "a\\b\"c");
    // The raw reader undoes no escapes and ends at the first quote, even one behind a backslash.
    EXPECT_EQ(ReadJsonRawStringField(t, "e"), "a\\\\b\\");
    EXPECT_EQ(ReadJsonStringField(t, "h"), "open");  // the rest of the text
    EXPECT_EQ(ReadJsonRawStringField(t, "h"), "");
    EXPECT_EQ(ReadJsonStringField(t, "a"), "");  // not a string
    // An old record (backslashes doubled, nothing else escaped) reads as before.
    EXPECT_EQ(ReadJsonStringField("{\"folder\":\"C:\\\\t\\\\n\"}", "folder"), "C:\\t\\n");
    // Under a comma-decimal locale numbers still read with a point.
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    // setlocale returns null where this locale is not installed, and the checks are then skipped.
    // The old name was copied first because a later setlocale call may overwrite the returned
    // text.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        EXPECT_DOUBLE_EQ(ReadJsonNumberField("{\"x\":0.25}", "x", 0), 0.25);
        EXPECT_EQ(BuildStartRecord(Sample()).find(','),
                  BuildStartRecord(Sample()).find(",\"layerEnd\""));
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
}
