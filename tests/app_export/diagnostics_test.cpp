// The diagnostics text over os-release files of several shapes.
#include "app/diagnostics.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Writes each os-release text to a temporary file, has diagnostics::collect read it, and compares
// the complete two-line report. The cases fix how PRETTY_NAME is unquoted and cleaned. Without a
// value the system part stays empty, and the line reads "system: , x86_64".
TEST(Diagnostics, SystemLineFromOsRelease) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        const char* system;
    } const cases[] = {
        {"Debian, quoted", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"single quotes keep backslashes", "PRETTY_NAME='A \\ B'\n", "A \\ B"},
        {"bare value, blanks and CR", "  PRETTY_NAME=Arch\r\n", "Arch"},
        {"escapes inside double quotes", "PRETTY_NAME=\"Say \\\"hi\\\" \\$5\"\n", "Say \"hi\" $5"},
        {"the last assignment wins", "PRETTY_NAME=old\nPRETTY_NAME=new\n", "new"},
        {"a control character cannot add a line", "PRETTY_NAME=\"a\\\tb\x1b\"\n", "ab"},
        {"no field", "NAME=Debian\nPRETTY_NAME_X=no\n", ""},
        {"empty file", "", ""},
        {"no file", nullptr, ""},
    };
    test_support::TempDir dir{"halvane-diag"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fs::path(dir.path()) / "os-release";
        // All cases share one path, so the file of the previous case must go, or the "no file"
        // case would read it.
        fs::remove(path);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // collect opens the file.
        if (c.file) std::ofstream(path) << c.file;
        EXPECT_EQ(diagnostics::collect(path), std::string("app: Halvane 1.0.59 (app.halvane.desktop)\n"
                                                          "system: ") +
                                                  c.system + ", x86_64\n");
    }
}

}  // namespace
