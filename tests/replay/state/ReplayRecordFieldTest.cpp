/*
 * Checks how a field's value is cut from a record line, complete or cut short: a table drives most
 * cases, and a separate test covers a NUL byte, which the table's C strings cannot carry.
 */
#include "replay/state/ReplayRecordField.h"

#include <gtest/gtest.h>

namespace {

struct FieldCase {
    const char* what;
    const char* line;
    const char* key;
    // Empty for a missing key and for an empty value alike, so the result does not tell them
    // apart.
    const char* expected;
};

// Ending p at its first bar would give {"a":"x instead of {"a":"x|y]"}.
const char kOp[] =
    "[OP |2024-03-05T07:08:09.045|seq=00001|cat=Model|act=Load|ok=1|msg=done|p={\"a\":\"x|y]\"}]";
const char kTape[] =
    "[DBG|2024-03-05T07:08:09.045|seq=00007|cat=Tape|act=Tx|msg=|p={\"d\":\"FILE[]\\r\\n\",\"t\":5}"
    "]";

const FieldCase kCases[] = {
    {"a middle field ends at the next bar", kOp, "cat", "Model"},
    {"a field ends at ']' when it is the last", "[SES|ts|seq=1|doc=a.slc|docPath=/x/a.slc]",
     "docPath", "/x/a.slc"},
    {"the key must be a whole field name ('at' is not 'cat')", kOp, "at", ""},
    {"a missing key gives nothing", kOp, "host", ""},
    {"an empty value", kTape, "msg", ""},
    {"the parameters keep their bars and brackets", kOp, "p", "{\"a\":\"x|y]\"}"},
    {"the parameters of a tape record keep '[]'", kTape, "p", "{\"d\":\"FILE[]\\r\\n\",\"t\":5}"},
    {"parameters of a cut line run to its end", "[OP |t|cat=A|p={\"k\":1", "p", "{\"k\":1"},
    {"only one closing bracket is taken from the parameters", "[OP |t|p={}]]", "p", "{}]"},
    {"a field of a cut line runs to its end", "[OP |t|cat=Mod", "cat", "Mod"},
    {"the first occurrence counts", "|cat=A|cat=B]", "cat", "A"},
    {"a line shorter than the needle", "|ca", "cat", ""},
    {"an empty line", "", "p", ""},
};

TEST(ReplayRecordField, ReadsTheFieldsOfRecordLines) {
    for (const FieldCase& c : kCases) {
        EXPECT_EQ(ReplayRecordField(c.line, c.key), c.expected) << c.what;
    }
}

// Both lengths are explicit because a string built from the bare literal would stop at the NUL; 24
// and 5 include it and must change with the text.
TEST(ReplayRecordField, KeepsEmbeddedNulBytes) {
    const std::string line("[DBG|t|cat=Ta\0pe|act=Rx]", 24);
    EXPECT_EQ(ReplayRecordField(line, "cat"), std::string("Ta\0pe", 5));
}

}  // namespace
