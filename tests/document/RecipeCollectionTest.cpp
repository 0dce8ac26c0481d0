/*
 * Checks how a recipe collection becomes .mfg text and is read back. The tests fill a collection
 * through Store, Rename and Remove or by setting its assignments, write it with ToMfgText or
 * SaveToFile, and read it with LoadFromText or LoadFromFile. Damaged and hand-edited texts follow:
 * the reader keeps what it can and reports whether the text was read whole. It also fills two
 * lists, one of pieces it could not read and one of members a rewrite would drop or change. Each
 * test builds its own collections, and the file tests work below a test folder.
 */
#include "document/RecipeCollection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadBytes;

// Sets only the name and the layer count. The default of 16 equals the record's own default, so a
// recipe made without a count serializes to the same text as RecipeRecord{}.
RecipeRecord Named(const std::wstring& name, int32_t layers = 16) {
    RecipeRecord r;
    r.name = name;
    r.slicing.layers = layers;
    return r;
}

TEST(RecipeCollection, EmptyCollectionText) {
    RecipeCollection c;
    // The comparison is byte for byte. An empty object still gets a line break after its opening
    // brace and another before its closing one, which leaves a blank line inside both objects.
    EXPECT_EQ(c.ToMfgText(),
              "{\n"
              "  \"version\": 1,\n"
              "  \"source\": \"\",\n"
              "  \"recipes\": {\n"
              "\n"
              "  },\n"
              "  \"assignments\": {\n"
              "\n"
              "  }\n"
              "}\n");
}

TEST(RecipeCollection, TextWithRecipesAssignmentsAndSource) {
    RecipeCollection c;
    // Each backslash is doubled on writing, so C:\a\b appears in the text as C:\\a\\b.
    c.source = L"C:\\a\\b";
    // Stored as b then a, but expected as a then b: the text follows the order of the names, not
    // the order of storing.
    c.Store(Named(L"b"), false);
    c.Store(Named(L"a"), false);
    c.assignments["x"] = "a";
    c.assignments["y"] = "b";
    // The name is written only as the key of the entry, so one default text fits both recipes.
    const std::string def = RecipeToJson(RecipeRecord{});
    EXPECT_EQ(c.ToMfgText(),
              "{\n"
              "  \"version\": 1,\n"
              "  \"source\": \"C:\\\\a\\\\b\",\n"
              "  \"recipes\": {\n"
              "    \"a\": " +
                  def +
                  ",\n"
                  "    \"b\": " +
                  def +
                  "\n"
                  "  },\n"
                  "  \"assignments\": {\n"
                  "    \"x\": \"a\",\n"
                  "    \"y\": \"b\"\n"
                  "  }\n"
                  "}\n");
}

TEST(RecipeCollection, StoreRenameRemoveAt) {
    RecipeCollection c;
    EXPECT_TRUE(c.Store(Named(L"A", 3), false));
    // Without the overwrite flag an existing name is refused and the stored recipe stays as it
    // was, here with 3 layers instead of 4.
    EXPECT_FALSE(c.Store(Named(L"A", 4), false));
    EXPECT_EQ(c.Find(L"A")->slicing.layers, 3);
    EXPECT_TRUE(c.Store(Named(L"A", 5), true));
    EXPECT_EQ(c.Find(L"A")->slicing.layers, 5);
    EXPECT_EQ(c.Find(L"a"), nullptr) << "names are case-sensitive";

    c.Store(Named(L"C"), false);
    // Assignments refer to recipes by name, so Rename has to carry them along. Renaming A to B
    // must turn x into B and leave y, which points to C, alone.
    c.assignments["x"] = "A";
    c.assignments["y"] = "C";
    EXPECT_FALSE(c.Rename(L"A", L"C")) << "target exists";
    EXPECT_FALSE(c.Rename(L"missing", L"D"));
    // Renaming a recipe to its own name succeeds, although the target name exists and another
    // recipe would be refused there.
    EXPECT_TRUE(c.Rename(L"C", L"C"));
    EXPECT_TRUE(c.Rename(L"A", L"B"));
    ASSERT_NE(c.Find(L"B"), nullptr);
    EXPECT_EQ(c.Find(L"B")->name, L"B");
    EXPECT_EQ(c.Find(L"B")->slicing.layers, 5);
    EXPECT_EQ(c.Find(L"A"), nullptr);
    EXPECT_EQ(c.assignments["x"], "B");
    EXPECT_EQ(c.assignments["y"], "C");

    c.assignments["z"] = "gone";
    c.Remove(L"gone");  // not a recipe: its assignments still go
    EXPECT_EQ(c.assignments.count("z"), 0u);
    c.Remove(L"C");
    EXPECT_EQ(c.Find(L"C"), nullptr);
    EXPECT_EQ(c.assignments.count("y"), 0u);

    // At() adds a default recipe for an unknown key but leaves its name field empty, so a caller
    // who needs the name has to set it. The size of 2 counts B and this new entry, since A was
    // renamed and C removed.
    RecipeRecord& fresh = c.At("new");
    EXPECT_TRUE(fresh.name.empty());
    EXPECT_EQ(c.recipes.size(), 2u);
    EXPECT_EQ(RecipeToJson(fresh), RecipeToJson(RecipeRecord{}));
}

TEST(RecipeCollection, SaveLoadRoundTrip) {
    testsupport::TempDir dir;
    RecipeCollection c;
    RecipeRecord r = Named(L"\u9ad8\u901f", 24);  // non-ASCII name
    // Ten decimals, of which the file keeps six significant digits: 0.0123456789 comes back as
    // 0.0123457.
    r.slicing.hatchSpacing = 0.0123456789;
    r.plan.strMainPenNo = "1,3";
    c.Store(r, false);
    c.Store(Named(L"default"), false);
    c.assignments["part_1"] = "default";
    // Assignments hold UTF-8 while recipe names are wide strings, so the name is converted to
    // refer to the recipe stored above.
    c.assignments["part_2"] = plat::WideToUtf8(L"\u9ad8\u901f");
    c.source = L"C:\\x";

    const std::wstring path = plat::FromPath(dir / "r.mfg");
    ASSERT_TRUE(c.SaveToFile(path));
    // The bytes on disk must equal the text exactly, which rules out any translation of line ends.
    // The temporary file next to the target must be gone after a successful save.
    EXPECT_EQ(ReadBytes(dir / "r.mfg"), c.ToMfgText());
    EXPECT_FALSE(fs::exists(dir / "r.mfg.tmp"));

    RecipeCollection back;
    // This recipe must vanish on loading. A load that merged instead of replacing would leave
    // three recipes, not two.
    back.Store(Named(L"stale"), false);
    ASSERT_TRUE(back.LoadFromFile(path));
    ASSERT_EQ(back.recipes.size(), 2u);
    const RecipeRecord* fast = back.Find(L"\u9ad8\u901f");
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->name, L"\u9ad8\u901f");
    EXPECT_EQ(fast->slicing.layers, 24);
    EXPECT_DOUBLE_EQ(fast->slicing.hatchSpacing, 0.0123457);
    EXPECT_EQ(fast->plan.strMainPenNo, "1,3");
    EXPECT_EQ(back.Find(L"default")->name, L"default");
    EXPECT_EQ(back.assignments, c.assignments);
    EXPECT_TRUE(back.source.empty()) << "source is not read back";
}

// LoadFromFile without its optional arguments returns true for a file it could read, however
// little the content gave. False is left for a path that cannot be read.
TEST(RecipeCollection, LoadIsLenient) {
    testsupport::TempDir dir;
    struct Case {
        const char* text;
        size_t recipes;
        size_t assignments;
    };
    const std::string def = RecipeToJson(RecipeRecord{});
    const std::string crlf = "{\r\n  \"recipes\": {\r\n    \"a\": " + def +
                             "\r\n  },\r\n  \"assignments\": {\r\n    \"k\": \"a\"\r\n  }\r\n}\r\n";
    // Two entries named a, where only the second sets layers, so the value tells which of them was
    // kept.
    const std::string twice = "{\"recipes\":{\"a\":{},\"a\":{\"slicing\":{\"layers\":2}}}}";
    // The final brace closes the recipes object and the outer one stays open. Entries a and b are
    // complete and are kept, while c has no object and ends the walk, which leaves two recipes.
    const std::string cut = "{\"recipes\":{\"a\":{},\"b\":{\"slicing\":{}}, \"c\"}";
    // The array stores bare pointers into crlf, twice and cut, so these strings must outlive it.
    const Case cases[] = {
        {crlf.c_str(), 1, 1},
        {"{\"version\": 1}", 0, 0},  // no recipes: empty and still true
        {twice.c_str(), 1, 0},       // a later duplicate replaces the earlier
        {cut.c_str(), 2, 0},         // the walk ends at the name without an object
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the load opens it. Binary mode keeps the line ends of the text
        // unchanged.
        std::ofstream(dir / "in.mfg", std::ios::binary) << c.text;
        RecipeCollection coll;
        EXPECT_TRUE(coll.LoadFromFile(plat::FromPath(dir / "in.mfg"))) << c.text;
        EXPECT_EQ(coll.recipes.size(), c.recipes) << c.text;
        EXPECT_EQ(coll.assignments.size(), c.assignments) << c.text;
    }
    // The count of 1 checked above does not tell which duplicate won. A layer count of 2 shows
    // that it was the later one, as the first would give the default 16.
    RecipeCollection dup;
    std::ofstream(dir / "in.mfg", std::ios::binary) << twice;
    dup.LoadFromFile(plat::FromPath(dir / "in.mfg"));
    EXPECT_EQ(dup.Find(L"a")->slicing.layers, 2);

    // A failed load still empties the collection, so a caller must not expect the earlier recipes
    // to survive it.
    RecipeCollection missing;
    missing.Store(Named(L"x"), false);
    EXPECT_FALSE(missing.LoadFromFile(plat::FromPath(dir / "none.mfg")));
    EXPECT_TRUE(missing.recipes.empty());
    EXPECT_FALSE(missing.LoadFromFile(L""));
}

TEST(RecipeCollection, FailedSaveKeepsTheOldFile) {
    testsupport::TempDir dir;
    RecipeCollection oldColl;
    oldColl.Store(Named(L"keep", 7), false);
    const fs::path target = dir / "system_recipes.mfg";
    ASSERT_TRUE(oldColl.SaveToFile(plat::FromPath(target)));
    const std::string before = ReadBytes(target);

    // The temporary file cannot be created: the write fails before the
    // target is touched.
    fs::create_directory(dir / "system_recipes.mfg.tmp");
    // This collection is empty, so its text differs from the saved one holding "keep". Equal bytes
    // afterwards therefore mean that the target was not rewritten.
    RecipeCollection newColl;
    EXPECT_FALSE(newColl.SaveToFile(plat::FromPath(target)));
    EXPECT_EQ(ReadBytes(target), before);

    // A folder that is really a regular file.
    std::ofstream(dir / "plain") << "x";
    EXPECT_FALSE(newColl.SaveToFile(plat::FromPath(dir / "plain" / "r.mfg")));
    EXPECT_FALSE(newColl.SaveToFile(L""));
}

TEST(RecipeCollection, SystemRecipesPathInRoamingData) {
    // Must exist before SystemRecipesPath() is called, because the expected path lies below its
    // root.
    testsupport::IsolatedHome home;
    const std::wstring path = SystemRecipesPath();
    EXPECT_EQ(plat::ToPath(path), home.root() / "data" / "OrvoVuveza" / "system_recipes.mfg");

    // Export: the caller creates the folder, then saves.
    fs::create_directories(plat::ToPath(path).parent_path());
    RecipeCollection c;
    c.Store(Named(L"default"), false);
    ASSERT_TRUE(c.SaveToFile(path));
    RecipeCollection back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_NE(back.Find(L"default"), nullptr);
}

}  // namespace

namespace {

// Whether a .mfg text was read whole: what the recipe export relies on before
// it writes the system recipe file back.
TEST(RecipeCollection, TellsWhetherATextWasReadWhole) {
    RecipeCollection full;
    full.Store(Named(L"A", 3), false);
    full.Store(Named(L"B", 4), false);
    full.assignments["part"] = "A";
    const std::string text = full.ToMfgText();

    // The cut positions are offsets into the saved text. Ten characters from "B" end inside that
    // recipe's object, so the recipes object never closes and not even A is kept. Twenty
    // characters from "assignments" end after its opening brace, when both recipes are already
    // complete, so the two are kept although the text is not whole.
    struct Case {
        std::string text;
        bool whole;
        size_t recipes;
        const char* what;
    } const cases[] = {
        {text, true, 2, "a saved collection"},
        {"", true, 0, "an empty file loses nothing"},
        {" \n", true, 0, "blanks only"},
        {RecipeCollection().ToMfgText(), true, 0, "an empty collection"},
        {text.substr(0, text.find("\"B\"") + 10), false, 0, "cut inside the second recipe"},
        {text.substr(0, text.find("\"assignments\"") + 20), false, 2, "cut inside the assignments"},
        {"garbage", false, 0, "no recipes object"},
        {"{\"recipes\": {\"A\" 12}}", false, 0, "an entry without its object"},
    };
    for (const Case& c : cases) {
        RecipeCollection back;
        // LoadFromText returns whether the text was read whole. LoadFromFile returns whether the
        // file could be read and passes wholeness through its second argument, so the two results
        // must not be mixed up.
        EXPECT_EQ(back.LoadFromText(c.text), c.whole) << c.what;
        EXPECT_EQ(back.recipes.size(), c.recipes) << c.what;
    }

    testsupport::TempDir dir;
    const auto path = dir / "cut.mfg";
    // Index 4 is the text cut inside the second recipe; inserting a case before it would change
    // what this part tests.
    testsupport::WriteBytes(path, cases[4].text);
    RecipeCollection back;
    // Starts as true so that the false expected below can only come from the load.
    bool whole = true;
    EXPECT_TRUE(back.LoadFromFile(plat::FromPath(path), &whole));
    EXPECT_FALSE(whole);
    EXPECT_FALSE(back.LoadFromFile(plat::FromPath(dir / "missing.mfg"), &whole));
    EXPECT_FALSE(whole);
}

}  // namespace

namespace {

// A hand-edited system file: braces inside a string are text. Read as
// structure, the first recipe swallowed the second and the assignments
// object became a recipe, which an export then wrote back.
TEST(RecipeCollection, BracesInsideStringsAreText) {
    const std::string def = RecipeToJson(RecipeRecord{});
    // Recipe a has an opening brace in a string that nothing closes. The note of b adds an escaped
    // quote between braces, so the reader must also honour the backslash, or it would take the
    // string as ended there and count the braces after it.
    const std::string text =
        "{\n"
        "  \"version\": 1,\n"
        "  \"source\": \"\",\n"
        "  \"recipes\": {\n"
        "    \"a\": {\"vendor\":\"X {draft\",\"slicing\":{\"layers\":3},\"plan\":{}},\n"
        "    \"b\": {\"note\":\"} \\\" {{\",\"slicing\":{\"layers\":4}},\n"
        "    \"huge\": " +
        def +
        "\n"
        "  },\n"
        "  \"assignments\": {\n"
        "    \"part\": \"huge\"\n"
        "  }\n"
        "}\n";
    RecipeCollection c;
    std::vector<MfgUnreadPiece> unread;
    EXPECT_TRUE(c.LoadFromText(text, &unread));
    // The members vendor and note are unknown to a recipe, yet they do not count as unread. Such
    // losses belong to the separate list of what a rewrite would not keep.
    EXPECT_TRUE(unread.empty());
    ASSERT_EQ(c.recipes.size(), 3u);
    EXPECT_EQ(c.Find(L"a")->slicing.layers, 3);
    EXPECT_EQ(c.Find(L"b")->slicing.layers, 4);
    EXPECT_EQ(RecipeToJson(*c.Find(L"huge")), def);
    EXPECT_EQ(c.Find(L"assignments"), nullptr);
    EXPECT_EQ(c.assignments.at("part"), "huge");
}

// What a damaged text could not give is listed by line and name, and the
// text is never taken as whole.
TEST(RecipeCollection, ListsWhatWasNotRead) {
    struct Case {
        std::string text;
        size_t recipes;
        int line;
        const char* name;
        bool assignment;
        const char* what;
    } const cases[] = {
        {"{\"recipes\":{\"a\":{},\"b\" 12,\"c\":{}}}", 1, 1, "b", false, "a name without colon"},
        {"{\"recipes\":{\"a\":{},\n\"b\":7,\n\"c\":{}}}", 1, 2, "b", false,
         "a value that is no object"},
        {"{\"recipes\":{\"a\":{} x \"b\":{}}}", 1, 1, "", false, "text between two recipes"},
        {"{\"recipes\":{\"a\":{},\"a\":{}}}", 1, 1, "a", false, "one name twice"},
        {"{\"recipes\":{\n\"a\":{\"v\":\"}}}}}\n", 0, 1, "", false,
         "a string left open: the recipes object never ends"},
        {"{\"recipes\":{\"a\":{}}} junk", 1, 1, "", false, "text after the end"},
        {"{\"recipes\":{\"a\":{}},\n\"assignments\":{\"k\":5}}", 1, 2, "k", true,
         "an assignment that is no text"},
        {"{\"recipes\":{\"a\":{}},\"assignments\":{\"k\":\"a\"}", 1, 1, "", false,
         "cut before the last brace"},
        {"{\"recipes\":{\n\"a\":{},\n\"b\":{\"v\":\"{x\",\n\"c\":{}\n},\"assignments\":{}}", 1, 3,
         "b", false, "a recipe without its closing brace swallows the next"},
    };
    for (const Case& c : cases) {
        RecipeCollection back;
        std::vector<MfgUnreadPiece> unread;
        EXPECT_FALSE(back.LoadFromText(c.text, &unread)) << c.what;
        EXPECT_EQ(back.recipes.size(), c.recipes) << c.what;
        // An assertion, because the lines below index the first piece. A failure here ends the
        // whole test, not just this case.
        ASSERT_FALSE(unread.empty()) << c.what;
        EXPECT_EQ(unread[0].line, c.line) << c.what;
        EXPECT_EQ(unread[0].name, c.name) << c.what;
        EXPECT_EQ(unread[0].assignment, c.assignment) << c.what;
    }

    // A file of many broken pieces notes a bounded number of them.
    std::string many = "{\"recipes\":{\"a\":{}";
    // Each repeated name is a piece of its own, so 200 of them are available and the list must
    // stop at kMfgUnreadNoted.
    for (int i = 0; i < 200; ++i) many += ",\"a\":{}";
    many += "}}";
    RecipeCollection back;
    std::vector<MfgUnreadPiece> unread;
    EXPECT_FALSE(back.LoadFromText(many, &unread));
    EXPECT_EQ(unread.size(), kMfgUnreadNoted);
}

}  // namespace

namespace {

// Recipes named like the file's own keys read back as recipes, and the
// assignments are found wherever the file puts them.
TEST(RecipeCollection, RecipesNamedLikeTheFilesKeysReadBack) {
    RecipeCollection c;
    // In name order the recipe called assignments is written ahead of the file's own assignments
    // object. A search for the first such key would find the recipe, so the reader has to go by
    // nesting.
    c.Store(Named(L"assignments", 3), false);
    c.Store(Named(L"recipes", 4), false);
    c.assignments["part"] = "recipes";
    RecipeCollection back;
    EXPECT_TRUE(back.LoadFromText(c.ToMfgText()));
    EXPECT_EQ(back.recipes.size(), 2u);
    EXPECT_EQ(back.Find(L"assignments")->slicing.layers, 3);
    EXPECT_EQ(back.assignments, c.assignments);

    // Here the assignments come before the recipes and refer to a recipe not read yet, which must
    // not lose them.
    RecipeCollection first;
    EXPECT_TRUE(first.LoadFromText("{\"assignments\": {\"k\": \"a\"}, \"recipes\": {\"a\": {}}}"));
    EXPECT_EQ(first.assignments.at("k"), "a");
    EXPECT_EQ(first.recipes.size(), 1u);
}

}  // namespace

namespace {

// What a text read whole holds beyond what ToMfgText() writes back: each
// member that would be dropped or changed by a rewrite, by line, recipe and
// key. Texts the program wrote, and hand-written ones that only differ in
// form, hold none.
struct NotKeptCase {
    const char* what;
    std::string text;
    // For an assignment, the name holds the assigned key and the last field stays empty. The cut
    // field is false in all cases and is not compared.
    std::vector<MfgUnreadPiece> want;  // line, recipe, assignment, cut, key
};

std::string WithSlicing(const std::string& members) {
    return "{\n\"recipes\": {\n\"a\": {\"slicing\":{" + members + "}}\n}\n}";
}
std::string WithPlan(const std::string& members) {
    return "{\n\"recipes\": {\n\"a\": {\"plan\":{" + members + "}}\n}\n}";
}

TEST(RecipeCollection, ListsWhatARewriteWouldNotKeep) {
    RecipeCollection program;
    RecipeRecord odd = Named(L"odd", 7);
    // 0.0123 fits into six significant digits, so writing loses nothing. The names below contain
    // an unclosed brace, which has to pass as text both in a recipe name and in an assignment key.
    odd.slicing.hatchSpacing = 0.0123;
    odd.plan.strMainPenNo = "1, 2;3";
    program.Store(odd, false);
    program.Store(Named(L"x {y"), false);
    program.assignments["k {"] = "odd";
    const std::string def = RecipeToJson(RecipeRecord{});
    // A member is listed when its value would differ after a rewrite, not when only its form
    // would. So 3.0 layers is kept as 3, while 3.7 would lose its fraction and 99999999999 exceeds
    // 2147483647. An old pen number 5 lives on as the text "5", but 999 reads as 256 and is
    // listed. A blank before the colon hides the key, so the default 16 would replace the 5.
    const NotKeptCase cases[] = {
        {"written by the program", program.ToMfgText(), {}},
        {"hand-written, other form",
         "{ \"recipes\": {\n  \"a\" : { \"slicing\": {\"layers\": 3.0 } } }\n}",
         {}},
        {"old pen key carried by the text key", WithPlan("\"mainPenNo\":5"), {}},
        {"unknown key at the top",
         "{\n\"vendor\": \"X {draft\",\n\"recipes\": {\n\"a\": " + def + "\n}\n}",
         {{2, "", false, false, "vendor"}}},
        {"a source is not read",
         "{\"source\": \"C:\\\\x\", \"recipes\": {}}",
         {{1, "", false, false, "source"}}},
        {"another version",
         "{\"version\": 2, \"recipes\": {}}",
         {{1, "", false, false, "version"}}},
        {"unknown key in a recipe",
         "{\n\"recipes\": {\n\"a\": {\"vendor\":\"Y\",\"slicing\":{}}\n}\n}",
         {{3, "a", false, false, "vendor"}}},
        {"unknown key in a part",
         WithSlicing("\"layers\":3,\"foo\":1"),
         {{3, "a", false, false, "foo"}}},
        {"count past the 32-bit range",
         WithSlicing("\"layers\":99999999999,\"layerH\":0"),
         {{3, "a", false, false, "layers"}}},
        {"count with a fraction",
         WithSlicing("\"layers\":3.7"),
         {{3, "a", false, false, "layers"}}},
        {"blank before the colon reads the default",
         WithSlicing("\"layers\" :5"),
         {{3, "a", false, false, "layers"}}},
        {"more digits than the file keeps",
         WithSlicing("\"hatchSpacing\":0.0123456789"),
         {{3, "a", false, false, "hatchSpacing"}}},
        {"a word that only starts like true",
         WithSlicing("\"zByLayer\":tru"),
         {{3, "a", false, false, "zByLayer"}}},
        {"a pen text the file cannot hold",
         WithPlan("\"strMainPenNo\":\"{1}\""),
         {{3, "a", false, false, "strMainPenNo"}}},
        {"an old pen number out of range",
         WithPlan("\"mainPenNo\":999"),
         {{3, "a", false, false, "mainPenNo"}}},
        {"a key given twice",
         WithSlicing("\"layers\":3,\n\"layers\":4"),
         {{4, "a", false, false, "layers"}}},
        {"an assignment given twice",
         "{\"recipes\": {},\n\"assignments\": {\"k\": \"a\",\n\"k\": \"b\"}}",
         {{3, "k", true, false, ""}}},
        {"two parts of one name",
         "{\"recipes\": {\n\"a\": {\"plan\":{},\n\"plan\":{}}}}",
         {{3, "a", false, false, "plan"}}},
    };
    for (const NotKeptCase& c : cases) {
        SCOPED_TRACE(c.what);
        RecipeCollection read;
        std::vector<MfgUnreadPiece> unread, notKept;
        ASSERT_TRUE(read.LoadFromText(c.text, &unread, &notKept)) << unread.size();
        // The sizes must agree before the loop indexes both lists with the same i.
        ASSERT_EQ(notKept.size(), c.want.size());
        for (size_t i = 0; i < notKept.size(); ++i) {
            EXPECT_EQ(notKept[i].line, c.want[i].line);
            EXPECT_EQ(notKept[i].name, c.want[i].name);
            EXPECT_EQ(notKept[i].assignment, c.want[i].assignment);
            EXPECT_EQ(notKept[i].key, c.want[i].key);
        }
        // What the program writes is always kept.
        RecipeCollection back;
        // Reuses the filled list, so the loader has to clear it first. The unread list may be null
        // when the caller does not need it.
        ASSERT_TRUE(back.LoadFromText(read.ToMfgText(), nullptr, &notKept));
        EXPECT_TRUE(notKept.empty());
    }
}

// Only a text read whole is checked: what was not read already keeps it
// from being rewritten. The file form lists the same as the text form.
TEST(RecipeCollection, NotKeptFromTheFileAndOnlyForAWholeText) {
    RecipeCollection c;
    // The list starts with one piece in it. Finding it empty shows that the loader clears it even
    // for a text not read whole, and that vendor is not listed then.
    std::vector<MfgUnreadPiece> unread, notKept{MfgUnreadPiece{}};
    EXPECT_FALSE(c.LoadFromText("{\"vendor\":1,\"recipes\": {\"a\": 12}}", &unread, &notKept));
    EXPECT_TRUE(notKept.empty());

    const testsupport::TempDir dir;
    const fs::path file = dir.path() / "r.mfg";
    testsupport::WriteBytes(file, "{\r\n\"recipes\": {\"a\": {}},\r\n\"vendor\": 1\r\n}\r\n");
    bool whole = false;
    ASSERT_TRUE(c.LoadFromFile(plat::FromPath(file), &whole, &unread, &notKept));
    EXPECT_TRUE(whole);
    ASSERT_EQ(notKept.size(), 1u);
    EXPECT_EQ(notKept[0].line, 3);
    EXPECT_EQ(notKept[0].key, "vendor");
}

// A value as the file writes it, found the way the reader finds it.
TEST(RecipeCollection, QuotesARecipeValueAsTheFileHoldsIt) {
    const std::string text =
        "{\"recipes\": {\"a\": {\"slicing\":{\"layers\": 99999999999,\"layerH\":1e400},"
        "\"plan\":{\"strMainPenNo\":\"7\",\"polishStep\":-1}},\n"
        "\"b\": {\"slicing\":{\"layers\":2}}, \"b\": {\"slicing\":{\"layers\":3}}}}";
    // The value is returned as text and never as a number, so 99999999999 and 1e400 come back
    // unchanged although they fit neither a 32-bit integer nor a double. Strings keep their
    // quotes. The search stays within the given part: layers exists in slicing, so asking for it
    // in plan gives an empty text, as does an unknown recipe.
    const struct {
        const char *recipe, *part, *key, *want;
    } cases[] = {
        {"a", "slicing", "layers", "99999999999"},
        {"a", "slicing", "layerH", "1e400"},
        {"a", "plan", "strMainPenNo", "\"7\""},
        {"a", "plan", "polishStep", "-1"},
        {"b", "slicing", "layers", "3"},  // the last of a name is the one read
        {"a", "plan", "layers", ""},
        {"c", "slicing", "layers", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MfgRecipeValueText(text, c.recipe, c.part, c.key), c.want)
            << c.recipe << " " << c.part << " " << c.key;
}

}  // namespace
