// File URI lists both ways.
#include <gtest/gtest.h>

#include "platform/uri_list.h"

namespace {

TEST(UriList, LocalFileUrisOnly) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///home/u/a%20b.txt", "/home/u/a b.txt"},
        {"FILE://localhost/tmp/x", "/tmp/x"},
        {"file://otherhost/tmp/x", std::nullopt},
        {"file:///tmp/caf%C3%A9", "/tmp/caf\xc3\xa9"},
        {"file:///tmp/100%", std::nullopt},
        {"file:///tmp/%zz", std::nullopt},
        {"file:///tmp/nul%00here", std::nullopt},
        {"file:///tmp/a#frag", std::nullopt},
        {"file:///", std::nullopt},
        {"http://example.com/a", std::nullopt},
        {"file:relative", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(platform::file_uri_path(c.uri), c.path);
    }
}

TEST(UriList, ListsAndTheirWrittenForms) {
    EXPECT_EQ(platform::uri_list_paths("# a comment\r\nfile:///a\r\nhttp://x/y\r\n\r\nfile:///b%20c"),
              (std::vector<std::string>{"/a", "/b c"}));
    EXPECT_EQ(platform::copied_files_paths("cut\nfile:///a\nfile:///b"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(platform::copied_files_paths("move\nfile:///a").empty());
    const std::vector<std::string> paths = {"/tmp/a b", "/tmp/%#?\xc3\xa9"};
    EXPECT_EQ(platform::uri_list(paths), "file:///tmp/a%20b\r\nfile:///tmp/%25%23%3F%C3%A9\r\n");
    EXPECT_EQ(platform::uri_list_paths(platform::uri_list(paths)), paths);
    EXPECT_EQ(platform::copied_files_paths(platform::copied_files(paths)), paths);
}

}  // namespace
