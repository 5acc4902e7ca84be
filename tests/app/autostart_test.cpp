// Start at login: the entry's Exec line reads back to exactly [program, "--hidden"].
#include "app/shell/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace {

// Writing and parsing must be exact inverses, even for quotes, dollar signs, backticks and
// backslashes. A literal "%f" in a path must come back as text and not be taken for a field code.
TEST(Autostart, ExecLineReadsBackWhateverThePath) {
    const char* paths[] = {
        "/usr/bin/brellix-desktop",
        "/home/a b/My \"Apps\"/100% halvane",
        "/opt/$HOME/`x`/back\\slash/tab\there",
        "/opt/%f/%%u/;&|<>~*?#()'",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const auto value = shell::desktop_exec_value({path, "--hidden"});
        // A raw tab may not stand in the entry's value; it has to be written as an escape.
        EXPECT_EQ(value.find('\t'), std::string::npos);
        const auto back = shell::parse_desktop_exec(value);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, (std::vector<std::string>{path, "--hidden"}));
    }
}

TEST(Autostart, ParserRefusesBrokenLines) {
    EXPECT_FALSE(shell::parse_desktop_exec("\"/bin/x"));
    EXPECT_FALSE(shell::parse_desktop_exec("/bin/x \\"));
    // The parser drops the field code `%U` and turns `\s` into a space before it splits, so
    // `--a\sb` becomes two arguments.
    EXPECT_EQ(shell::parse_desktop_exec("/bin/x %U --a\\sb"),
              (std::vector<std::string>{"/bin/x", "--a", "b"}));
}

TEST(Autostart, EnableWritesTheEntryDisableRemovesIt) {
    test_support::TempDir dir;
    // The space in the path makes the written line depend on quoting.
    const std::string program = dir.path() + "/my apps/halvane";
    shell::Autostart a(dir.path() + "/config", program);
    EXPECT_FALSE(a.is_enabled());
    EXPECT_EQ(a.enable(), std::nullopt);
    EXPECT_TRUE(a.is_enabled());
    std::ifstream in(a.entry_path());
    std::string line, exec;
    while (std::getline(in, line))
        if (line.starts_with("Exec=")) exec = line.substr(5);
    EXPECT_EQ(shell::parse_desktop_exec(exec), (std::vector<std::string>{program, "--hidden"}));
    EXPECT_EQ(a.disable(), std::nullopt);
    EXPECT_FALSE(a.is_enabled());
    // Disabling without an entry counts as success.
    EXPECT_EQ(a.disable(), std::nullopt);
}

}  // namespace
