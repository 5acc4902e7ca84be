// The folder resolver: XDG variables, their defaults under the home folder, and Downloads.
#include <gtest/gtest.h>

#include <map>

#include "app/shell/folders.h"

namespace {

using shell::FolderSources;

// Builds the inputs of resolve_folders from fixed values, so the results do not depend on the
// machine's environment, user database or download setting. The lambdas hold copies and may
// outlive the arguments. The tests compare the four resolved folders: data, log and cache end in
// the application's name, while downloads is used as it is.
FolderSources sources(std::map<std::string, std::string> env, std::optional<std::string> db_home,
                      std::optional<std::string> downloads) {
    FolderSources s;
    s.env = [env](std::string_view name) -> std::optional<std::string> {
        const auto it = env.find(std::string(name));
        // A variable set to "" is returned as an empty string, not as absent, so the resolver
        // itself has to ignore it.
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    s.user_home = [db_home] { return db_home; };
    s.download_dir = [downloads] { return downloads; };
    return s;
}

TEST(Folders, FollowXdgRulesNamedAfterTheApplication) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::optional<std::string> db_home, downloads;
        // The log folder follows XDG_STATE_HOME, which is why its default lies under .local/state.
        const char *data, *log, *cache, *dl;
    };
    // The first case gives two homes, and $HOME wins over "/db"; the database home counts only in
    // the last case, where $HOME is relative. In the third, every XDG value is relative or empty
    // and the download folder is relative too, so all four fall back to defaults under /h.
    const Case cases[] = {
        {"defaults under $HOME",
         {{"HOME", "/home/ann"}},
         "/db",
         std::nullopt,
         "/home/ann/.local/share/app.halvane.desktop",
         "/home/ann/.local/state/app.halvane.desktop",
         "/home/ann/.cache/app.halvane.desktop",
         "/home/ann/Downloads"},
        {"absolute XDG values",
         {{"HOME", "/home/ann"},
          {"XDG_DATA_HOME", "/d"},
          {"XDG_STATE_HOME", "/s"},
          {"XDG_CACHE_HOME", "/c"}},
         std::nullopt,
         "/home/ann/Fetched",
         "/d/app.halvane.desktop",
         "/s/app.halvane.desktop",
         "/c/app.halvane.desktop",
         "/home/ann/Fetched"},
        {"relative and empty XDG values are ignored",
         {{"HOME", "/h"},
          {"XDG_DATA_HOME", "rel/data"},
          {"XDG_STATE_HOME", ""},
          {"XDG_CACHE_HOME", "./c"}},
         std::nullopt,
         "relative/dl",
         "/h/.local/share/app.halvane.desktop",
         "/h/.local/state/app.halvane.desktop",
         "/h/.cache/app.halvane.desktop",
         "/h/Downloads"},
        {"home from the user database when $HOME is relative",
         {{"HOME", "home"}},
         "/var/u",
         std::nullopt,
         "/var/u/.local/share/app.halvane.desktop",
         "/var/u/.local/state/app.halvane.desktop",
         "/var/u/.cache/app.halvane.desktop",
         "/var/u/Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = shell::resolve_folders(sources(c.env, c.db_home, c.downloads));
        EXPECT_EQ(f.data.path, c.data);
        EXPECT_EQ(f.log.path, c.log);
        EXPECT_EQ(f.cache.path, c.cache);
        EXPECT_EQ(f.downloads.path, c.dl);
        EXPECT_TRUE(f.data.ok() && f.log.ok() && f.cache.ok() && f.downloads.ok());
    }
}

// Each folder resolves by itself: the absolute XDG_STATE_HOME is enough for the log, while the
// other three lack a home to build on and report an error with an empty path.
TEST(Folders, WithoutAHomeOnlyAbsoluteXdgValuesResolve) {
    const auto f =
        shell::resolve_folders(sources({{"XDG_STATE_HOME", "/s"}}, std::nullopt, std::nullopt));
    EXPECT_EQ(f.log.path, "/s/app.halvane.desktop");
    for (const auto* folder : {&f.data, &f.cache, &f.downloads}) {
        EXPECT_FALSE(folder->ok());
        EXPECT_TRUE(folder->path.empty());
        EXPECT_EQ(folder->error, "the home folder is unknown");
    }
}

}  // namespace
