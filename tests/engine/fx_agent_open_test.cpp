// The agent opener: nothing outside the root, nothing hidden, no link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fx_agent_open.h"
#include "fx_tree.h"

namespace {

using fxtest::make_dir;
using fxtest::make_file;
using fxtest::make_link;

TEST(FxAgentOpen, Table) {
    test_support::TempDir tmp("zn_fx_agent");
    ASSERT_FALSE(tmp.path().empty());
    const std::string t = tmp.path();
    make_dir(t + "/.above");
    make_dir(t + "/.above/root");
    make_file(t + "/.above/root/file", "x");
    make_file(t + "/.above/root/.secret");
    make_dir(t + "/.above/root/sub");
    make_dir(t + "/.above/root/.dot");
    make_file(t + "/.above/root/.dot/in");
    make_link(t + "/.above/root/file", t + "/.above/root/link");
    make_link(t + "/.above/root", t + "/rootlink");
    ASSERT_EQ(0, ::mkfifo((t + "/.above/root/fifo").c_str(), 0644));
    const std::string root = t + "/.above/root";

    struct Case {
        const char* what;
        std::string path;
        std::string root;
        bool opens;
    };
    const Case cases[] = {
        {"the root itself, inside a hidden folder", root, root, true},
        {"a file under the root", root + "/file", root, true},
        {"a folder under the root", root + "/sub", root, true},
        {"a trailing separator on the root", root + "/file", root + "/", true},
        {"a hidden file", root + "/.secret", root, false},
        {"inside a hidden folder", root + "/.dot/in", root, false},
        {"a hidden root", t + "/.above", t + "/.above", false},
        {"a link", root + "/link", root, false},
        {"a link above the root", t + "/rootlink/file", t + "/rootlink", false},
        {"a FIFO", root + "/fifo", root, false},
        {"outside the root", t + "/.above", root, false},
        {"a sibling sharing the prefix", root + "x", root, false},
        {"two separators in a row", root + "//file", root, false},
        {"a dot component", root + "/./file", root, false},
        {"a dot-dot component", root + "/sub/../file", root, false},
        {"relative path", "file", "file", false},
        {"missing", root + "/nothing", root, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = zn::fx::agent_open(c.path.c_str(), c.root.c_str());
        EXPECT_EQ(c.opens, fd >= 0);
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace
