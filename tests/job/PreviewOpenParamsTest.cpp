// The run dialog's opening record: any folder gives JSON that an
// independent reader accepts and reads back as the folder.
#include "job/PreviewOpenParams.h"

#include <gtest/gtest.h>

#include <fstream>

#include "JobTestSupport.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

TEST(PreviewOpenParams, AnyFolderReadsBackThroughAJsonReader) {
    const std::wstring odd = L"/data/run \"A\"\\back\tslash/層";
    // Each round adds 13 characters to the initial 5, so the loop ends at 5010, with a backslash
    // and a quote to escape in every piece.
    std::wstring longFolder = L"/very";
    while (longFolder.size() < 5000) longFolder += L"/deep\\\"folder";
    const struct {
        std::wstring folder;
        int layers, hatches;
        const char* source;
    } cases[] = {
        {odd, 12, 3, "folder"},
        {longFolder, 1, 1, "folder"},  // never cut
        {L"/ctl\x01\x1F", 2, 2, "folder"},
        {L"", 0, 1, "slcx"},  // a package
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        const std::string params = PreviewOpenParams(c.folder, c.layers, c.hatches);
        // Both streams are temporaries, closed at the end of their statement, so the files are
        // complete before Python opens them.
        std::ofstream(dir / "p.json", std::ios::binary) << params;
        std::ofstream(dir / "want.txt", std::ios::binary) << plat::WideToUtf8(c.folder);
        // The wanted folder is read from a file, which keeps its control characters out of the
        // command line. newline='' stops Python from translating line ends, and list(d) exposes
        // the key order, so the order is checked too.
        const std::string script =
            "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
            "w=open(sys.argv[2],encoding='utf-8',newline='').read(); "
            "print(d['folder']==w, d['layers'], d['hatches'], d['source'], list(d))";
        int rc = 0;
        const std::string out =
            jobtest::Shell("/usr/bin/python3 -c " + jobtest::Quote(script) + " " +
                               jobtest::Quote((dir / "p.json").string()) + " " +
                               jobtest::Quote((dir / "want.txt").string()),
                           &rc);
        // The message shows only the first 200 bytes, since the long folder would flood the log.
        EXPECT_EQ(rc, 0) << params.substr(0, 200);
        EXPECT_EQ(out, "True " + std::to_string(c.layers) + " " + std::to_string(c.hatches) + " " +
                           c.source + " ['folder', 'layers', 'hatches', 'source']");
    }
}
