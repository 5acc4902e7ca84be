// The file place between two endpoints: files copied on the host are put on the viewer's
// clipboard as the place's paths, listed and fetched through its socket; a session that ends
// during a fetch ends the fetch.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "clip_session.h"
#include "desk/clip_text.h"
#include "desk/place.h"
#include "desk/place_client.h"
#include "support/pattern_bytes.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Sets up a session with a file place installed, which tests reach as an outside program would, by
// requests to the socket named s in the place's folder. Derived fixtures change the configuration
// through configure().
class Place : public cliptest::ClipSession {
  protected:
    void SetUp() override {
        ClipSession::SetUp();
        config_.folder = dir_.sub("pl");
        config_.fetched = dir_.sub("pl/f");
        config_.test_paths = dir_.sub("pl/p");
        // /proc/self/exe is the running test program, so requests made by the test itself are
        // admitted.
        config_.admit = desk::place::peer_is("/proc/self/exe");
        // Runs after the defaults are set and before the place is built from them; a change made
        // later would not be in what the constructor was given.
        configure();
        place_ = std::make_shared<desk::place::Place>(config_, exec_);
        desk::place::install(place_);
    }
    void TearDown() override {
        // The session is ended while the place is still set, and only then is the place taken
        // away, so that the next test does not start with this one's.
        ClipSession::TearDown();
        desk::clip_set_place(nullptr);
    }
    // Called from SetUp and not from a constructor, so a derived fixture's override is the one
    // that runs.
    virtual void configure() {}

    // One request: every line of the answer, and whether a final one came.
    std::pair<std::vector<json>, desk::place::Asked> ask(const std::string& request) {
        std::vector<json> lines;
        const auto asked =
            desk::place::ask_place(config_.folder + "/s", request,
                                   [&](const std::string& l) { lines.push_back(json::parse(l)); });
        return {lines, asked};
    }
    // Earlier lines may be progress, so the last one is the result. With no lines it gives a null
    // value, which makes the caller's comparison fail where back() on an empty list would be
    // undefined.
    json final_answer(const std::string& request) {
        auto [lines, asked] = ask(request);
        EXPECT_EQ(asked, desk::place::Asked::answered) << request;
        return lines.empty() ? json() : lines.back();
    }
    // Copies files on the host and waits until the viewer's bridge has put the place's paths.
    void copy_on_host(const std::vector<std::string>& paths, const std::string& text) {
        // ASSERT needs a function returning void, and a failed one leaves only this helper, not
        // the test that called it.
        ASSERT_TRUE(wait([&] { return zn_fx_peer(host_.ep) == 1; }));
        host_.board->copy_files(paths, text);
        // The lock is taken afresh for each look and let go in between, so the viewer's side can
        // record what it placed.
        ASSERT_TRUE(wait([&] {
            std::lock_guard hold(viewer_.mu);
            return !viewer_.placed.empty();
        }));
    }

    desk::place::PlaceConfig config_;
    std::shared_ptr<desk::place::Place> place_;
};

TEST_F(Place, AFileCopiedOnTheHostIsListedAndFetchedWhole) {
    // The size is 3,145,745 bytes. It is odd, so no even block size divides it, and a transfer in
    // such blocks has to end with a short one.
    const std::string bytes = test_support::pattern_bytes(3 * 1024 * 1024 + 17, 5);
    const std::string path = dir_.sub("report.pdf");
    std::ofstream(path, std::ios::binary) << bytes;
    copy_on_host({path}, "report.pdf");
    {
        std::lock_guard hold(viewer_.mu);
        ASSERT_EQ(viewer_.offers.size(), 1u) << "one offer, the name inside it";
        EXPECT_EQ(viewer_.offers[0].thing_count, 1u);
        EXPECT_EQ(viewer_.offer_texts[0], "report.pdf");
        EXPECT_EQ(viewer_.placed[0].second, 1);
    }
    EXPECT_EQ(viewer_.clip_count(), 0u) << "no separate text";
    // The folder c1 stands for copy number 1, the same number that the fetch below passes as "c".
    EXPECT_EQ(viewer_.board->files(),
              std::vector<std::string>{config_.test_paths + "/c1/report.pdf"});
    EXPECT_EQ(viewer_.board->text(), "report.pdf");

    const json state = final_answer(R"({"op":"state"})");
    ASSERT_EQ(state["copies"].size(), 1u);
    // The whole object is compared, so an extra or missing key fails too. Its "k" of 0 is what the
    // fetch uses to name this file.
    EXPECT_EQ(state["copies"][0]["tops"][0],
              (json{{"k", 0}, {"name", "report.pdf"}, {"kind", "file"}, {"size", bytes.size()}}));
    const std::string to = config_.fetched + "/report.pdf";
    const json done = final_answer(json{{"op", "fetch"}, {"c", 1}, {"k", 0}, {"to", to}}.dump());
    EXPECT_EQ(done["done"], 1);
    std::ifstream in(to, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(Place, AStrangerIsClosedUnanswered) {
    // The fixture's hold on the first place is dropped before another is made on the same folder,
    // and so on the same socket path.
    place_.reset();
    config_.admit = desk::place::peer_is("/bin/true");
    place_ = std::make_shared<desk::place::Place>(config_, exec_);
    // Shows that the place is running, so that the missing answer below means a refusal and not an
    // absent server.
    ASSERT_TRUE(place_->up());
    auto [lines, asked] = ask(R"({"op":"state"})");
    EXPECT_EQ(asked, desk::place::Asked::unanswered);
    EXPECT_TRUE(lines.empty());
}

TEST_F(Place, EndingTheSessionDuringALargeFetchAnswersSessionAtOnce) {
    const std::string path = dir_.sub("big.bin");
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        // The size keeps the fetch busy long enough to be interrupted, while a sparse file takes
        // up next to no disk.
        ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);  // 1 GiB, sparse
        ::close(fd);
    }
    copy_on_host({path}, "");
    const std::string to = config_.fetched + "/big.bin";
    std::promise<void> flowing;
    // ask_place returns only when the exchange is over, so it gets its own thread.
    auto fetch = std::async(std::launch::async, [&] {
        std::vector<json> lines;
        bool told = false;
        desk::place::ask_place(config_.folder + "/s",
                               json{{"op", "fetch"}, {"c", 1}, {"i", 1}, {"to", to}}.dump(),
                               [&](const std::string& l) {
                                   lines.push_back(json::parse(l));
                                   // The first line with "got" shows that bytes are flowing. The
                                   // flag told guards the promise, because setting it a second
                                   // time would throw.
                                   if (!told && lines.back().contains("got")) {
                                       told = true;
                                       flowing.set_value();
                                   }
                               });
        // If the fetch ended without such a line, the waiting main thread is released anyway and
        // the checks on the lines tell what happened.
        if (!told) flowing.set_value();
        return lines;
    });
    // The listing is pulled through the engine: the main thread must run meanwhile.
    auto started = flowing.get_future();
    // A wait of zero seconds only looks at the future, so the main thread stays free to run
    // between looks.
    ASSERT_TRUE(wait([&] { return started.wait_for(0s) == std::future_status::ready; }));
    const auto end = std::chrono::steady_clock::now();
    zn_ep_close(host_.ep);
    // The main thread blocks here and runs nothing else, so the fetch has to end without its help
    // once the session is closed.
    ASSERT_EQ(fetch.wait_for(1s), std::future_status::ready) << "within a second";
    // Counted from before the close, so time spent inside zn_ep_close is part of the second.
    EXPECT_LT(std::chrono::steady_clock::now() - end, 1s);
    const auto lines = fetch.get();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (json{{"error", "session"}}));
    EXPECT_FALSE(std::filesystem::exists(to)) << "the part is removed";
}

// The extension's mount stands in for a folder the test fills.
class MountedPlace : public Place {
  protected:
    void configure() override {
        // Without test paths the place uses the mount, which is reported as present from the
        // start; files count as there once they show in it.
        config_.test_paths.clear();
        config_.mount = dir_.sub("m");
        config_.mounted = [] { return true; };
    }
};

TEST_F(MountedPlace, ACopyMadeHereWhileTheFilesAreBeingPlacedWins) {
    const std::string path = dir_.sub("a.txt");
    std::ofstream(path) << "a";
    ASSERT_TRUE(wait([&] { return zn_fx_peer(viewer_.ep) == 1; }));
    viewer_.board->copy_files({path}, "a.txt");
    // The host's bridge has put the name and waits for the place.
    ASSERT_TRUE(wait([&] { return host_.board->text() == "a.txt"; }));
    // Must come before the file is created below, or the bridge could put the mount's paths first
    // and there would be no newer copy to protect.
    host_.board->copy_text("mine");
    std::filesystem::create_directories(config_.mount + "/c1");
    std::ofstream(config_.mount + "/c1/a.txt") << "";
    uint32_t offer = 0;
    ASSERT_TRUE(wait([&] {
        std::lock_guard hold(host_.mu);
        if (host_.offers.empty()) return false;
        offer = host_.offers[0].offer_id;
        return true;
    }));
    // This status says that the offer was not placed. Waiting for it means the bridge has made its
    // decision before the host's clipboard is checked.
    ASSERT_TRUE(wait(
        [&] { return viewer_.saw_control("clip-set", desk::clip_offer_status(offer, false)); }));
    EXPECT_EQ(host_.board->text(), "mine");
    EXPECT_TRUE(host_.board->files().empty());
}

TEST_F(MountedPlace, FilesThatShowInTheMountArePutAsItsPaths) {
    const std::string path = dir_.sub("b.txt");
    std::ofstream(path) << "b";
    ASSERT_TRUE(wait([&] { return zn_fx_peer(viewer_.ep) == 1; }));
    viewer_.board->copy_files({path}, "");
    // One write comes before any file shows, even with an empty name. Waiting for it puts the
    // bridge at the stage where it watches the mount.
    ASSERT_TRUE(wait([&] { return host_.board->writes() == 1; }));
    std::filesystem::create_directories(config_.mount + "/c1");
    // An empty file is enough, although the source holds one byte: the bridge goes by its showing
    // up here.
    std::ofstream(config_.mount + "/c1/b.txt") << "";
    ASSERT_TRUE(wait([&] { return !host_.board->files().empty(); }));
    EXPECT_EQ(host_.board->files(), std::vector<std::string>{config_.mount + "/c1/b.txt"});
    uint32_t offer = 0;
    {
        // at(0) throws when there is no offer, where plain indexing would be undefined.
        std::lock_guard hold(host_.mu);
        offer = host_.offers.at(0).offer_id;
    }
    EXPECT_TRUE(wait(
        [&] { return viewer_.saw_control("clip-set", desk::clip_offer_status(offer, true)); }));
}

}  // namespace
