/*
 * Works out how many layers of a run fall below the part's bottom or the record's Z bottom, and
 * turns that into a question. FormingDepthOf fills the input from the record, FormingDepthQuestion
 * gets its figures from FormingRunDepth and words them, and ConfirmFormingDepth shows the text,
 * taking an empty one as leave to go on.
 */
#include "settings/FormingDepth.h"

#include "engraving/toolkit/EngravingParams.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"
#include "settings/EngravingRows.h"
#include "settings/GridRow.h"

namespace settings {

FormingDepth FormingRunDepth(const FormingDepthInput& in) {
    FormingDepth d;
    d.run = FormingRunRange(in.layers, in.zTop, in.zBottom, in.layerH, in.part);
    // With an unknown part underPart stays 0, so the question can then only be about the range.
    if (in.part.known)
        d.underPart = FormingLayersUnder(d.run, in.subtractive, in.layerH, in.part.bottom);
    d.underRange = FormingLayersUnder(d.run, in.subtractive, in.layerH, in.zBottom);
    return d;
}

std::wstring FormingDepthQuestion(const FormingDepthInput& in) {
    const FormingDepth d = FormingRunDepth(in);
    const double n = d.run.layers;
    const double depth = n * in.layerH;
    // For example, 120 layers of 0.05 mm are 6 mm deep, so from a top at 2 mm they end at -4 mm.
    const double runBottom = d.run.zTop - depth;
    const std::wstring all = LayerCountDigits(n);
    // The part is checked first: when layers lie under both limits, only the part's question is
    // asked.
    if (d.underPart > 0) {
        // With 80 of 120 layers under the part, the count that ends at its bottom is 40.
        const std::wstring keep = LayerCountDigits(n - d.underPart);
        // The arguments must keep the order and types of the string's placeholders.
        return plat::FormatWin(Str(46930).c_str(), all.c_str(), in.layerH, depth, d.run.zTop,
                               runBottom, in.part.top - in.part.bottom, in.part.top, in.part.bottom,
                               LayerCountDigits(d.underPart).c_str(), keep.c_str(), keep.c_str(),
                               all.c_str());
    }
    if (d.underRange > 0) {
        const std::wstring keep = LayerCountDigits(n - d.underRange);
        return plat::FormatWin(Str(46931).c_str(), all.c_str(), in.layerH, depth, d.run.zTop,
                               runBottom, in.zTop, in.zBottom,
                               LayerCountDigits(d.underRange).c_str(), keep.c_str(), keep.c_str(),
                               all.c_str());
    }
    return {};
}

FormingDepthInput FormingDepthOf(const EngravingParams& e, const PartZExtent& part) {
    FormingDepthInput in;
    in.layers = e.layers;
    in.layerH = static_cast<double>(e.layerH);
    in.zTop = e.zTop;
    in.zBottom = e.zBottom;
    // Every machineMode other than 0 counts as removal.
    in.subtractive = e.machineMode != 0;
    in.part = part;
    return in;
}

bool ConfirmFormingDepth(const FormingDepthInput& in) {
    const std::wstring q = FormingDepthQuestion(in);
    if (q.empty()) return true;
    const unsigned style = plat::MB_OKCANCEL | plat::MB_ICONWARNING | plat::MB_DEFBUTTON2;
    // Any result other than IDOK stops the run.
    return plat::MessageBox(q, style) == plat::IDOK;
}

}  // namespace settings
