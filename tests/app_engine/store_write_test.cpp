// Store files: whole-file writes, the per-store lock, restarts and kept-aside damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/blocked.h"
#include "engine/host_settings.h"
#include "engine/native/store_write.h"
#include "engine/owner_binding.h"
#include "engine/pairs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps NUL and 0xff bytes intact for the damaged-file test. A file that cannot be
// opened reads as empty text.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mask drops the file type and keeps the permission and set-id bits. A failed stat gives 0,
// which cannot pass for the expected 0600.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Directory order is unspecified, hence the sort. Listing everything is how the tests notice a
// temporary file left behind.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets a new fixture and so a folder of its own, which lets the tests compare complete
// listings.
class StoreWrite : public ::testing::Test {
  protected:
    test_support::TempDir dir_{"halvane-stores"};
};

TEST_F(StoreWrite, ReplacesWholeOwnerOnlyAndLeavesNothingOnFailure) {
    const std::string path = dir_.sub("pairs.json");
    std::ofstream(path) << "old";
    // Starting from 0644 shows that the write sets 0600 itself and does not carry over the old
    // file's mode.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(engine::write_whole(path, "[]"), std::nullopt);
    EXPECT_EQ(read_all(path), "[]");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"pairs.json"});

    // Into a missing folder: fails, nothing is made.
    const auto missing = engine::write_whole(dir_.sub("gone/pairs.json"), "[]");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->empty());
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"pairs.json"});

    // A rename onto a non-empty folder fails: the folder stays and no temporary file is left.
    const std::string folder = dir_.sub("blocked.json");
    fs::create_directory(folder);
    std::ofstream(folder + "/inside") << "x";
    EXPECT_TRUE(engine::write_whole(folder, "[]").has_value());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"blocked.json", "pairs.json"}));
}

// Each store goes through its own text form and must compare equal after reading. The values are
// filled in so that a field lost on the way would show, and the name holds a two-byte UTF-8
// letter.
TEST_F(StoreWrite, EachStoreReadsBackEqualAfterARestart) {
    engine::pairs::Pairs pairs;
    engine::pairs::Pair p;
    p.id = "p-k";
    p.key = "k";
    p.viewer_pk = std::string(64, 'a');
    p.secret = std::string(64, '1');
    p.name = "n\xc3\xa9";
    p.device = "d";
    p.since = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(pairs.upsert(p));
    engine::blocked::Blocks blocks;
    blocks.add(engine::blocked::block_of("k", {}, "acct", "d", "2025-01-01T00:00:00Z"));
    engine::owner_binding::Bindings bindings;
    ASSERT_TRUE(bindings.prepare("acct", std::string(64, 'f'), std::string(64, '2')).ok());
    engine::host_settings::Settings settings;
    settings.known_viewers = {"k"};
    settings.address_mode = "fixed";

    const std::string folder = dir_.path();
    ASSERT_EQ(engine::write_whole(folder + "/pairs.json", pairs.to_text()), std::nullopt);
    ASSERT_EQ(engine::write_whole(folder + "/blocked.json", blocks.to_text()), std::nullopt);
    ASSERT_EQ(engine::write_whole(folder + "/owner-bindings.json", bindings.to_text().value()),
              std::nullopt);
    ASSERT_EQ(
        engine::write_whole(folder + "/settings.json", engine::host_settings::to_text(settings)),
        std::nullopt);

    EXPECT_EQ(engine::pairs::Pairs::from_text(read_all(folder + "/pairs.json")), pairs);
    EXPECT_EQ(engine::blocked::Blocks::from_text(read_all(folder + "/blocked.json")), blocks);
    EXPECT_EQ(engine::owner_binding::Bindings::from_text(read_all(folder + "/owner-bindings.json"))
                  .value(),
              bindings);
    EXPECT_EQ(engine::host_settings::read_file(folder).settings, settings);
    // The modes are checked by listing the folder, so a stray file with wider permissions would
    // fail here too.
    for (const auto& name : names_in(folder))
        EXPECT_EQ(mode_of(folder + "/" + name), 0600u) << name;
}

TEST_F(StoreWrite, ADamagedFileIsKeptAsideByteForByteAndSurvivesTheNextSave) {
    const std::string path = dir_.sub("pairs.json");
    // The length of 3 is given because the literal holds a NUL, at which a plain C string would
    // end. The array is never closed, so the text cannot be parsed.
    const std::string damaged =
        "[{\"secret\":\"" + std::string(64, '9') + std::string("\"\0\xff", 3);
    std::ofstream(path, std::ios::binary) << damaged;
    const auto read = engine::pairs::Pairs::read(read_all(path));
    ASSERT_FALSE(read.readable);

    const uint64_t when = 1'736'000'000;  // 2025-01-04T14:13:20Z
    const auto copy = engine::keep_aside(path, read_all(path), when);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, path + ".damaged-20250104T141320Z");
    // The same second gives the same name, so the second copy takes the suffix -2 and does not
    // overwrite the first.
    const auto second = engine::keep_aside(path, "other bytes", when);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *copy + "-2");

    // An unreadable store yields no pairs, so this save replaces the damaged bytes with []. That
    // is why the copy has to be made before it.
    ASSERT_EQ(engine::write_whole(path, read.pairs.to_text()), std::nullopt);
    EXPECT_EQ(read_all(path), "[]");
    EXPECT_EQ(read_all(*copy), damaged);
    EXPECT_EQ(read_all(*second), "other bytes");
    EXPECT_EQ(mode_of(*copy), 0600u);
    // The store and its two copies, with no temporary file among them.
    EXPECT_EQ(names_in(dir_.path()).size(), 3u);

    // When the copy cannot be written the answer is empty, so a caller can tell that nothing was
    // kept.
    EXPECT_EQ(engine::keep_aside(dir_.sub("gone/pairs.json"), "x", when), std::nullopt);
}

// Addresses are compared because two spellings must yield the very same mutex, or two savers of
// one file would not exclude each other. The folder x is never made, so the spelling has to be
// resolved without it existing.
TEST_F(StoreWrite, OneLockPerStoreWhateverTheSpelling) {
    const std::string path = dir_.sub("settings.json");
    EXPECT_EQ(&engine::store_lock(path), &engine::store_lock(dir_.path() + "/./settings.json"));
    EXPECT_EQ(&engine::store_lock(path), &engine::store_lock(dir_.path() + "//x/../settings.json"));
    EXPECT_NE(&engine::store_lock(path), &engine::store_lock(dir_.sub("pairs.json")));
}

// Two savers that each make their text under the store lock and write it before letting go: the
// file ends with the text made last, never an older one.
TEST_F(StoreWrite, TwoThreadsSavingOneStoreLeaveTheLastTextMade) {
    const std::string path = dir_.sub("blocked.json");
    int made = 0;
    auto saver = [&] {
        for (int i = 0; i < 60; ++i) {
            // The lock covers both the counting and the write. If it were dropped between them,
            // one thread could make [119], the other make and write [120], and the first then put
            // [119] over it. It also guards made, which is a plain int.
            std::lock_guard hold(engine::store_lock(path));
            const std::string text = "[" + std::to_string(++made) + "]";
            ASSERT_EQ(engine::write_whole(path, text), std::nullopt);
        }
    };
    std::thread a(saver), b(saver);
    a.join();
    b.join();
    // Two threads of 60 rounds each; a lost increment would leave the count lower.
    EXPECT_EQ(made, 120);
    EXPECT_EQ(read_all(path), "[120]");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"blocked.json"});
}

}  // namespace
