// The STEP and IGES text checks that keep the kernel's readers from
// recursing on references that lead back to where they started.
#include "document/CadFilePrecheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Each case pairs STEP text with the verdict expected of it. With #1 naming #2 and #2 naming #1
// the walk comes back to its start, so the answer is false; a reference to an absent #9 is false
// too. A doubled quote stays inside its string, so neither the semicolon nor the #1 in '#1;''#1'
// counts.
TEST(CadFilePrecheck, FindsCyclesOfOrientedEdgesAndEdgesOfNoInstance) {
    const struct {
        const char* what;
        const char* data;
        bool sound;
    } cases[] = {
        {"an edge of its own", "#1=ORIENTED_EDGE('',*,*,#1,.T.);", false},
        {"two edges of each other",
         "#1=ORIENTED_EDGE('',*,*,#2,.T.);#2=ORIENTED_EDGE('',*,*,#1,.F.);", false},
        {"spaces, line breaks and a name", "#7 = ORIENTED_EDGE ( 'e' , * , * ,\n #7 , .T. ) ;",
         false},
        {"a chain to an edge curve",
         "#1=ORIENTED_EDGE('',*,*,#2,.T.);#2=ORIENTED_EDGE('',*,*,#3,.T.);"
         "#3=EDGE_CURVE('',#4,#5,#6,.T.);",
         true},
        {"edges sharing one edge curve",
         "#1=ORIENTED_EDGE('',*,*,#3,.T.);#2=ORIENTED_EDGE('',*,*,#3,.F.);"
         "#3=EDGE_CURVE('',#4,#5,#6,.T.);",
         true},
        {"an edge element that names no instance", "#1=ORIENTED_EDGE('',*,*,#9,.T.);", false},
        {"a reference inside a name",
         "#1=ORIENTED_EDGE('#1;''#1',*,*,#2,.T.);#2=EDGE_CURVE('',#4,#5,#6,.T.);", true},
        {"a commented-out instance",
         "/* #1=ORIENTED_EDGE('',*,*,#1,.T.); */#1=ORIENTED_EDGE('',*,*,#2,.T.);"
         "#2=EDGE_CURVE('',#4,#5,#6,.T.);",
         true},
        {"a stray quote in the header before a cycle",
         "FILE_DESCRIPTION((\x07'),'2;1');#1=ORIENTED_EDGE('',*,*,#1,.T.);", false},
        {"a nested argument", "#1=ORIENTED_EDGE('',*,*,(#1),.T.);", true},
        {"no data", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StepTextOrientedEdgesSound(c.data), c.sound);
    }
    // A path that cannot be opened gives true, as empty text does.
    EXPECT_TRUE(StepOrientedEdgesSound("/no/such/file.step"));
}

// One parameter-data line of an IGES file: 64 columns of data, the entry's
// directory pointer, "P" and a sequence number.
std::string IgesLine(const std::string& data, int entry, int seq) {
    // The tail takes 17 characters and the terminator while both numbers have at most seven
    // digits. With 64 columns of data the P lands in column 73 and the line is 80 long.
    char tail[24];
    std::snprintf(tail, sizeof tail, " %7dP%7d\n", entry, seq);
    // The data must be at most 64 characters, or the unsigned subtraction wraps round.
    return data + std::string(64 - data.size(), ' ') + tail;
}

TEST(CadFilePrecheck, FindsIgesCompositeCurvesThatContainThemselves) {
    // The seven characters and 65 blanks fill the 72 columns before the section letter G.
    const std::string global = std::string("1H,,1H;") + std::string(65, ' ') + "G      1\n";
    const std::string surface = IgesLine("128,1,1,1,1,0,0,1,0,0;", 1, 1);
    // In the surface curve case entry 3 names curve 9, whose members are 11 and 3, which closes
    // the loop. In the two-line case the record goes on until its semicolon, so the 3 on the
    // second line still makes entry 3 contain itself.
    const struct {
        const char* what;
        std::string lines;
        bool acyclic;
    } cases[] = {
        {"a composite curve of lines",
         IgesLine("102,2,5,7;", 3, 2) + IgesLine("110,0.,0.,0.,1.,0.,0.;", 5, 3) +
             IgesLine("110,1.,0.,0.,1.,1.,0.;", 7, 4),
         true},
        {"a composite curve of itself", IgesLine("102,2,3,5;", 3, 2), false},
        {"a curve on a surface inside its own model-space curve",
         IgesLine("142,0,1,0,9,2;", 3, 2) + IgesLine("102,2,11,3;", 9, 3), false},
        {"a record over two lines", IgesLine("102,3,5,", 3, 2) + IgesLine("7,3;", 3, 3), false},
        {"pointers after the record end are not read", IgesLine("102,1,5;3,3", 3, 2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IgesTextCurveReferencesAcyclic(global + surface + c.lines), c.acyclic);
    }
    EXPECT_TRUE(IgesCurveReferencesAcyclic("/no/such/file.igs"));
}

}  // namespace
