// Computer pictures on the client: sizes, the sealed copies in the cache folder and when they
// spare a request, against a scripted service.
#include <sys/stat.h>

#include <fstream>

#include "account/offline_client.h"
#include "account/pictures.h"
#include "scripted_service.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The client is signed in, unlocked and given a cache folder inside a temporary one. The slot is
// derived from the book key and the computer's name, and both the request path and the cache file
// names are built on it.
class Pictures : public test_support::ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        ASSERT_FALSE(dir_.path().empty());
        sign_in();
        unlock(key_);
        client_->set_cache_dir(fs::path(dir_.path()) / "cache");
        // Must come before the answers below, because path() contains the slot.
        slot_ = account::crypto::picture_slot(key_, "Office-91c2");
        answer("PUT " + path(), 204);
        answer("DELETE " + path(), 204);
        clear_seen();
    }
    // Read afresh on each use, since a sign-out moves the generation on.
    uint64_t gen() { return client_->book_generation(); }
    std::string path() const { return account::pictures::path(slot_); }
    fs::path pictures() const { return fs::path(dir_.path()) / "cache" / "pictures"; }
    // The names of the cache files, in order.
    std::vector<std::string> cached() const {
        std::vector<std::string> names;
        // The client may not have made the folder yet. With an error code the iterator is then
        // simply at its end, and the list is empty instead of an exception being thrown.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(pictures(), ec)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Sealed with the same account and slot that the client uses when it opens a picture.
    json stored_body(const std::vector<uint8_t>& jpeg) {
        return {{"blob", account::api::b64(account::crypto::seal_picture(key_, "acct-1", slot_, jpeg))}};
    }
    // Filler bytes and not a real image: the client goes by size and hash and does not look at the
    // format.
    static std::vector<uint8_t> jpeg(size_t n, uint8_t fill = 0x5a) { return std::vector<uint8_t>(n, fill); }

    test_support::TempDir dir_{"halvane-pictures"};
    const account::crypto::Key key_ = account::crypto::new_key();
    std::string slot_;
};

// Both limits are inclusive. An empty picture is refused with the same "too-large" code as one of
// 64,001 bytes, and neither reaches the service.
TEST_F(Pictures, SizesFromOneTo64000Bytes) {
    const struct {
        size_t size;
        bool ok;
    } cases[] = {{0, false}, {1, true}, {64'000, true}, {64'001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        clear_seen();
        auto put = client_->picture_put_at(gen(), "Office-91c2", jpeg(c.size));
        EXPECT_EQ(put.ok(), c.ok);
        EXPECT_EQ(count("PUT " + path()), c.ok ? 1 : 0);
        if (!put) {
            EXPECT_EQ(put.error().code, "too-large");
            continue;
        }
        EXPECT_EQ(put.value(), account::pictures::hash(jpeg(c.size)));
        // Exactly one cache file for the slot, named by the new hash, holding what was sent.
        ASSERT_EQ(cached(), std::vector<std::string>{slot_ + "-" + put.value() + ".bin"});
        // The file equals the blob that was sent, so the cache holds the sealed form and never the
        // plain picture. The 64,000-byte round also has to replace the file left by the 1-byte
        // round.
        const auto sent = account::api::read_b64(last_body("PUT " + path())["blob"]);
        std::ifstream file(pictures() / cached()[0], std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}), *sent);
    }
}

TEST_F(Pictures, CacheIsOwnerOnly) {
    ::umask(0);  // the process's mask must not be what keeps the cache private
    // With the mask at 0, the modes checked below can only come from the client. The mask belongs
    // to the whole process, so it is set back to 022 straight after the call.
    ASSERT_TRUE(client_->picture_put_at(gen(), "Office-91c2", jpeg(10)).ok());
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::stat(pictures().c_str(), &st), 0);
    // st_mode also holds the file type, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((fs::path(dir_.path()) / "cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((pictures() / cached()[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The put leaves a sealed copy under the hash it returns. A get with that hash opens the copy and
// makes no request.
TEST_F(Pictures, CachedCopyAnswersWithoutARequest) {
    const auto picture = jpeg(500, 0x11);
    const std::string hash = client_->picture_put_at(gen(), "Office-91c2", picture).value();
    clear_seen();
    auto got = client_->picture_get_at(gen(), "Office-91c2", hash);
    ASSERT_TRUE(got.ok()) << got.error().code;
    EXPECT_EQ(got.value(), picture);
    EXPECT_TRUE(seen().empty());
}

TEST_F(Pictures, FetchedCopyIsKeptAndAMissingPictureIsNone) {
    const auto picture = jpeg(300, 0x22);
    const std::string hash = account::pictures::hash(picture);
    answer("GET " + path(), 200, stored_body(picture));
    EXPECT_EQ(client_->picture_get_at(gen(), "Office-91c2", hash).value(), picture);
    EXPECT_EQ(cached(), std::vector<std::string>{slot_ + "-" + hash + ".bin"});
    EXPECT_EQ(client_->picture_get_at(gen(), "Office-91c2", hash).value(), picture);
    // Two gets and one request: the first fetched and kept the picture, the second read the kept
    // copy.
    EXPECT_EQ(count("GET " + path()), 1);

    // The interface's hash is of another picture: none, and the slot's copies go.
    EXPECT_EQ(client_->picture_get_at(gen(), "Office-91c2", std::string(32, '0')).value(), std::nullopt);
    // The reply did not match the hash asked for, so it is not stored and the older copy of the
    // slot is dropped with it.
    EXPECT_TRUE(cached().empty());

    // The cache is empty now, so each of these goes to the service. A 404 means there is no
    // picture and is a success without a value; a 503 is a failure, so a caller can tell the two
    // apart.
    answer("GET " + path(), 404, {{"type", "not-found"}});
    EXPECT_EQ(client_->picture_get_at(gen(), "Office-91c2", hash).value(), std::nullopt);
    answer("GET " + path(), 503);
    EXPECT_EQ(client_->picture_get_at(gen(), "Office-91c2", hash).error().code, "network");
}

TEST_F(Pictures, CachedCopyThatDoesNotOpenIsRemoved) {
    const auto picture = jpeg(100, 0x33);
    const std::string hash = client_->picture_put_at(gen(), "Office-91c2", picture).value();
    // A copy sealed under another key (the book key changed since it was kept).
    const auto other = account::crypto::seal_picture(account::crypto::new_key(), "acct-1", slot_, picture);
    // Overwrites the kept copy under its right name, so the name still matches the hash and only
    // opening it fails.
    std::ofstream(pictures() / (slot_ + "-" + hash + ".bin"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
    // A second file for the same slot under another hash; it has to go along with the broken one,
    // while the file without the slot's name stays.
    std::ofstream(pictures() / (slot_ + "-" + std::string(32, 'f') + ".bin")) << "older";
    std::ofstream(pictures() / "unrelated.bin") << "kept";
    clear_seen();
    EXPECT_EQ(client_->picture_get_at(gen(), "Office-91c2", hash).value(), std::nullopt);
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(cached(), std::vector<std::string>{"unrelated.bin"});
}

// A hash becomes part of a file name, so only 32 lower-case hex digits are accepted. A path, a
// good hash with "/x" added and upper-case letters all give no file name; the service is asked,
// its picture does not match the hash, and nothing is kept.
TEST_F(Pictures, HashesThatAreNotNamesTouchNoFile) {
    const auto picture = jpeg(100, 0x44);
    answer("GET " + path(), 200, stored_body(picture));
    fs::create_directories(pictures());
    // This is where "../../secret" leads from the pictures folder, so a client that followed it
    // would touch this file.
    const std::string outside = (fs::path(dir_.path()) / "secret").string();
    std::ofstream(outside) << "not a picture";
    for (const std::string& hash : {std::string("../../secret"), account::pictures::hash(picture) + "/x",
                                    std::string(32, 'A')}) {
        SCOPED_TRACE(hash);
        EXPECT_FALSE(client_->picture_file(slot_, hash));
        clear_seen();
        EXPECT_EQ(client_->picture_get_at(gen(), "Office-91c2", hash).value(), std::nullopt);
        EXPECT_EQ(count("GET " + path()), 1);  // asked the service instead
    }
    EXPECT_TRUE(cached().empty());
    EXPECT_TRUE(fs::exists(outside));
    // Here the hash is good and the slot is bad: the slot name is checked as well, and the copy is
    // dropped without a failure.
    client_->keep_picture("../x", account::pictures::hash(picture), std::vector<uint8_t>{1});
    EXPECT_TRUE(cached().empty());
}

TEST_F(Pictures, DeleteForgetsTheSlotAndOtherGenerationsAreRefused) {
    const std::string hash = client_->picture_put_at(gen(), "Office-91c2", jpeg(10)).value();
    EXPECT_FALSE(client_->picture_delete_at(gen(), "Office-91c2"));
    EXPECT_EQ(count("DELETE " + path()), 1);
    EXPECT_TRUE(cached().empty());

    // Saved before the sign-out, so the calls below carry a generation that was valid once and are
    // refused without a request.
    const uint64_t old = gen();
    client_->forget();
    clear_seen();
    EXPECT_EQ(client_->picture_put_at(old, "Office-91c2", jpeg(10)).error().code, "unauthorized");
    EXPECT_EQ(client_->picture_get_at(old, "Office-91c2", hash).error().code, "unauthorized");
    EXPECT_TRUE(seen().empty());

    // A sign-out while the put is on its way: nothing is kept for the old identity.
    sign_in();
    // The same book key gives the same slot, so path() still fits after the new sign-in.
    unlock(key_);
    on("PUT " + path(), [this](const httplib::Request&, httplib::Response& res) {
        client_->forget();
        res.status = 204;
    });
    // The service accepted the picture with 204, yet the call fails, because the generation
    // changed before the copy could be kept.
    EXPECT_EQ(client_->picture_put_at(gen(), "Office-91c2", jpeg(10)).error().code, "unauthorized");
    EXPECT_TRUE(cached().empty());
}

// The name has the accepted form for both slot and hash, so the missing file name is due to the
// missing folder and not to the check on names.
TEST(PictureCache, NoneWithoutACacheFolder) {
    auto offline = test_support::offline_client();
    const std::string name(32, '0');
    EXPECT_FALSE(offline.client->picture_file(name, name));
    offline.client->keep_picture(name, name, std::vector<uint8_t>{1});  // nothing to do, no failure
    offline.client->forget_slot(name);
}

}  // namespace
