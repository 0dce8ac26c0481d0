/*
 * Ties each recorded action name to a handler that repeats the action on the active document or
 * through the replay host. StartReplayServices fills the shared ReplayRunner with these handlers
 * and then hooks into the log service. A handler gets the record's JSON parameters as text, reads
 * the values it needs and returns true when the step counts as replayed, false when it failed.
 * Some rows carry the action out, some only log that it is passed over, and some accept it
 * silently. Rows that edit the scene directly take an undo step before the edit and refresh the
 * views after it.
 */
#include "replay/ReplayActions.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "document/DocCreateCommands.h"
#include "document/DocEditCommands.h"
#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/PropertyEdits.h"
#include "document/ReplayTransforms.h"
#include "document/SceneModel.h"
#include "document/TextureMappingParams.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Text.h"
#include "replay/ReplayHost.h"
#include "replay/ReplayJson.h"
#include "replay/ReplayRunner.h"

namespace {

// Only writes the log line; whether the step passes is up to the caller. Most callers return true
// so the replay goes on, while the rows that lack a node or an id list return false.
void SkipRecord(const char* act, uint32_t msg, const std::string& params = "{}") {
    OrvoLogService::Instance().Debug("Replay", act, LoadResString(msg), params.c_str());
}

// Modified, views updated, panes refreshed.
void SceneRefresh(COrvoVuvezaDoc& doc) {
    // Needed by the rows that change the SceneModel in place (clear, group, ungroup, delete):
    // without it the views and panes would go on showing the scene as it was before the edit.
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
    RefreshMainFramePanes();
}

// A number of a create record; a missing or unreadable one is no number,
// which the create rules refuse (0 would be a sound value for some of them).
double CreateNumber(const std::string& p, const char* key) {
    return JsonGetNumber(p, key, std::numeric_limits<double>::quiet_NaN());
}

// A missing "node" reads as -1, which callers take as no node; a fraction is cut toward zero, so
// 7.9 names node 7.
int32_t NodeParam(const std::string& p) {
    return static_cast<int32_t>(std::trunc(JsonGetNumber(p, "node", -1)));
}

// "src" of a texture record: the mapping source the operator chose.
int32_t TextureSourceCode(const std::string& src) {
    // The match is exact, so "Cyl" gives 3 but "cyl" gives 0, as does an absent "src".
    if (src == "NativeUV") return 1;
    if (src == "Planar") return 2;
    if (src == "Cyl") return 3;
    if (src == "Surface") return 4;
    return 0;
}

using Handler = std::function<bool(const std::string&)>;

// Binds the runner so that each row below is just a key and its handler: reg("Undo", h) becomes
// runner.RegisterAction("Undo", h), with the handler moved in.
struct Registrar {
    ReplayRunner& runner;
    void operator()(const char* key, Handler h) const { runner.RegisterAction(key, std::move(h)); }
};

}  // namespace

// The list is built on the first call and shared by reference afterwards. It holds the same keys
// that RegisterReplayActions registers, but nothing in the code ties the two together, so a new
// action has to be added in both places.
const std::vector<std::string>& ReplayActionKeys() {
    static const std::vector<std::string> keys = {"OpenModel",
                                                  "Undo",
                                                  "Redo",
                                                  "SetView",
                                                  "ApplyTexture",
                                                  "Engraving::Generate",
                                                  "Engraving::PreviewOpen",
                                                  "Slcx::Open",
                                                  "Slcx::Export",
                                                  "Engraving::PreviewSelectLayer",
                                                  "Model::Create3DBox",
                                                  "Model::Create3DCyl",
                                                  "Model::Create3DSph",
                                                  "Model::Create3DCone",
                                                  "Model::Create2DCir",
                                                  "Model::Create2DRect",
                                                  "Model::Import",
                                                  "Model::Transform",
                                                  "Gizmo::Transform",
                                                  "PropPane::SliceMode",
                                                  "PropPane::SliceModeFromFile",
                                                  "Model::CreateSphZone",
                                                  "Model::CreateCylSector",
                                                  "Model::CreateTorus",
                                                  "Model::CreateTorusSector",
                                                  "Model::CreateEllipsoidCap",
                                                  "Model::CreateParaboloid",
                                                  "Model::BoolOp",
                                                  "Model::ClearAll",
                                                  "Model::Group",
                                                  "Model::Ungroup",
                                                  "Model::Delete",
                                                  "Model::AlignBottom",
                                                  "Texture::ApplyTexture",
                                                  "Texture::RemoveTexture",
                                                  "File::Save",
                                                  "File::Close",
                                                  "Remote::Connect",
                                                  "Remote::SendCommand",
                                                  "Remote::Disconnected",
                                                  "Remote::EchoTimeout",
                                                  "Remote::EchoMismatch",
                                                  "Machine::Start",
                                                  "Machine::RegionStart",
                                                  "Machine::RegionDone",
                                                  "Machine::Done",
                                                  "Machine::Cancelled",
                                                  "Machine::MetaMiss",
                                                  "Machine::NgForceSkip",
                                                  "Machine::NgAbort",
                                                  "Machine::TimeoutForceSkip",
                                                  "Machine::TimeoutAbort",
                                                  "Machine::TimeoutAuto",
                                                  "Machine::NgAuto",
                                                  "Machine::TimeoutAutoResolved",
                                                  "Model::EditProperty"};
    return keys;
}

// A table, not a procedure: one row per recorded action, each row its replay.
void RegisterReplayActions(  // NOLINT(readability-function-size)
    ReplayRunner& runner, IReplayHost& host) {
    const Registrar reg{runner};
    // Lets the runner ask the operator, through the host, where a recorded path is now; the host's
    // return value is passed on and the new path comes back in replacement.
    runner.SetPathPrompt([&host](const std::wstring& recorded, std::wstring& replacement) {
        return host.AskPathRemap(recorded, replacement);
    });
    // For records that need no replay and no log line; rows that should leave a trace call
    // SkipRecord instead.
    auto nothing = [](const std::string&) { return true; };

    reg("OpenModel", [&host](const std::string& p) {
        const std::wstring path = plat::Utf8ToWide(ExtractJsonStringValue(p, "path"));
        // A record without a path cannot open anything, so it passes only if some document is
        // already active for the later steps to work on.
        if (path.empty()) return host.ActiveDocument() != nullptr;
        // A document that is already open is kept as it is, not closed and loaded again; otherwise
        // all open documents are closed before the recorded one is opened.
        if (host.IsDocumentOpen(path)) return true;
        host.CloseAllDocuments();
        return host.OpenDocumentFile(path);
    });
    reg("Undo", [&host](const std::string&) {
        // Undo and redo go through the host as commands, and no result is looked at, so the step
        // counts as replayed whatever the command did.
        host.SendCommand(57643);
        return true;
    });
    reg("Redo", [&host](const std::string&) {
        host.SendCommand(57644);
        return true;
    });
    reg("SetView", [&host](const std::string& p) {
        // Exact names. The view writes its isometric preset as "ISO": that
        // spelling is read too, or the program's own records of it would
        // not replay.
        static constexpr struct {
            const char* name;
            uint32_t command;
        } kViews[] = {{"FitAll", 32820}, {"Front", 32821}, {"Back", 32822},
                      {"Left", 32823},   {"Right", 32824}, {"Top", 32825},
                      {"Bottom", 32826}, {"Iso", 32827},   {"ISO", 32827}};
        const std::string name = ExtractJsonStringValue(p, "view");
        // A name outside the table sends no command and fails the step; "Bottom", for example,
        // sends 32826 and ends the search.
        for (const auto& view : kViews) {
            if (name == view.name) {
                host.SendCommand(view.command);
                return true;
            }
        }
        return false;
    });
    reg("ApplyTexture", [](const std::string&) {
        // Only logged. The record that carries the node, the picture and the mapping is
        // "Texture::ApplyTexture", and that one is replayed further down.
        SkipRecord("ApplyTexture", 45221);
        return true;
    });
    // This row and the two other forwarding rows hand the whole record to a function of their own,
    // together with the runner, and return its result unchanged.
    reg("Engraving::Generate", [&runner, &host](const std::string& p) {
        return ReplayEngravingGenerate(runner, host, p);
    });
    reg("Engraving::PreviewOpen",
        [&runner, &host](const std::string& p) { return ReplayPreviewOpen(runner, host, p); });
    reg("Slcx::Open",
        [&runner, &host](const std::string& p) { return ReplaySlcxOpen(runner, host, p); });
    reg("Slcx::Export", [](const std::string&) {
        SkipRecord("Slcx::Export", 45232);
        return true;
    });
    reg("Engraving::PreviewSelectLayer", nothing);

    reg("Model::Create3DBox", [&host](const std::string& p) {
        // The pattern of all the Create rows: with no active document the && stops before the call
        // and the step fails. Otherwise the sizes go in as recorded, and the create function's
        // result decides the step.
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreate3DBox(*doc, CreateNumber(p, "x"), CreateNumber(p, "y"),
                                       CreateNumber(p, "z"));
    });
    reg("Model::Create3DCyl", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreate3DCyl(*doc, CreateNumber(p, "r"), CreateNumber(p, "h"));
    });
    reg("Model::Create3DSph", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreate3DSph(*doc, CreateNumber(p, "r"));
    });
    reg("Model::Create3DCone", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreate3DCone(*doc, CreateNumber(p, "r1"), CreateNumber(p, "r2"),
                                        CreateNumber(p, "h"));
    });
    reg("Model::Create2DCir", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreate2DCir(*doc, CreateNumber(p, "r"));
    });
    reg("Model::Create2DRect", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreate2DRect(*doc, CreateNumber(p, "w"), CreateNumber(p, "h"));
    });
    reg("Model::Import", [&runner, &host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        if (!doc) return false;
        const std::string recorded = JsonGetString(p, "path");
        // A record without a path is logged and passed over, so one import that cannot be repeated
        // does not fail the step. A missing document, in contrast, does fail it.
        if (recorded.empty()) {
            SkipRecord("Model::Import", 45233, p);
            return true;
        }
        std::wstring path = plat::Utf8ToWide(recorded);
        if (path.empty()) return false;
        // Has to come before the existence test: the recorded path is from the machine the log was
        // made on, and the file may be known here only under its remapped name.
        path = runner.State().RemapPath(path);
        if (!ReplayPathExists(path)) {
            SkipRecord("Model::Import", 45271, recorded);
            return true;
        }
        return doc->ImportModel(path);
    });
    reg("Model::Transform", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        const std::vector<int32_t> ids = JsonGetIntList(p);
        // Tested before the document, so an empty id list is logged even when nothing is open.
        // Unlike an import without a path, this fails the step.
        if (ids.empty()) {
            SkipRecord("Model::Transform", 45234);
            return false;
        }
        // The defaults describe no change: 0 for moves and turns, 1 for the scale. A record with
        // only "tz":5 therefore moves the nodes by 5 along z and does nothing else.
        return doc && ModelApplyTransform(*doc, ids, JsonGetNumber(p, "tx", 0),
                                          JsonGetNumber(p, "ty", 0), JsonGetNumber(p, "tz", 0),
                                          JsonGetNumber(p, "rx", 0), JsonGetNumber(p, "ry", 0),
                                          JsonGetNumber(p, "rz", 0), JsonGetNumber(p, "sc", 1));
    });
    reg("Gizmo::Transform", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        const std::vector<int32_t> ids = JsonGetIntList(p);
        if (ids.empty()) {
            SkipRecord("Gizmo::Transform", 45234);
            return false;
        }
        const std::string mode = JsonGetString(p, "mode"), axis = JsonGetString(p, "axis");
        // Rotate and Scale records carry the gizmo centre; older ones turn
        // and scale about the origin.
        double pivot[3];
        std::optional<gp_Pnt> centre;
        // centre stays empty unless all three numbers can be read, and an empty centre is how
        // GizmoApplyTransform is told that the record has no pivot.
        if (JsonGetNumberTriple(p, "pivot", pivot)) centre = gp_Pnt(pivot[0], pivot[1], pivot[2]);
        return doc && GizmoApplyTransform(*doc, ids, mode.c_str(), axis.c_str(),
                                          JsonGetNumber(p, "delta", 0), centre);
    });
    reg("PropPane::SliceMode", [](const std::string&) {
        // A slice mode set by the operator leaves a log line when passed over; the one taken from
        // a file, in the next row, is accepted without one.
        SkipRecord("PropPane::SliceMode", 45235);
        return true;
    });
    reg("PropPane::SliceModeFromFile", nothing);

    reg("Model::CreateSphZone", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreateSphZone(*doc, CreateNumber(p, "R"), CreateNumber(p, "lat1"),
                                         CreateNumber(p, "lat2"));
    });
    reg("Model::CreateCylSector", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreateCylSector(*doc, CreateNumber(p, "R"), CreateNumber(p, "H"),
                                           CreateNumber(p, "ang"));
    });
    reg("Model::CreateTorus", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreateTorus(*doc, CreateNumber(p, "R1"), CreateNumber(p, "R2"));
    });
    reg("Model::CreateTorusSector", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreateTorusSector(*doc, CreateNumber(p, "R1"), CreateNumber(p, "R2"),
                                             CreateNumber(p, "ang"));
    });
    reg("Model::CreateEllipsoidCap", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreateEllipsoidCap(*doc, CreateNumber(p, "Ra"), CreateNumber(p, "Rc"),
                                              CreateNumber(p, "lat1"), CreateNumber(p, "lat2"));
    });
    reg("Model::CreateParaboloid", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        return doc && ModelCreateParaboloid(*doc, CreateNumber(p, "R"), CreateNumber(p, "H"));
    });

    reg("Model::BoolOp", [&host](const std::string& p) {
        const std::string op = JsonGetString(p, "op");
        const std::vector<int32_t> ids = JsonGetIntList(p);
        // Exactly two nodes are combined, the first two of the list, and further ids are not used.
        // Their recorded order is kept, which matters for "Cut": a difference changes when its
        // sides are swapped.
        if (ids.size() < 2) return false;
        // -1 marks an operation name that matched none of the three below; the step then fails
        // before an undo step is taken.
        int operation = -1;
        if (op == "Union") operation = BoolOperation::Union;
        if (op == "Cut") operation = BoolOperation::Difference;
        if (op == "Common") operation = BoolOperation::Intersection;
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        if (operation < 0 || !doc) return false;
        doc->PushUndo();
        return ModelBoolOp(*doc, doc->Scene(), operation, ids[0], ids[1]);
    });
    reg("Model::ClearAll", [&host](const std::string&) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        if (!doc) return false;
        // Without a scene there is nothing to clear, so the step passes with no undo step, no
        // modified mark and no refresh.
        if (!doc->Scene()) return true;
        // The undo step has to be taken while the nodes are still there; after Clear there would
        // be nothing left to restore.
        doc->PushUndo();
        doc->Scene()->Clear();
        SceneRefresh(*doc);
        return true;
    });
    reg("Model::Group", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        const std::vector<int32_t> ids = JsonGetIntList(p);
        if (!doc || !doc->Scene() || ids.size() < 2) return false;
        SceneModel& scene = *doc->Scene();
        // GroupSelected works on the selection, not on ids. The old selection is dropped first, or
        // nodes that happen to be selected during the replay would end up in the group. Ids that
        // no longer exist are passed over.
        for (SceneNode& n : scene.nodes) n.selected = false;
        for (const int32_t id : ids)
            if (SceneNode* n = scene.FindNode(id)) n->selected = true;
        // Judges the selection just set, so it must run after the loop above; coming before
        // PushUndo, a refused grouping adds no undo step.
        if (!scene.GroupingKeepsDepthLimit()) return false;
        doc->PushUndo();
        scene.GroupSelected();
        SceneRefresh(*doc);
        return true;
    });
    // Builds a handler from a SceneModel method that takes one node id. The whole list is one undo
    // step: deleting 4 and 7 calls PushUndo once, DeleteNode(4), DeleteNode(7), then refreshes
    // once. The inner lambda copies edit, because the parameter is gone by the time the handler
    // runs.
    auto listEdit = [&host](void (SceneModel::*edit)(int32_t)) {
        return [&host, edit](const std::string& p) {
            COrvoVuvezaDoc* doc = host.ActiveDocument();
            const std::vector<int32_t> ids = JsonGetIntList(p);
            if (!doc || !doc->Scene() || ids.empty()) return false;
            doc->PushUndo();
            for (const int32_t id : ids) (doc->Scene()->*edit)(id);
            SceneRefresh(*doc);
            return true;
        };
    };
    reg("Model::Ungroup", listEdit(&SceneModel::Ungroup));
    reg("Model::Delete", listEdit(&SceneModel::DeleteNode));
    reg("Model::AlignBottom", [&host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        if (!doc) return false;
        const int32_t node = NodeParam(p);
        // The check catches a record without "node", which reads as -1; it is logged and fails the
        // step.
        if (node < 0) {
            SkipRecord("Model::AlignBottom", 45236);
            return false;
        }
        return ModelAlignBottom(*doc, node);
    });

    reg("Texture::ApplyTexture", [&runner, &host](const std::string& p) {
        if (!host.HasActiveView()) return false;
        std::string path = JsonGetString(p, "full_path");
        // "full_path" is preferred, with "file" as the fallback when it is absent or empty.
        if (path.empty()) path = JsonGetString(p, "file");
        const int32_t node = NodeParam(p);
        if (node < 0) return false;
        TextureMappingParams block;
        std::wstring wide = plat::Utf8ToWide(path);
        if (!wide.empty()) wide = runner.State().RemapPath(wide);
        block.texturePath = wide;
        block.dpi = static_cast<float>(JsonGetNumber(p, "dpi", 96));
        // A record with no path at all still goes to the host, as a block that is switched off,
        // and is not remapped.
        block.enabled = !wide.empty();
        // The recorded mapping source, so the replay maps the picture the way
        // the operator chose instead of detecting a mode anew.
        const int32_t src = TextureSourceCode(JsonGetString(p, "src"));
        block.requestedSource = block.mappingSource = src;
        // Either sign is enough: "src":"NativeUV" gives 1 and sets it, and so does a non-zero "uv"
        // even when "src" names another source.
        block.useNativeUV = src == 1 || JsonGetNumber(p, "uv", 0) != 0;
        block.alignToModelCenter = JsonGetNumber(p, "align", 0) != 0;
        return host.ApplyNodeTexture(node, block);
    });
    reg("Texture::RemoveTexture", [&host](const std::string& p) {
        if (!host.HasActiveView()) return false;
        const int32_t node = NodeParam(p);
        if (node < 0) return false;
        // Removal is an apply with a default-constructed block. The host's answer is not read, so
        // once there is a view and a node number the step passes.
        host.ApplyNodeTexture(node, TextureMappingParams{});
        return true;
    });
    reg("File::Save", nothing);
    reg("File::Close", nothing);

    for (const char* key : {"Remote::Connect", "Remote::SendCommand", "Remote::Disconnected",
                            "Remote::EchoTimeout", "Remote::EchoMismatch"}) {
        // key is copied into the handler, since the loop variable is gone when the replay runs;
        // the text it points to is a string literal and stays valid for the whole run.
        reg(key, [key](const std::string&) {
            SkipRecord(key, 45237);
            return true;
        });
    }
    // Machine events are accepted without a log line and start nothing during a replay.
    for (const char* key :
         {"Machine::Start", "Machine::RegionStart", "Machine::RegionDone", "Machine::Done",
          "Machine::Cancelled", "Machine::MetaMiss", "Machine::NgForceSkip", "Machine::NgAbort",
          "Machine::TimeoutForceSkip", "Machine::TimeoutAbort", "Machine::TimeoutAuto",
          "Machine::NgAuto", "Machine::TimeoutAutoResolved"}) {
        reg(key, nothing);
    }

    // An edit of the properties pane. A value the pane would refuse (beyond
    // the scene limit, not a number) fails the step and changes nothing.
    reg("Model::EditProperty", [&runner, &host](const std::string& p) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        const int32_t node = NodeParam(p);
        PropertyEdit edit;
        // All that the edit needs is tested at once, so a failure here leaves the document
        // untouched. NodePropertyFromKey also fills edit.property, which the lines below depend
        // on.
        if (!doc || !doc->Scene() || !doc->Scene()->FindNode(node) ||
            !NodePropertyFromKey(JsonGetString(p, "prop"), edit.property))
            return false;
        edit.text = plat::Utf8ToWide(JsonGetString(p, "text"));
        // Of the text values only the picture is a file path, so only it is remapped; an empty one
        // is left empty.
        if (edit.property == NodeProperty::TexturePicture && !edit.text.empty())
            edit.text = runner.State().RemapPath(edit.text);
        // A missing or non-finite number reads as NaN, which every number
        // property refuses.
        edit.number = JsonGetNumber(p, "value", std::nan(""));
        // The same "value" fills both number and flag, whichever the property uses. Missing, it
        // gives NaN for the number but false for the flag; 1 gives 1 and true.
        edit.flag = JsonGetNumber(p, "value", 0) != 0;
        if (edit.property == NodeProperty::Colour) {
            double rgb[3];
            // A colour needs all three parts; a record with fewer fails here, before anything is
            // edited.
            if (!JsonGetNumberTriple(p, "rgb", rgb)) return false;
            edit.colour = {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]),
                           static_cast<float>(rgb[2])};
        }
        const NodeEditResult result = ModelEditProperty(*doc, node, edit);
        // Ignored passes as well, but without a refresh, as only Done redraws; any other result
        // fails the step.
        if (result == NodeEditResult::Done) {
            doc->UpdateAllViews();
            RefreshMainFramePanes();
        }
        return result == NodeEditResult::Done || result == NodeEditResult::Ignored;
    });
}

// The table is filled before the hook is set, so a hook call cannot meet a runner that still lacks
// its rows. The handlers keep a reference to host, not a copy, so host must outlive every replay
// made through the shared runner.
void StartReplayServices(IReplayHost& host) {
    RegisterReplayActions(ReplayRunner::Instance(), host);
    OrvoLogService::Instance().SetOpHook(&ReplayOpHook);
}
