// Import from and export to the system recipe file, and the bottom alignment.
#include "tests/settings/PaneFixture.h"

#include "document/RecipeCollection.h"
#include "platform/Number.h"
#include "platform/Paths.h"

namespace {

using namespace settings;
using settingstest::Res;
using settingstest::ScriptedPrompts;

// Answers the two recipe dialogs from the test.
struct FakeDialogs : IEngravingPaneServices {
    // Holds no value until a test sets it, and is handed back exactly as set, so one assignment
    // decides what the import receives.
    std::optional<std::vector<RecipePick>> picks;
    std::optional<std::wstring> exportName;
    // Overwritten by each dialog call, import or export alike, so it holds the names of the latest
    // one only.
    std::vector<std::wstring> offered;
    // Records the names before answering, so a test can check what was offered separately from
    // what was picked. The single flag is ignored: the import button and the combo entry get the
    // same scripted answer.
    std::optional<std::vector<RecipePick>> PickSystemRecipes(const std::vector<std::wstring>& names,
                                                             bool /*single*/) override {
        offered = names;
        return picks;
    }
    std::optional<std::wstring> AskExportName(const std::wstring& /*def*/,
                                              const std::vector<std::wstring>& names) override {
        offered = names;
        return exportName;
    }
};

class RecipeTransfer : public settingstest::PaneFixture {
protected:
    // Handed to the pane by address, so it has to stay alive for as long as the pane may open a
    // dialog.
    FakeDialogs dialogs;
    void SetUp() override {
        PaneFixture::SetUp();
        pane.SetServices(&dialogs);
    }
    // Asks for the path on every call instead of caching it, so the result is whatever
    // SystemRecipesPath gives at that moment.
    std::filesystem::path SystemFile() { return plat::ToPath(SystemRecipesPath()); }
    // Writes a system file whose recipes differ from a new record only in name and hatch count, so
    // the hatch count tells a test which recipe it is looking at. The ASSERT inside returns from
    // this helper only: a failed save is reported, but the calling test runs on.
    void WriteSystem(std::initializer_list<std::pair<const wchar_t*, int>> recipes) {
        RecipeCollection c;
        for (const auto& [name, hatch] : recipes) {
            RecipeRecord r;
            r.name = name;
            r.slicing.hatchCount = hatch;
            c.Store(r, true);
        }
        std::filesystem::create_directories(SystemFile().parent_path());
        ASSERT_TRUE(c.SaveToFile(SystemRecipesPath()));
    }
};

// Three picks end as two imported and one skipped. X and Y are new to the scene and go in without
// a question, while "default" exists there already and its overwrite question is answered No.
TEST_F(RecipeTransfer, ImportReportsImportedAndSkipped) {
    WriteSystem({{L"X", 2}, {L"Y", 3}, {L"default", 5}});
    Show();
    dialogs.picks = std::vector<RecipePick>{{L"X", L"X"}, {L"Y", L"Y"}, {L"default", L"default"}};
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43147).c_str(), L"default"), plat::IDNO);
    prompts.Expect(L"已匯入 2 筆配方。\r\n已跳過 1 筆（未選取有效項目或選擇不覆蓋）。");
    pane.OnImportRecipes();
    // "default" is offered first although it was stored last and its first letter has a higher
    // character code than X or Y.
    EXPECT_EQ(dialogs.offered, (std::vector<std::wstring>{L"default", L"X", L"Y"}));
    // The mask isolates the icon bits, so the button bits in the same flags do not affect the
    // comparison.
    EXPECT_EQ(prompts.shown.back().flags & plat::MB_ICONMASK, plat::MB_ICONINFORMATION);
    EXPECT_EQ(Recipe(L"Y").slicing.hatchCount, 3);
    // Still the scene's own hatch count of 1, not the 5 from the system file, because the
    // overwrite was declined.
    EXPECT_EQ(Recipe().slicing.hatchCount, 1);
    EXPECT_EQ(Part().mfgRecipeId, L"default");  // not assigned
}

// Importing through the combo goes further than the import button: the recipe is stored under the
// chosen local name, assigned to the part and shown in the pane at once.
TEST_F(RecipeTransfer, ComboImportStoresUnderTheLocalNameAndAssignsIt) {
    WriteSystem({{L"X", 2}});
    Show();
    dialogs.picks = std::vector<RecipePick>{{L"X", L"Local"}};
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43148).c_str(), 1));
    // The import entry is the last one in the combo, so its index is taken from the current item
    // count and not from a fixed number.
    pane.OnRecipeComboSelChange(static_cast<int>(pane.comboItems.size()) - 1);
    EXPECT_EQ(Recipe(L"Local").slicing.hatchCount, 2);
    EXPECT_EQ(Part().mfgRecipeId, L"Local");
    EXPECT_EQ(pane.comboText, L"Local");
    EXPECT_EQ(Text(kHatchCount), L"2");
}

// The literal is a\b with a single backslash, a name that cannot be stored. The report therefore
// counts 0 imported and 1 skipped.
TEST_F(RecipeTransfer, ImportOfAnUnstorableLocalNameIsSkipped) {
    WriteSystem({{L"X", 2}});
    Show();
    dialogs.picks = std::vector<RecipePick>{{L"X", L"a\\b"}};
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43148).c_str(), 0) + plat::FormatWin(Res(43149).c_str(), 1));
    pane.OnImportRecipes();
    // With nothing imported the icon is a warning. The earlier import that skipped one of three
    // still showed the information icon.
    EXPECT_EQ(prompts.shown.back().flags & plat::MB_ICONMASK, plat::MB_ICONWARNING);
    EXPECT_EQ(Scene().recipes.recipes.size(), 1u);
}

TEST_F(RecipeTransfer, ExportWritesTheCommittedRecipe) {
    WriteSystem({{L"Old", 2}});
    Show();
    // The typed 6 has to reach the recipe before it is exported, which the check on the reloaded
    // file proves.
    Type(kHatchCount, L"6");
    dialogs.exportName = L"Mine";
    {
        ScriptedPrompts prompts;
        prompts.Expect(Res(43155) + L"Mine");
        pane.OnExportRecipe();
    }
    // Read back from disk into a fresh collection, so the checks see what was written and not what
    // the pane holds in memory.
    RecipeCollection back;
    ASSERT_TRUE(back.LoadFromFile(SystemRecipesPath()));
    EXPECT_EQ(back.Find(L"Mine")->slicing.hatchCount, 6);
    EXPECT_NE(back.Find(L"Old"), nullptr);

    // Second export, to a name the file already has: the overwrite question is answered No and the
    // file must stay the same byte for byte.
    dialogs.exportName = L"Old";
    const std::string before = testsupport::ReadBytes(SystemFile());
    {
        ScriptedPrompts prompts;
        prompts.Expect(plat::FormatWin(Res(43154).c_str(), L"Old"), plat::IDNO);
        pane.OnExportRecipe();
    }
    EXPECT_EQ(testsupport::ReadBytes(SystemFile()), before);
}

// A system file that cannot be read whole is never replaced.
TEST_F(RecipeTransfer, ExportRefusesAPartlyReadableSystemFile) {
    WriteSystem({{L"Keep", 2}, {L"Lost", 3}});
    std::string bytes = testsupport::ReadBytes(SystemFile());
    // The search gives the position of the opening quote. The quoted name takes 6 characters, so 6
    // more remain after it and the text ends inside that recipe's value.
    bytes.resize(bytes.find("\"Lost\"") + 12);  // cut inside the second recipe
    testsupport::WriteBytes(SystemFile(), bytes);
    Show();
    dialogs.exportName = L"New";
    ScriptedPrompts prompts;
    // The message names the file and where reading stopped.
    prompts.Expect(plat::FormatWin(Res(45780).c_str(), SystemRecipesPath().c_str(),
                                   plat::FormatWin(Res(45783).c_str(), 4).c_str()));
    pane.OnExportRecipe();
    // Compared with the shortened bytes, not the file as first saved: even a damaged file is left
    // exactly as found.
    EXPECT_EQ(testsupport::ReadBytes(SystemFile()), bytes);
}

// A hand-edited system file with a brace inside a string: every recipe of it
// is kept when another is exported into it. (A brace inside a member this
// program does not keep is refused like any such member, below.)
TEST_F(RecipeTransfer, ExportKeepsRecipesAfterABraceInAString) {
    // A complete default record as text, so the second recipe carries every member the writer puts
    // out while the first has only one.
    const std::string def = RecipeToJson(RecipeRecord{});
    std::filesystem::create_directories(SystemFile().parent_path());
    // Unbalanced braces stand in a recipe name, an assignment's part name and its value. Counting
    // braces without regard to strings would misplace the end of the recipes object.
    testsupport::WriteBytes(SystemFile(),
                            "{\n  \"version\": 1,\n  \"recipes\": {\n"
                            "    \"X {draft\": {\"slicing\":{\"layers\":3}},\n"
                            "    \"huge\": " +
                                def +
                                "\n  },\n  \"assignments\": {\n    \"part {\": \"X {draft\"\n"
                                "  }\n}\n");
    Show();
    dialogs.exportName = L"New";
    {
        ScriptedPrompts prompts;
        prompts.Expect(Res(43155) + L"New");
        pane.OnExportRecipe();
    }
    EXPECT_EQ(dialogs.offered, (std::vector<std::wstring>{L"X {draft", L"huge"}));
    RecipeCollection back;
    // Starts as false so that the later check can pass only if the load sets it.
    bool whole = false;
    ASSERT_TRUE(back.LoadFromFile(SystemRecipesPath(), &whole));
    EXPECT_TRUE(whole);
    ASSERT_EQ(back.recipes.size(), 3u);
    EXPECT_EQ(back.Find(L"X {draft")->slicing.layers, 3);
    EXPECT_NE(back.Find(L"huge"), nullptr);
    EXPECT_NE(back.Find(L"New"), nullptr);
    // Assignments map a part name to a recipe name, and both sides must come back with their
    // braces.
    EXPECT_EQ(back.assignments.at("part {"), "X {draft");
}

// An export never drops or changes what it was not asked to: a system file
// holding members this program does not keep, or values it read as other
// values, is left byte for byte and the refusal names the file and each
// such member; a file it can give back whole gets the new recipe beside
// everything it held.
TEST_F(RecipeTransfer, ExportRefusesAFileItCannotWriteBackAsItWas) {
    const std::string def = RecipeToJson(RecipeRecord{});
    const std::string head = "{\n  \"version\": 1,\n";
    const std::string tail = "\n  },\n  \"assignments\": {\n    \"p\": \"huge\"\n  }\n}\n";
    auto oneRecipe = [&](const std::string& top, const std::string& huge) {
        return head + top + "  \"recipes\": {\n    \"keep\": " + def + ",\n    \"huge\": " + huge +
               tail;
    };
    // Several refusals are joined by a line break in the order the members stand in the file. A
    // layerH of 0 is not among them although an import would replace it: export objects only to
    // what it cannot give back, not to values outside a row's range.
    const struct {
        const char* what;
        std::string file;
        std::wstring refusal;  // empty: written
    } cases[] = {
        {"a clean file", oneRecipe("", def), L""},
        {"a clean hand-written file with old pen keys",
         "{\"recipes\": {\"keep\": {\"slicing\": {\"layers\": 3}, \"plan\": {\"mainPenNo\": 7}}}}",
         L""},
        {"an unknown key at the top", oneRecipe("  \"vendor\": \"X {draft\",\n", def),
         plat::FormatWin(Res(45795).c_str(), 3, L"vendor")},
        {"an unknown key in a recipe",
         oneRecipe("", "{\"vendor\":\"Y\",\"slicing\":{\"layers\":16,\"layerH\":0.05}}"),
         plat::FormatWin(Res(45794).c_str(), 5, L"huge", L"vendor")},
        {"a count past the 32-bit range",
         oneRecipe("", "{\"slicing\":{\"layers\":99999999999,\"layerH\":0}}"),
         plat::FormatWin(Res(45794).c_str(), 5, L"huge", L"layers")},
        {"all of these at once",
         oneRecipe("  \"vendor\": \"X {draft\",\n",
                   "{\"slicing\":{\"layers\":99999999999,\"layerH\":0},\"vendor\":\"Y\"}"),
         plat::FormatWin(Res(45795).c_str(), 3, L"vendor") + L"\n" +
             plat::FormatWin(Res(45794).c_str(), 6, L"huge", L"layers") + L"\n" +
             plat::FormatWin(Res(45794).c_str(), 6, L"huge", L"vendor")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Loaded before the export, as the baseline for the comparison after it.
        RecipeCollection before;
        std::filesystem::create_directories(SystemFile().parent_path());
        // Rewriting the file each round also removes the "New" of an earlier round, so no
        // overwrite question comes up.
        testsupport::WriteBytes(SystemFile(), c.file);
        ASSERT_TRUE(before.LoadFromFile(SystemRecipesPath()));
        Show();
        dialogs.exportName = L"New";
        {
            const std::wstring want =
                c.refusal.empty() ? Res(43155) + L"New"
                                  : plat::FormatWin(Res(45780).c_str(), SystemRecipesPath().c_str(),
                                                    c.refusal.c_str());
            ScriptedPrompts prompts;
            prompts.Expect(want);
            pane.OnExportRecipe();
            ASSERT_EQ(prompts.shown.size(), 1u);
            // Exact comparison of the whole text, so an additional refusal line in the message
            // would fail here.
            EXPECT_EQ(prompts.shown[0].text, want);
        }
        if (!c.refusal.empty()) {
            EXPECT_EQ(testsupport::ReadBytes(SystemFile()), c.file);
            continue;
        }
        RecipeCollection back;
        bool whole = false;
        std::vector<MfgUnreadPiece> unread, notKept;
        ASSERT_TRUE(back.LoadFromFile(SystemRecipesPath(), &whole, &unread, &notKept));
        EXPECT_TRUE(whole);
        // Nothing in the written file may be something this program would drop on its next export.
        EXPECT_TRUE(notKept.empty());
        EXPECT_EQ(back.assignments, before.assignments);
        ASSERT_EQ(back.recipes.size(), before.recipes.size() + 1);
        EXPECT_NE(back.Find(L"New"), nullptr);
        // Records are compared through their JSON form, not the file's bytes, because a
        // hand-written file may be laid out differently once it is written again.
        for (const auto& [name, record] : before.recipes)
            EXPECT_EQ(RecipeToJson(back.recipes.at(name)), RecipeToJson(record)) << name;
    }
}

// An import lists what the system file could not give before it offers
// the rest.
TEST_F(RecipeTransfer, ImportListsWhatTheFileCouldNotGive) {
    std::filesystem::create_directories(SystemFile().parent_path());
    testsupport::WriteBytes(SystemFile(),
                            "{\"recipes\": {\n\"ok\": {},\n\"bad\": 12,\n\"late\": {}\n}}");
    Show();
    dialogs.picks = std::vector<RecipePick>{{L"ok", L"ok"}};
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(45784).c_str(), SystemRecipesPath().c_str(),
                                   plat::FormatWin(Res(45781).c_str(), 3, L"bad").c_str()));
    prompts.Expect(plat::FormatWin(Res(43148).c_str(), 1));
    pane.OnImportRecipes();
    EXPECT_EQ(prompts.shown.front().flags & plat::MB_ICONMASK, plat::MB_ICONWARNING);
    // "late" is not offered although it is well formed: it comes after the entry that could not be
    // read.
    EXPECT_EQ(dialogs.offered, (std::vector<std::wstring>{L"ok"}));
}

// Imported values the pane would refuse are replaced by a new recipe's and
// named in the report: recipe, row and value.
TEST_F(RecipeTransfer, ImportBringsValuesIntoTheirRowsRanges) {
    // Five of the six values are unacceptable: layers, layerH, bandEdge, strMainPenNo and
    // polishStep. Only the hatchCount of 3 may survive, which shows that values are replaced one
    // by one and not the whole recipe.
    std::filesystem::create_directories(SystemFile().parent_path());
    testsupport::WriteBytes(SystemFile(),
                            "{\"recipes\": {\"wild\": {\"slicing\":{\"layers\":99999999999,"
                            "\"layerH\":0,\"hatchCount\":3,\"bandEdge\":4},"
                            "\"plan\":{\"strMainPenNo\":\"x\",\"polishStep\":-1}}}}");
    Show();
    dialogs.picks = std::vector<RecipePick>{{L"wild", L"wild"}};
    ScriptedPrompts prompts;
    // This is just the beginning of the report. The lines about the replaced values follow it and
    // are checked piece by piece below.
    prompts.Expect(plat::FormatWin(Res(43148).c_str(), 1) + Res(45788));
    pane.OnImportRecipes();
    const RecipeRecord& r = Recipe(L"wild");
    EXPECT_EQ(r.slicing.layers, 16);
    // The f suffix matters: 0.05 as a double differs from the nearest float, so an exact
    // comparison of a float field with it would fail.
    EXPECT_EQ(r.slicing.layerH, 0.05f);
    EXPECT_EQ(r.slicing.hatchCount, 3) << "a value within its range stays";
    EXPECT_EQ(r.slicing.bandEdge, 0);
    EXPECT_EQ(r.plan.strMainPenNo, "1");
    EXPECT_DOUBLE_EQ(r.plan.polishStep, 0.5);
    ASSERT_EQ(prompts.shown.size(), 1u);
    const std::wstring& report = prompts.shown[0].text;
    for (const std::wstring& part :
         {Res(43011), std::wstring(L"99999999999"), Res(43013), Res(43034), Res(43035), Res(43048),
          std::wstring(L"\u300cwild\u300d")})
        EXPECT_NE(report.find(part), std::wstring::npos) << plat::WideToUtf8(part);
    // Replaced values alone do not turn the report into a warning, since the recipe itself was
    // imported.
    EXPECT_EQ(prompts.shown[0].flags & plat::MB_ICONMASK, plat::MB_ICONINFORMATION);
}

// The report quotes each replaced value as the file writes it, not as the
// number it was read as (a count past the 32-bit range reads as its end).
TEST_F(RecipeTransfer, ImportReportQuotesTheFilesText) {
    // Builds the row's name as the report prints it, group first and then row.
    const auto label = [](uint32_t group, uint32_t row) { return Res(group) + L" / " + Res(row); };
    // Each case breaks a different limit. The first two lie beyond either end of the 32-bit range,
    // 1e400 is beyond what a double can hold, and hatchCount 0 reads correctly but is below the
    // minimum of 1. bandEdge has its own message, without a numeric range. In the others the last
    // argument is the value used instead, such as 16 for layers.
    const struct {
        const wchar_t* local;  // a new name each, so no overwrite question
        const char* members;   // of the slicing part
        std::wstring line;
    } cases[] = {
        {L"w1", "\"layers\":99999999999",
         plat::FormatWin(Res(45785).c_str(), L"w1", label(43001, 43011).c_str(), L"99999999999",
                         L"1", L"255", L"16")},
        {L"w2", "\"layers\": -5000000000",
         plat::FormatWin(Res(45785).c_str(), L"w2", label(43001, 43011).c_str(), L"-5000000000",
                         L"1", L"255", L"16")},
        {L"w3", "\"layerH\":1e400",
         plat::FormatWin(Res(45785).c_str(), L"w3", label(43001, 43013).c_str(), L"1e400", L"> 0",
                         L"100000", L"0.05")},
        {L"w4", "\"bandEdge\":99999999999",
         plat::FormatWin(Res(45786).c_str(), L"w4", label(43003, 43034).c_str(), L"99999999999",
                         Res(43072).c_str())},
        {L"w5", "\"hatchCount\":0",
         plat::FormatWin(Res(45785).c_str(), L"w5", label(43002, 43020).c_str(), L"0", L"1",
                         L"1000", L"1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        std::filesystem::create_directories(SystemFile().parent_path());
        testsupport::WriteBytes(
            SystemFile(),
            std::string("{\"recipes\": {\"wild\": {\"slicing\":{") + c.members + "}}}}");
        Show();
        // The file calls the recipe "wild" in every round; only the local name changes.
        dialogs.picks = std::vector<RecipePick>{{L"wild", c.local}};
        const std::wstring want =
            plat::FormatWin(Res(43148).c_str(), 1) + Res(45788) + L"\r\n" + c.line;
        ScriptedPrompts prompts;
        prompts.Expect(want);
        pane.OnImportRecipes();
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text, want);
    }
}

TEST_F(RecipeTransfer, ExportBelowARegularFileReportsTheFailedWrite) {
    // A regular file stands where the data folder should be, so no folder or recipe file can be
    // created beneath it.
    const auto blocker = profile.Root() / "blocker";
    testsupport::WriteBytes(blocker, "x");
    // Has to be in force before the expected text is built and the export runs, since both depend
    // on the system path.
    testsupport::ScopedEnv data("XDG_DATA_HOME", blocker.string());
    Show();
    dialogs.exportName = L"New";
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(45653).c_str(), SystemRecipesPath().c_str()));
    pane.OnExportRecipe();
    EXPECT_EQ(prompts.shown.back().flags & plat::MB_ICONMASK, plat::MB_ICONERROR);
}

// Two separate reasons for refusing: first the pane has not been shown with a part, then the part
// names a recipe the scene does not have. No export name is set, as neither attempt should get as
// far as writing.
TEST_F(RecipeTransfer, ExportWithoutPartOrRecipeSaysWhy) {
    {
        ScriptedPrompts prompts;
        prompts.Expect(Res(43152));
        pane.OnExportRecipe();
    }
    Part().mfgRecipeId = L"gone";
    Show();
    ScriptedPrompts prompts;
    prompts.Expect(Res(43153));
    pane.OnExportRecipe();
}

TEST_F(RecipeTransfer, AlignBottomMovesThePartAndLogsTheShift) {
    // Lifts the part by 3, so its bottom is at height 3 and aligning must shift it by -3.
    Scene().FindNode(part)->transform.SetTranslation(gp_Vec(0, 0, 3));
    Show(0);
    testsupport::LogLineCapture log;
    // Expects no prompt at all: a successful alignment is reported through the shift and the log
    // only.
    ScriptedPrompts none;
    double shift = 0;
    ASSERT_TRUE(pane.AlignBottomToWorktable(&shift));
    EXPECT_NEAR(shift, -3, 1e-9);
    // The start field shows the top and the end field the bottom: after the shift the part reaches
    // from 2 down to 0.
    EXPECT_EQ(Text(kZStart), L"2.000");
    EXPECT_EQ(Text(kZEnd), L"0.000");
    const auto ops = log.Tagged("[OP |");
    // One alignment must leave exactly one operation record; the ASSERT also guards the access to
    // the first element below.
    ASSERT_EQ(ops.size(), 1u);
    const auto rec = testsupport::ParseLogRecord(ops[0]);
    EXPECT_EQ(rec.cat + "/" + rec.act, "Model/AlignBottom");
    // The shift is logged with six decimals and the node by its number, so the text has to match
    // to the character.
    EXPECT_EQ(rec.params, plat::CFormat("{\"node\":%d,\"shift\":-3.000000}", part));
    EXPECT_EQ(plat::Utf8ToWide(rec.msg), plat::FormatWin(Res(45082).c_str(), part, -3.0, 2.0));
}

// Unlike the test above, the part is not lifted first, so its bottom already rests on the table.
// The user gets a message, and the document must not be marked as modified by a shift of nothing.
TEST_F(RecipeTransfer, AlignBottomOnTheTableChangesNothing) {
    Show();
    ScriptedPrompts prompts;
    prompts.Expect(Res(43331));
    pane.OnAlignBottom();
    EXPECT_FALSE(doc->IsModified());
}

}  // namespace
