/*
 * Checks the rules for which local files may be uploaded, where downloads go, and how names and
 * times are made fit for folder names. The upload tests share a fixture that builds a real home
 * folder with links, because those checks depend on what a path resolves to. Folder naming is
 * tested on text alone, in two manners: a subfolder asked for by the caller is refused when it is
 * unfit, while a computer's name is repaired. Results are compared as complete paths and messages,
 * so a change of wording fails here too.
 */
#include "mcp/paths.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "mcp/quote.h"
#include "mcp/winpaths.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace mcp::paths;

const std::string kAllowed =
    "outside the folders the user allows (project, Downloads, Desktop, ~/Halvane, the ones added "
    "in Halvane)";

// A home folder with the standard places, a project, private folders and links in and out.
class HomeTree : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        // The temporary folder may itself lie behind a link. The checks return resolved paths, so
        // the expected ones have to start from a resolved root.
        root_ = fs::canonical(dir_.path());
        home_ = root_ / "home";
        for (const char* d : {"Downloads/.git", "Desktop", "Halvane", "Library/Keys", ".ssh",
                              "work/app/src", "work/.hidden", "extra"}) {
            fs::create_directories(home_ / d);
        }
        for (const char* f : {"Downloads/report.pdf", "Downloads/.git/config", "Library/Keys/k",
                              ".ssh/id", "work/app/src/main.c", "extra/x", "outside.txt"}) {
            std::ofstream(home_ / f) << "x";
        }
        fs::create_directories(root_ / "elsewhere");
        std::ofstream(root_ / "elsewhere" / "secret") << "x";
        // link-out sits in an allowed folder but leads outside home, link-in leads from one
        // allowed folder to another, and home-link is a second spelling of home itself.
        fs::create_symlink(root_ / "elsewhere" / "secret", home_ / "Desktop" / "link-out");
        fs::create_symlink(home_ / "Downloads" / "report.pdf", home_ / "Halvane" / "link-in");
        fs::create_symlink(home_, root_ / "home-link");
    }
    std::string h(const std::string& rest) const { return (home_ / rest).string(); }

    // Owns the tree on disk, so it has to live as long as the paths below are used.
    test_support::TempDir dir_;
    fs::path root_, home_;
};

TEST_F(HomeTree, DefaultRootsTakeOnlyAProjectInsideHome) {
    const auto places = mcp::winpaths::places(home_);
    EXPECT_EQ(places[0], home_ / "Downloads");
    EXPECT_EQ(places[2], home_ / "Halvane");
    struct Case {
        const char* name;
        std::optional<std::string> project;
        std::optional<fs::path> first;
    };
    // A project is taken only if it exists, is not hidden and lies strictly below home. h("") is
    // home with a trailing slash and must still count as home itself, since accepting it would
    // open the whole folder.
    const Case cases[] = {
        {"no project", std::nullopt, std::nullopt},
        {"project in home", h("work/app"), home_ / "work/app"},
        {"project through a link to home", (root_ / "home-link/work/app").string(),
         home_ / "work/app"},
        {"home itself", h(""), std::nullopt},
        {"file-system root", "/", std::nullopt},
        {"hidden", h("work/.hidden"), std::nullopt},
        {"missing", h("work/gone"), std::nullopt},
        {"outside home", (root_ / "elsewhere").string(), std::nullopt},
        {"/etc", "/etc", std::nullopt},
        {"/tmp", "/tmp", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto roots = default_roots(home_, c.project);
        // An accepted project goes in front of the three standard folders. A rejected one is
        // dropped without an error, which leaves three.
        ASSERT_EQ(roots.size(), c.first ? 4u : 3u);
        if (c.first) {
            EXPECT_EQ(roots[0], *c.first);
        }
        EXPECT_EQ(roots.back(), home_ / "Halvane");
    }
}

TEST_F(HomeTree, UploadChecks) {
    auto roots = default_roots(home_, h("work/app"));
    // This folder is never created: a root that has gone must not spoil the checks against the
    // others. The next root is spelled through home-link and has to match files given by their
    // real path.
    roots.push_back(home_ / "removed-extra");
    roots.push_back(root_ / "home-link" / "extra");
    struct Case {
        const char* name;
        std::string given;
        std::string want;  // the accepted path, or the refusal after "given: "
        bool ok;
    };
    // The order of the refusals shows here: Library/Keys/k is outside the roots as well, yet it
    // gets the hidden-folder message, and .git is refused even inside Downloads. The zero-byte row
    // needs an explicit length, and if the path were cut at the zero it would name the existing
    // report.pdf.
    const Case cases[] = {
        {"tilde path", "~/Downloads/report.pdf", h("Downloads/report.pdf"), true},
        {"a root itself", h("Downloads"), h("Downloads"), true},
        {"project file", h("work/app/src/main.c"), h("work/app/src/main.c"), true},
        {"link inside judged by target", h("Halvane/link-in"), h("Downloads/report.pdf"), true},
        {"extra root through a link", h("extra/x"), h("extra/x"), true},
        {"dot-dot resolved", h("Desktop/../Downloads/report.pdf"), h("Downloads/report.pdf"), true},
        {"lone tilde", "~", "give the full path", false},
        {"relative", "Downloads/report.pdf", "give the full path", false},
        {"missing", h("Downloads/none.pdf"), "not found", false},
        {"zero byte", h("Downloads/report.pdf") + std::string("\0/x", 3), "not found", false},
        {"library", h("Library/Keys/k"), "hidden and system folders are never sent", false},
        {"ssh", "~/.ssh/id", "hidden and system folders are never sent", false},
        {"git inside a root", h("Downloads/.git/config"),
         "hidden and system folders are never sent", false},
        {"link out of a root", h("Desktop/link-out"), kAllowed, false},
        {"home file outside roots", h("outside.txt"), kAllowed, false},
        {"etc", "/etc/passwd", kAllowed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Checked r = check_upload(c.given, roots, home_);
        EXPECT_EQ(r.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.path, fs::path(c.want));
        } else {
            // The refusal repeats the path as it was given, not as it was resolved, so "~/.ssh/id"
            // keeps its tilde.
            EXPECT_EQ(r.refusal, c.given + ": " + c.want);
        }
    }
}

TEST(DownloadDir, SubfolderRules) {
    const std::string bad =
        "one folder name: no slashes or :*?\"<>|, not hidden, not a device's name like CON";
    struct Case {
        std::string to;
        bool ok;
    };
    // A device name is judged by the part before the first dot without its trailing spaces, so
    // "nul  .log" counts as nul. Only the numbers 1 to 9 make a COM or LPT device, which lets COM0
    // and LPT10 through. Final dots and spaces are refused because Windows drops them from names.
    const Case cases[] = {
        {"Invoices", true},
        {"", false},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
        {"x?", false},
        {".cache", false},
        {"end.", false},
        {"end ", false},
        {"con", false},
        {"LPT3", false},
        {"com1.txt", false},
        {"nul  .log", false},
        {"COM0", true},
        {"LPT10", true},
        {"tab\tin", false},
        {"c1\u0085", false},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"Счета 2026", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        // An empty string still counts as a given name and is refused. Only nullopt selects the
        // stamp passed as the last argument.
        const Checked r = download_dir("/r", "Mac", c.to, "unused");
        EXPECT_EQ(r.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.path, fs::path("/r/Mac") / c.to);
        } else {
            EXPECT_EQ(r.refusal, "to " + mcp::quoted(c.to) + ": " + bad);
        }
    }
    std::string cyrillic64;
    // Each of these letters takes two bytes in UTF-8, so 64 of them are 128 bytes: the limit
    // counts characters.
    for (int i = 0; i < 64; ++i) cyrillic64 += "я";
    EXPECT_TRUE(download_dir("/r", "Mac", cyrillic64, "").ok());
    EXPECT_FALSE(download_dir("/r", "Mac", cyrillic64 + "я", "").ok());
    const Checked dflt = download_dir(download_root("/home/k", std::nullopt), "Mac", std::nullopt,
                                      "2026-03-07 09.05.00");
    EXPECT_EQ(dflt.path, fs::path("/home/k/Downloads/Halvane/Mac/2026-03-07 09.05.00"));
    // A configured folder comes back as it is, with the tilde unexpanded.
    EXPECT_EQ(download_root("/home/k", "~/x"), fs::path("~/x"));
}

TEST(DownloadDir, ComputerFolderNames) {
    struct Case {
        std::string name, want;
    };
    // Trimming has to follow the cut to 64 characters: 63 letters and " .b" make 66, the cut
    // leaves the letters and a space, and that space must go too. A name with nothing left becomes
    // "computer", and a device name gets an underscore in front.
    const Case cases[] = {
        {"  Kate's Mac \u00a0", "Kate's Mac"},
        {"Mac/Pro:2", "Mac_Pro_2"},
        {"...hidden", "hidden"},
        {"", "computer"},
        {"...", "computer"},
        {"nul", "_nul"},
        {"CON.local", "_CON.local"},
        {std::string(63, 'a') + " .b", std::string(63, 'a')},
        {std::string(100, 'x'), std::string(64, 'x')},
        {"Ёлка\x01", "Ёлка_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(computer_folder(c.name), c.want);
    }
    EXPECT_TRUE(reserved("Aux.tar.gz"));
    EXPECT_TRUE(reserved("conout$"));
    // The part before the first dot is empty here, so no device is named.
    EXPECT_FALSE(reserved(".con"));
    EXPECT_FALSE(reserved("console"));
}

TEST(NormName, FoldsSpaceCaseAndYo) {
    // Outer blanks go, and the inner run, with its tab and U+3000, becomes one space.
    EXPECT_EQ(norm_name("  Ёлка \t\u3000 Mac \n"), "елка mac");
    EXPECT_EQ(norm_name("ёлка mac"), "елка mac");
    EXPECT_EQ(norm_name("\u0130stanbul"), "i\u0307stanbul");  // full lower-casing, not per byte
    EXPECT_EQ(norm_name(""), "");
    EXPECT_EQ(norm_name("   "), "");
}

TEST(Stamp, LocalTimeZeroPadded) {
    // stamp_of gives local time, so the zone is set first. It stays set for the rest of the
    // process.
    ASSERT_EQ(::setenv("TZ", "UTC", 1), 0);
    ::tzset();
    EXPECT_EQ(stamp_of(1772874300), "2026-03-07 09.05.00");
    // The sum is three days after the start of year 1, which shows that the year is padded to four
    // digits.
    EXPECT_EQ(stamp_of(-62135596800 + 86400 * 3), "0001-01-04 00.00.00");
    EXPECT_EQ(stamp_now().size(), 19u);
}

}  // namespace
