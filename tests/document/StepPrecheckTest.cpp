// The STEP text check that keeps the kernel's reader from recursing on a
// cycle of oriented edges.
#include "document/StepPrecheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs StepTextOrientedEdgesSound over short STEP snippets, each paired with the verdict it must
// give. An ORIENTED_EDGE whose edge element leads back to itself or names no instance is unsound,
// while a chain that ends at an EDGE_CURVE passes, even when several edges share that curve.
// References inside quoted names or comments must not count.
TEST(StepPrecheck, FindsCyclesOfOrientedEdgesAndEdgesOfNoInstance) {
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
        {"a nested argument", "#1=ORIENTED_EDGE('',*,*,(#1),.T.);", true},
        {"no data", "", true},
    };
    for (const auto& c : cases) {
        // The rows share one EXPECT_EQ, so the trace tells which of them failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StepTextOrientedEdgesSound(c.data), c.sound);
    }
    // A path that cannot be opened gives the same verdict as empty text, so true does not prove
    // that the file exists.
    EXPECT_TRUE(StepOrientedEdgesSound("/no/such/file.step"));
}

}  // namespace
