// The whole update path against the stand-in program: a signed archive in its releases folder is
// offered, fetched through its faults, verified and installed; its log says what happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/status/status.h"
#include "app/updates/updater.h"
#include "signer.h"
#include "support/build_path.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The first line of `log` that starts with `prefix`, once it is there.
std::optional<std::string> wait_for_line(const std::string& log, const std::string& prefix) {
    // 1000 tries 10 ms apart wait about ten seconds. The file is reopened on each try because the
    // child process is still writing to it.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) return line;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// Runs the service as a child process and drives the updater against it over HTTP. The order
// matters: the release is on disk before the check, the log yields the address, check finds what
// download fetches, and download leaves what install unpacks.
TEST(UpdateStandIn, OfferFaultsDownloadInstallAndLog) {
    updates_test::Signer signer;
    ASSERT_TRUE(signer.ok());
    test_support::TempDir dir{"halvane-standin"};
    const fs::path releases = fs::path(dir.path()) / "releases", tree = fs::path(dir.path()) / "tree";
    const fs::path release = releases / "beta" / "2.0.0";
    fs::create_directories(release);
    fs::create_directories(tree / "bin");
    std::ofstream(tree / "bin" / "brellix-desktop") << "#!/bin/sh\necho 2.0.0\n";
    fs::permissions(tree / "bin" / "brellix-desktop", fs::perms(0755));
    const std::string archive = (release / "linux-x86_64.tar.gz").string();
    ASSERT_EQ(std::system(("tar -C " + tree.string() + " -czf " + archive + " .").c_str()), 0);
    // The signature lies beside the archive under the same name plus .minisig, and its trusted
    // comment names the version being offered.
    std::ofstream(archive + ".minisig")
        << signer.sign(updates_test::slurp(archive), "timestamp:1\tfile:linux-x86_64.tar.gz\tversion:2.0.0");
    std::ofstream(release / "offer.json") << R"({"mandatory": true, "form": "platforms"})";
    // An older one on the same channel and a newer one on the other are not offered.
    fs::create_directories(releases / "beta" / "1.0.0");
    fs::copy(archive, releases / "beta" / "1.0.0" / "linux-x86_64.tar.gz");
    // This folder stays empty, so the later check on stable finds nothing although 3.0.0 is newer
    // than 1.0.59.
    fs::create_directories(releases / "stable" / "3.0.0");

    const std::string log = dir.path() + "/updates.log";
    test_support::ChildProcess service;
    // Port 0 lets the system pick a free port, so the address is known only from the log line read
    // next.
    ASSERT_TRUE(service.start({HALVANE_UPDATES_BIN, "--listen", "127.0.0.1:0", "--releases",
                               releases.string(), "--fault", "503:2"},
                              {}, {}, log));
    const auto listening = wait_for_line(log, "listening on ");
    ASSERT_TRUE(listening);

    updates::Settings s;
    // Cutting off the prefix leaves the service's base URL.
    s.base = listening->substr(std::string("listening on ").size());
    s.pubkey = updates_test::b64(signer.public_key());
    s.data_dir = dir.path() + "/data";
    s.version = "1.0.59";
    s.root = dir.path() + "/root";
    fs::create_directories(*s.root);
    s.program_folder_writable = true;
    std::vector<std::chrono::milliseconds> pauses;
    // The hook records each pause and returns at once, so the retries cost no real time.
    s.transfer.pause = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
    s.transfer.now_ms = [] { return uint64_t{0}; };

    app::Updates u;
    const auto found = updates::check(u, s, "beta");
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value()["version"], "2.0.0");
    EXPECT_EQ(found.value()["mandatory"], true);
    EXPECT_EQ(found.value()["size_bytes"], fs::file_size(archive));
    const auto downloaded = updates::download(u, s, [](updates::Progress) {});
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    // Two 503 replies give pauses of 1 s and 2 s; the third attempt succeeds.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1s, 2s}));
    EXPECT_EQ(updates::install(u, s), std::nullopt);
    EXPECT_EQ(fs::read_symlink(*s.root + "/current"), "versions/2.0.0");
    EXPECT_TRUE(fs::is_regular_file(*s.root + "/current/bin/brellix-desktop"));
    // The first install used up the downloaded archive, so a second one has nothing to work on.
    EXPECT_EQ(updates::install(u, s), "nothing to install");

    // Nothing newer on stable with an archive; the status has its default.
    EXPECT_EQ(updates::check(u, s, "stable").value(), json(nullptr));
    const auto doc = status::service_status(status::client(), s.base);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.value(), (json{{"maintenance", {{"state", "none"}}}}));
    // Missing notes are a null value, not an error. The same call finds them once the file exists,
    // so the service need not be restarted.
    EXPECT_EQ(status::release_notes(status::client(), s.base, "2.0.0", "en").value(), json(nullptr));
    fs::create_directories(releases / "notes");
    std::ofstream(releases / "notes" / "2.0.0.en.json") << R"({"version":"2.0.0","items":[]})";
    EXPECT_EQ(status::release_notes(status::client(), s.base, "2.0.0", "en").value()["version"], "2.0.0");

    // The test never makes the data folder or the id; the updater did that, and the same id must
    // show up in the service's log.
    const std::string id = updates_test::slurp(s.data_dir + "/install-id");
    EXPECT_TRUE(wait_for_line(log, "offer beta 1.0.59 install=" + id + " -> 2.0.0"));
    // Waiting for both lines proves that the same path was first refused and then served.
    EXPECT_TRUE(wait_for_line(log, "request GET /v1/app/archives/beta/2.0.0/linux-x86_64.tar.gz 503"));
    EXPECT_TRUE(wait_for_line(log, "request GET /v1/app/archives/beta/2.0.0/linux-x86_64.tar.gz 200"));
    // Read after the waits above, so the requests are already logged: their query strings must not
    // appear.
    EXPECT_EQ(updates_test::slurp(log).find("channel="), std::string::npos);
}

}  // namespace
