#pragma once
// Helpers for the document tests: a host that records what the document
// asks of its views and frame, a prompt answerer that records message boxes,
// a capture of the OP records the session log writes, and small scenes.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <Poly_Triangulation.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Pnt.hxx>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "tests/support/LogCapture.h"

namespace doctest {

inline TopoDS_Shape Box(double x, double y, double z, double dx, double dy, double dz) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

// A tetrahedron of triangulation-only faces (an imported mesh), edge `s` mm.
inline TopoDS_Shape MeshTetra(double s) {
    const gp_Pnt p[4] = {gp_Pnt(0, 0, 0), gp_Pnt(s, 0, 0), gp_Pnt(0, s, 0), gp_Pnt(0, 0, s)};
    const int tri[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    for (const auto& t : tri) {
        Handle(Poly_Triangulation) mesh = new Poly_Triangulation(3, 1, Standard_False);
        for (int i = 0; i < 3; ++i) mesh->SetNode(i + 1, p[t[i]]);
        mesh->SetTriangle(1, Poly_Triangle(1, 2, 3));
        TopoDS_Face f;
        b.MakeFace(f, mesh);
        b.Add(c, f);
    }
    return c;
}

// A flat sheet of n one-triangle mesh faces in one compound (a mesh import
// of many loose triangles): rows of `columns` 1 mm cells, each cell's
// lower-left half, at z = 0.
inline TopoDS_Shape TriangleSheet(int n, int columns) {
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    for (int i = 0; i < n; ++i) {
        const double x = i % columns, y = i / columns;
        Handle(Poly_Triangulation) mesh = new Poly_Triangulation(3, 1, Standard_False);
        mesh->SetNode(1, gp_Pnt(x, y, 0));
        mesh->SetNode(2, gp_Pnt(x + 1, y, 0));
        mesh->SetNode(3, gp_Pnt(x, y + 1, 0));
        mesh->SetTriangle(1, Poly_Triangle(1, 2, 3));
        TopoDS_Face f;
        b.MakeFace(f, mesh);
        b.Add(c, f);
    }
    return c;
}

// Records the calls; answers the number dialog with `dialogAnswer`.
struct RecordingHost : IDocumentHost {
    bool mainFrame = true;
    int updateAllViews = 0;
    int refreshPanes = 0;
    int refreshProperties = 0;
    int titleUpdates = 0;
    int closedViews = 0;
    int documentChanged = 0;
    std::vector<int32_t> redisplayed;
    std::vector<const COrvoVuvezaDoc*> closedDocs;
    std::vector<std::wstring> recent;
    std::vector<NumberDialogRequest> dialogs;
    NumberDialogResult dialogAnswer;

    void UpdateAllViews(COrvoVuvezaDoc&) override { ++updateAllViews; }
    void RedisplayNode(COrvoVuvezaDoc&, int32_t id) override { redisplayed.push_back(id); }
    void UpdateFrameTitles(COrvoVuvezaDoc&) override { ++titleUpdates; }
    void CloseDocumentViews(COrvoVuvezaDoc&) override { ++closedViews; }
    void DocumentChanged(COrvoVuvezaDoc&) override { ++documentChanged; }
    bool HasMainFrame() override { return mainFrame; }
    void RefreshMainFramePanes() override { ++refreshPanes; }
    void RefreshPropertiesPane(COrvoVuvezaDoc*) override { ++refreshProperties; }
    void OnDocumentClosed(COrvoVuvezaDoc& doc) override { closedDocs.push_back(&doc); }
    void AddToRecentFiles(const std::wstring& path) override { recent.push_back(path); }
    NumberDialogResult RunNumberDialog(const NumberDialogRequest& request) override {
        dialogs.push_back(request);
        return dialogAnswer;
    }
};

// Installs a host for the lifetime of the object.
class ScopedHost {
public:
    explicit ScopedHost(IDocumentHost& host) { SetDocumentHost(&host); }
    ~ScopedHost() { SetDocumentHost(nullptr); }
};

// Answers every message box with `answer` and keeps the texts.
class PromptRecorder {
public:
    explicit PromptRecorder(int answer = plat::IDOK) : answer_(answer) {
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            requests.push_back(r);
            return answer_;
        });
    }
    ~PromptRecorder() { plat::SetPromptAnswerer(nullptr); }
    void SetAnswer(int answer) { answer_ = answer; }
    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> out;
        for (const auto& r : requests) out.push_back(r.text);
        return out;
    }
    std::vector<plat::PromptRequest> requests;

private:
    int answer_;
};

// The OP records of the process's session log while the object lives, read
// from the detailed lines it posts to the output window.
class OpCapture {
public:
    using Record = testsupport::LogRecord;
    std::vector<Record> Records() const {
        std::vector<Record> out;
        for (const std::string& rec : lines_.Tagged("[OP |"))
            out.push_back(testsupport::ParseLogRecord(rec));
        return out;
    }
    // "cat/act" of every record, in order.
    std::vector<std::string> Keys() const {
        std::vector<std::string> out;
        for (const Record& r : Records()) out.push_back(r.cat + "/" + r.act);
        return out;
    }

private:
    testsupport::LogLineCapture lines_;
};

// Every detailed line (OP and DBG records) of the session log while the
// object lives. Like OpCapture it takes the output window: use one at a time.
using testsupport::LogLineCapture;

inline std::string Utf8(const std::wstring& w) {
    return plat::WideToUtf8(w);
}
inline std::string Res(uint32_t id) {
    return plat::WideToUtf8(LoadResString(id));
}

// A document with a fresh scene ("default" recipe, no history).
inline std::unique_ptr<COrvoVuvezaDoc> NewDoc() {
    auto doc = std::make_unique<COrvoVuvezaDoc>();
    doc->OnNewDocument();
    return doc;
}

inline void SelectOnly(SceneModel& scene, std::initializer_list<int32_t> ids) {
    for (SceneNode& n : scene.nodes) n.selected = false;
    for (int32_t id : ids) scene.FindNode(id)->selected = true;
}

}  // namespace doctest
