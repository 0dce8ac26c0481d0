// Where a 3D-forming run's layers end against the part and its Z range, and
// the question before a removal run that goes on under the part's bottom.
#include "settings/FormingDepth.h"

#include "tests/settings/SettingsTestSupport.h"

namespace {

using namespace settings;
using settingstest::Res;

constexpr double kH = 0.05f;  // the recipe's layer height as the run takes it

struct DepthCase {
    const char* what;
    int32_t layers;  // requested; 0: the range's
    double zTop, zBottom;
    bool subtractive;
    bool partKnown;
    double partTop, partBottom;
    double runLayers, underPart, underRange;
};

const DepthCase kCases[] = {
    {"0.3 mm plate, 16 layers: ten go on under its bottom", 16, 0.3, 0, true, true, 0.3, 0, 16, 10,
     10},
    {"0.115 mm solid: two layers cut it, fourteen under", 16, 0.115, 0, true, true, 0.115, 0, 16,
     14, 14},
    {"a part exactly as thick as the layers", 16, 0.8, 0, true, true, 0.8, 0, 16, 0, 0},
    {"a thicker part: the layers end inside it", 16, 2, 0, true, true, 2, 0, 16, 0, 0},
    {"additive: the layers go up and cut nothing past the part", 16, 0.3, 0, false, true, 0.3, 0,
     16, 0, 0},
    {"count 0: the range's layers", 0, 0.3, 0, true, true, 0.3, 0, 6, 0, 0},
    {"count 0, a range deeper than the part: the run keeps to the part", 0, 0.3, -0.45, true, true,
     0.3, 0, 6, 0, 0},
    {"count 0, a last partial layer cut under the bottom", 0, 0.32, 0, true, true, 0.32, 0, 7, 1,
     1},
    {"count 0, a last partial layer cut within the part", 0, 0.34, 0, true, true, 0.34, 0, 7, 0, 0},
    {"count 0, a shallow range: the run still goes to the part's bottom", 0, 2, 1, true, true, 2, 0,
     40, 0, 20},
    {"Z bottom above the part's: eight layers under the range, in the part", 16, 2, 1.6, true, true,
     2, 0, 16, 0, 8},
    {"the part's box unknown: the range alone", 16, 0.3, 0, true, false, 0, 0, 16, 0, 10},
    {"Z top above the part: those layers face the stock, none under it", 16, 1, 0, true, true, 0.3,
     0, 16, 0, 0},
    {"a part off the table: its own bottom counts", 16, -0.7, -1, true, true, -0.7, -1, 16, 10, 10},
};

FormingDepthInput Input(const DepthCase& c) {
    FormingDepthInput in;
    in.layers = c.layers;
    in.layerH = kH;
    in.zTop = c.zTop;
    in.zBottom = c.zBottom;
    in.subtractive = c.subtractive;
    in.part.known = c.partKnown;
    in.part.top = c.partTop;
    in.part.bottom = c.partBottom;
    return in;
}

TEST(FormingDepth, LayersUnderThePartAndTheRange) {
    for (const DepthCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const FormingDepth d = FormingRunDepth(Input(c));
        EXPECT_EQ(d.run.layers, c.runLayers);
        EXPECT_EQ(d.underPart, c.underPart);
        EXPECT_EQ(d.underRange, c.underRange);
        // Asked exactly when some layer is cut under the part or the range.
        EXPECT_EQ(FormingDepthQuestion(Input(c)).empty(), c.underPart == 0 && c.underRange == 0);
    }
}

// The question names the numbers: the layers and how deep they go, the
// part's height, the layers under it and the count that ends there.
TEST(FormingDepth, TheQuestionNamesTheNumbers) {
    EXPECT_EQ(FormingDepthQuestion(Input(kCases[0])),
              plat::FormatWin(Res(46930).c_str(), L"16", 0.05, 0.8, 0.3, -0.5, 0.3, 0.3, 0.0, L"10",
                              L"6", L"6", L"16"));
    EXPECT_EQ(FormingDepthQuestion(Input(kCases[10])),
              plat::FormatWin(Res(46931).c_str(), L"16", 0.05, 0.8, 2.0, 1.2, 2.0, 1.6, L"8", L"8",
                              L"8", L"16"));
}

}  // namespace
