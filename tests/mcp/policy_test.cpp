/*
 * Checks how the policy is read from policy.json, written back and changed in memory. Loading
 * takes the whole file or nothing: a fault anywhere gives a default Policy and leaves the file as
 * it was. Saving goes through policy.json.tmp, so a failed save keeps the previous text. The tests
 * work on real temporary folders, since file modes, links and blocked names are part of what is
 * promised.
 */
#include "mcp/policy.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "file_text.h"
#include "support/temp_dir.h"

namespace {

using mcp::policy::Policy;
namespace fs = std::filesystem;

using test_support::get;
using test_support::put;

// The mask drops the file type and keeps the permission and special bits. If stat fails, the
// failure is recorded and the mode reads as 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(PolicyLoad, RejectsWholeFileOnAnyFault) {
    struct Case {
        const char* name;
        const char* text;
        // True when the result must equal a default Policy.
        bool defaulted;
    };
    // Unknown keys are skipped but still parsed, so a duplicate key inside a skipped value rejects
    // the file. null is a value for download_dir only; for enabled it is a fault.
    const Case cases[] = {
        {"only enabled", R"({"enabled": true})", false},
        {"unknown keys skipped",
         R"({"x": [1, {"y": null}], "clients": [{"name":"a","path":"/p","at":"t","z":1}]})", false},
        {"whitespace around", " \t\r\n{\"full_log\": true}\n ", false},
        {"download_dir null", R"({"download_dir": null, "enabled": true})", false},
        {"client without at", R"({"clients": [{"name":"a","path":"/p"}]})", true},
        {"at is a number", R"({"clients": [{"name":"a","path":"/p","at":5}]})", true},
        {"duplicate top key", R"({"enabled": true, "enabled": false})", true},
        {"duplicate nested key", R"({"clients": [{"name":"a","name":"b","path":"/p","at":"t"}]})",
         true},
        {"duplicate key in skipped value", R"({"x": {"k": 1, "k": 2}})", true},
        {"trailing text", R"({"enabled": true} x)", true},
        {"top-level string", R"("policy")", true},
        {"enabled null", R"({"enabled": null})", true},
        {"allowed holds a number", R"({"allowed": ["a", 1]})", true},
        {"download_dir number", R"({"download_dir": 3})", true},
        {"comment", R"({"enabled": true /* on */})", true},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        put(fs::path(dir.path()) / "policy.json", c.text);
        const Policy p = Policy::load(dir.path());
        // The accepted rows each set something that differs from the default, so equality can only
        // mean that the file was rejected. In the trailing-text row, enabled is read before the
        // fault and must still be dropped.
        EXPECT_EQ(p == Policy{}, c.defaulted);
        EXPECT_EQ(get(fs::path(dir.path()) / "policy.json"), c.text);  // never touched by a load
    }
}

TEST(PolicyLoad, ReadsEveryField) {
    test_support::TempDir dir;
    // The keys stand in a different order from the one save writes, because order carries no
    // meaning. Duplicates in allowed are kept, and an empty download_dir stays distinct from an
    // absent one.
    put(fs::path(dir.path()) / "policy.json",
        R"({"full_log": true, "download_dir": "", "upload_roots": ["/a"], "allowed": ["c1", "c1"],
            "clients": [{"at": "2026-03-07 09.05.00", "path": "/usr/bin/claude", "name": "claude-code"}],
            "enabled": true})");
    const Policy p = Policy::load(dir.path());
    EXPECT_TRUE(p.enabled);
    ASSERT_EQ(p.clients.size(), 1u);
    EXPECT_EQ(p.clients[0].name, "claude-code");
    EXPECT_EQ(p.clients[0].at, "2026-03-07 09.05.00");
    EXPECT_EQ(p.allowed, (std::vector<std::string>{"c1", "c1"}));
    EXPECT_EQ(p.download_dir, std::optional<std::string>(""));
    EXPECT_TRUE(p.full_log);
}

TEST(PolicySave, FirstSaveCreatesPrivateFolderAndFileInFixedLayout) {
    test_support::TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "data" / "mcp";
    // A folder that doesn't exist is no error for load: it gives the defaults.
    EXPECT_EQ(Policy::load(folder), Policy{});
    Policy p;
    p.approve("claude-code", "/usr/bin/claude", "2026-03-07 09.05.00");
    p.set_access("id-1", true);
    // save returns an error that is true on failure, hence ASSERT_FALSE for success here and
    // EXPECT_TRUE for failure in the tests below.
    ASSERT_FALSE(Policy::save(p, folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "policy.json"), 0600u);
    EXPECT_FALSE(fs::exists(folder / "policy.json.tmp"));
    // The layout is compared byte for byte: two-space indents, fixed key order, unset values
    // written out, and no newline at the end.
    EXPECT_EQ(get(folder / "policy.json"), R"({
  "enabled": false,
  "clients": [
    {
      "name": "claude-code",
      "path": "/usr/bin/claude",
      "at": "2026-03-07 09.05.00"
    }
  ],
  "allowed": [
    "id-1"
  ],
  "upload_roots": [],
  "download_dir": null,
  "full_log": false
})");
}

TEST(PolicySave, ReadsBackEqualAndDropsUnknownKeys) {
    test_support::TempDir dir;
    put(fs::path(dir.path()) / "policy.json",
        R"({"enabled": true, "extra": 1, "download_dir": "/d é",
        "clients": [{"name":"n","path":"/p","at":"t","note":"x"}], "upload_roots": ["/u"], "full_log": true})");
    const Policy p = Policy::load(dir.path());
    ASSERT_FALSE(Policy::save(p, dir.path()));
    const std::string text = get(fs::path(dir.path()) / "policy.json");
    // A Policy has no place for keys it doesn't know, so a load followed by a save loses them.
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.find("note"), std::string::npos);
    // Text outside ASCII is written as plain UTF-8 and not as an escape.
    EXPECT_NE(text.find("\"/d é\""), std::string::npos);
    EXPECT_EQ(Policy::load(dir.path()), p);
}

TEST(PolicySave, FailureReturnsErrorAndKeepsOldFile) {
    test_support::TempDir dir;
    const fs::path folder(dir.path());
    Policy old;
    old.enabled = true;
    ASSERT_FALSE(Policy::save(old, folder));
    // Kept as raw text, so even a rewrite with the same meaning would show.
    const std::string before = get(folder / "policy.json");

    // The temporary file cannot be written: a folder stands in its place.
    fs::create_directory(folder / "policy.json.tmp");
    Policy changed = old;
    changed.full_log = true;
    EXPECT_TRUE(Policy::save(changed, folder));
    EXPECT_EQ(get(folder / "policy.json"), before);
    fs::remove(folder / "policy.json.tmp");

    // A link planted at the temporary name is replaced, not written through.
    const fs::path victim = folder / "victim";
    put(victim, "keep");
    fs::create_symlink(victim, folder / "policy.json.tmp");
    EXPECT_FALSE(Policy::save(changed, folder));
    // Had save opened the link for writing, the policy text would have landed in victim.
    EXPECT_EQ(get(victim), "keep");
    EXPECT_FALSE(fs::exists(folder / "policy.json.tmp"));
    EXPECT_EQ(Policy::load(folder), changed);

    // The folder cannot be made: a file stands in its place.
    put(folder / "blocked", "");
    // The error concerns this folder only, and the next save of the same policy succeeds.
    EXPECT_TRUE(Policy::save(changed, folder / "blocked"));
    EXPECT_FALSE(Policy::save(changed, folder));
    EXPECT_EQ(Policy::load(folder), changed);
}

TEST(PolicyOps, ApproveKeepsFirstStampAndSetAccessMovesToEnd) {
    Policy p;
    p.approve("a", "/p", "t1");
    p.approve("a", "/p", "t2");
    p.approve("a", "/q", "t3");
    // A client is the pair of name and path. The second approval of "a" at "/p" changes nothing
    // and keeps t1, while the same name at "/q" is a new entry.
    ASSERT_EQ(p.clients.size(), 2u);
    EXPECT_EQ(p.clients[0].at, "t1");
    EXPECT_EQ(p.clients[1].path, "/q");

    // Granting removes each copy of the id and then appends one, so {"x", "y", "x"} becomes {"y",
    // "x"}, and repeating it changes nothing.
    p.allowed = {"x", "y", "x"};
    p.set_access("x", true);
    EXPECT_EQ(p.allowed, (std::vector<std::string>{"y", "x"}));
    p.set_access("x", true);
    EXPECT_EQ(p.allowed, (std::vector<std::string>{"y", "x"}));
    // With {"y", "x", "x"}, revoking has to remove both copies, since one left behind would still
    // grant access.
    p.allowed.push_back("x");
    p.set_access("x", false);
    EXPECT_EQ(p.allowed, (std::vector<std::string>{"y"}));
}

}  // namespace
