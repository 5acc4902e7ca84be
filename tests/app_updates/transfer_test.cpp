// Check and download against a loopback service that misbehaves on demand: pauses and the clock
// are injected, so retries take no time.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/updates/updater.h"
#include "signer.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs an HTTP server on its own thread that answers the update check and serves an archive, with
// faults chosen by the test. A test makes an offer, calls check to fill the pending slot, then
// download, which leaves the verified archive in `ready`. Handlers run on the server's threads, so
// the offer, the faults and the counters they share with the test are guarded by mutex_.
class UpdateService : public ::testing::Test {
  protected:
    UpdateService() {
        // 65536 bytes, which is 16 chunks of the 4096 used below.
        archive_ = std::string(64 * 1024, 'z');
        server_.Get(R"(/v1/app/update/linux/x86_64/1\.0\.59)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        std::lock_guard hold(mutex_);
                        last_query_ = req.get_param_value("channel") + "/" + req.get_param_value("install");
                        if (offer_.is_null()) {
                            res.status = 204;
                            return;
                        }
                        res.set_content(offer_.dump(), "application/json");
                    });
        server_.Get("/a.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard hold(mutex_);
            // Counted before any fault is applied, so failed attempts count as well.
            ++requests_;
            if (fail_503_ > 0) {
                --fail_503_;
                res.status = 503;
                return;
            }
            if (fault_ == "no-length" || fault_ == "oversize") {
                // Chunked replies carry no Content-Length. Oversize sends 65536 + 4096 = 69632
                // bytes, so the excess shows only while receiving.
                const size_t size = archive_.size() + (fault_ == "oversize" ? 4096 : 0);
                res.set_chunked_content_provider("application/octet-stream", [this, size](size_t offset, httplib::DataSink& sink) {
                    if (offset >= size) {
                        sink.done();
                        return true;
                    }
                    // The modulo wraps the oversize tail: offset 65536 reads from 0 again. This
                    // runs after the handler has returned and released mutex_, so archive_ must
                    // not change while the server runs.
                    sink.write(archive_.data() + offset % archive_.size(), std::min<size_t>(4096, size - offset));
                    return true;
                });
            } else if (fault_ == "truncate" || fault_ == "stall") {
                // Copied because the provider runs later, when fault_ has already been cleared.
                const std::string fault = fault_;
                fault_.clear();  // once; the retry gets the whole archive
                // Announces all 65536 bytes, though only 1000 are sent before the connection ends.
                res.set_content_provider(archive_.size(), "application/octet-stream",
                                         [this, fault](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset == 0) {
                                                 sink.write(archive_.data(), 1000);
                                                 return true;
                                             }
                                             // Longer than the 1 s set in low_speed_time_s, so the
                                             // transfer sits idle past that limit.
                                             if (fault == "stall") std::this_thread::sleep_for(2500ms);
                                             return false;  // the connection ends short
                                         });
            } else if (!redirect_.empty()) {
                res.set_redirect(redirect_);
            } else {
                res.set_content(archive_, "application/octet-stream");
            }
        });
        // Binding comes before the thread starts, so the port is known for the settings; the loop
        // then waits until the server accepts requests.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();

        settings_.base = "http://127.0.0.1:" + std::to_string(port_);
        settings_.pubkey = updates_test::b64(signer_.public_key());
        settings_.data_dir = dir_.path() + "/data";
        settings_.version = "1.0.59";
        settings_.root = dir_.path();
        settings_.program_folder_writable = true;
        settings_.transfer.low_speed_time_s = 1;
        settings_.transfer.pause = [this](std::chrono::milliseconds d) { pauses_.push_back(d); };
        // Each reading moves the clock on by 30 ms, so a gap of 100 ms takes four readings.
        settings_.transfer.now_ms = [this] { return clock_ms_ += 30; };
    }
    ~UpdateService() override {
        // Stopping lets the listening thread return. It must be joined before the members its
        // handlers use are destroyed, and destroying a joinable std::thread ends the process.
        server_.stop();
        thread_.join();
    }
    // Offers `version` of the archive, signed for `signed_version`.
    void offer(const std::string& version, const std::string& signed_version, json extra = json::object()) {
        // Signed before the lock is taken, so the handlers are not held up while the minisign
        // program runs. The two versions are separate arguments so that a test can make them
        // disagree.
        const std::string sig = signer_.sign(archive_, "timestamp:1\tfile:a.tar.gz\tversion:" + signed_version);
        json o = {{"version", version}, {"url", base() + "/a.tar.gz"}, {"signature", updates_test::b64(sig)}};
        // Fields in `extra` replace those of the same name.
        o.update(extra);
        std::lock_guard hold(mutex_);
        offer_ = o;
    }
    // mutex_ is not recursive, so neither the caller nor `change` may hold or take it; calling
    // offer() from inside would deadlock.
    void set(std::function<void()> change) {
        std::lock_guard hold(mutex_);
        change();
    }
    std::string base() const { return *settings_.base; }
    engine::Result<json> download() {
        // progress_ starts afresh with each download, but pauses_ adds up until a test clears it.
        progress_.clear();
        return updates::download(updates_, settings_, [this](updates::Progress p) { progress_.push_back(p); });
    }

    updates_test::Signer signer_;
    test_support::TempDir dir_{"halvane-updates"};
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    // Null until offer() fills it; while null the service answers 204.
    json offer_;
    std::string archive_, fault_, redirect_, last_query_;
    int fail_503_ = 0, requests_ = 0;
    app::Updates updates_;
    updates::Settings settings_;
    std::vector<std::chrono::milliseconds> pauses_;
    std::vector<updates::Progress> progress_;
    uint64_t clock_ms_ = 0;
};

TEST_F(UpdateService, CheckAnswersAndThePendingSlot) {
    ASSERT_TRUE(signer_.ok());
    // Channel names are case-sensitive: "Beta" is refused where "beta" is accepted.
    EXPECT_EQ(updates::check(updates_, settings_, "Beta").error(), "unknown channel");
    offer("v2.0.0", "2.0.0", {{"mandatory", true}, {"size_bytes", archive_.size()}});
    const auto found = updates::check(updates_, settings_, "beta");
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value(), (json{{"version", "2.0.0"}, {"notes_url", ""}, {"size_bytes", archive_.size()}, {"mandatory", true}}));
    {
        // Held in a block of its own, because the next offer() takes the same mutex.
        std::lock_guard hold(mutex_);
        EXPECT_EQ(last_query_, "beta/" + updates_test::slurp(settings_.data_dir + "/install-id"));
    }
    // Not newer than the running version: nothing.
    offer("1.0.59", "1.0.59");
    // The check also drops the 2.0.0 found before, so the download after it has nothing to fetch.
    EXPECT_EQ(updates::check(updates_, settings_, "stable").value(), json(nullptr));
    EXPECT_EQ(download().error(), "nothing to download");
    // A 204 empties the pending slot too.
    offer("2.0.0", "2.0.0");
    // Fills the slot again, so that the 204 has something to empty.
    ASSERT_TRUE(updates::check(updates_, settings_, "beta").ok());
    set([&] { offer_ = nullptr; });
    EXPECT_EQ(updates::check(updates_, settings_, "beta").value(), json(nullptr));
    EXPECT_EQ(download().error(), "nothing to download");
    // Without a key, a base or a layout the updater is off.
    for (auto off : {&updates::Settings::pubkey, &updates::Settings::base, &updates::Settings::root}) {
        // A fresh copy each time, so exactly one setting is missing.
        auto s = settings_;
        s.*off = std::nullopt;
        EXPECT_EQ(updates::config(s), false);
        EXPECT_EQ(updates::check(updates_, s, "beta").error(), "the updater is not configured");
    }
    auto system = settings_;
    system.program_folder_writable = false;
    // config answers false, true or a name: a folder the program cannot write to gives the name
    // instead of true.
    EXPECT_EQ(updates::config(system), "native-os-repository");
    EXPECT_EQ(updates::config(settings_), true);
}

TEST_F(UpdateService, RetriesPausesProgressAndVerification) {
    ASSERT_TRUE(signer_.ok());
    offer("2.0.0", "2.0.0", {{"size_bytes", archive_.size()}});
    ASSERT_TRUE(updates::check(updates_, settings_, "beta").ok());

    set([&] { fail_503_ = 3; });
    ASSERT_TRUE(download().ok());
    // The pause doubles with each failure: three 503 replies give 1, 2 and 4 s, and the fourth
    // attempt gets the archive.
    EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s}));
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back().received, archive_.size());
    EXPECT_EQ(progress_.back().total, archive_.size());
    {
        // `ready` is shared state with its own mutex; the block releases it before the next
        // download. Its second part holds the archive's bytes.
        std::lock_guard hold(updates_.ready_mutex);
        ASSERT_TRUE(updates_.ready);
        EXPECT_EQ(updates_.ready->second.size(), archive_.size());
    }

    // A stall and a truncation are retried once each; progress restarts at 0.
    for (const char* fault : {"truncate", "stall"}) {
        SCOPED_TRACE(fault);
        pauses_.clear();
        set([&] { fault_ = fault; });
        ASSERT_TRUE(download().ok());
        EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{1s}));
        // The short attempt's bytes were counted, and the whole one counted from 0 again.
        EXPECT_EQ(progress_.front().received, 1000u);
        // 65536 and not 66536: the 1000 bytes of the short attempt are not added.
        EXPECT_EQ(progress_.back().received, archive_.size());
    }

    // Without a length: total 0, messages at least 100 ms apart after the first.
    set([&] { fault_ = "no-length"; });
    ASSERT_TRUE(download().ok());
    ASSERT_GE(progress_.size(), 2u);
    for (const auto& p : progress_) EXPECT_EQ(p.total, 0u);
    // 65536 / 4096 = 16, so fewer than 16 messages shows that not every chunk is reported.
    EXPECT_LT(progress_.size(), archive_.size() / 4096);
    set([&] { fault_.clear(); });

    // Signed for another version, or with a comment without one: refused at once, ready kept.
    for (const char* signed_version : {"2.0.1", ""}) {
        SCOPED_TRACE(signed_version);
        // Both signatures are genuine for these bytes, so the version in the trusted comment must
        // be what causes the refusal.
        const std::string sig = *signed_version
                                    ? signer_.sign(archive_, std::string("version:") + signed_version)
                                    : signer_.sign(archive_, "");
        set([&] { offer_["signature"] = updates_test::b64(sig); });
        ASSERT_TRUE(updates::check(updates_, settings_, "beta").ok());
        pauses_.clear();
        EXPECT_FALSE(download().ok());
        // No pause means no retry: fetching the same archive again could not change the outcome.
        EXPECT_TRUE(pauses_.empty());
    }
    std::lock_guard hold(updates_.ready_mutex);
    // Still the archive from the last good download; a refused one does not clear it.
    EXPECT_TRUE(updates_.ready);
}

// Each case must fail on its first attempt. A size of 0 in the table leaves size_bytes out of the
// offer. The first case offers 1000 bytes while the reply announces 65536; the second offers 65536
// and receives more.
TEST_F(UpdateService, RefusedWithoutRetry) {
    ASSERT_TRUE(signer_.ok());
    struct Case {
        const char* name;
        std::string fault, redirect, url;
        uint64_t size;
    } const cases[] = {
        {"announced larger than offered", "", "", "", 1000},
        {"more than offered, no length announced", "oversize", "", "", archive_.size()},
        {"redirect to a file", "", "file:///dev/zero", "", 0},
        {"redirect to plain http", "", "http://127.0.0.1:" + std::to_string(port_) + "/a.tar.gz", "", 0},
        {"file URL offered", "", "", "file:///dev/zero", 0},
        {"plain http elsewhere offered", "", "", "http://192.0.2.1/a.tar.gz", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer("2.0.0", "2.0.0", c.size ? json{{"size_bytes", c.size}} : json::object());
        if (!c.url.empty()) set([&] { offer_["url"] = c.url; });
        // The check succeeds even with an unacceptable URL; the refusal comes in download.
        ASSERT_TRUE(updates::check(updates_, settings_, "beta").ok());
        set([&] {
            fault_ = c.fault;
            redirect_ = c.redirect;
            requests_ = 0;
        });
        pauses_.clear();
        EXPECT_FALSE(download().ok());
        EXPECT_TRUE(pauses_.empty());
        std::lock_guard hold(mutex_);
        // An offered foreign URL must cause no request here. The plain http redirect points back
        // to this same path, so following it would count 2.
        EXPECT_EQ(requests_, c.url.empty() ? 1 : 0);
    }
}

}  // namespace
