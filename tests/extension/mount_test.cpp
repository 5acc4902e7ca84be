// The extension mounted, over the real place with a stand-in puller (and over a scripted place
// for the error answers): listings, attributes, reads compared with cmp, a read that ends early,
// writes refused, twins, orphans, copies that went, the application away, a signal to a stalled
// reader, and a new run of the application.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "desk/place.h"
#include "integration/tool_process.h"
#include "place_fakes.h"
#include "support/build_path.h"
#include "platform/thread_executor.h"
#include "scripted_place.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using placetest::FakePuller;
using placetest::Offer;
using placetest::Thing;
namespace fs = std::filesystem;

// Runs the extension as a separate process and uses its mount as ordinary programs do, through
// shell commands and system calls. Content starts in a puller, passes through the Place and its
// socket to the extension, and lands in the fetched folder, from which reads are served. The
// Mounted fixture brings the place up first, then starts the extension and waits until it reports
// the mount. Tests are skipped where FUSE cannot be used. The pointer here is a made-up non-null
// endpoint: code in these tests passes it along but does not dereference it.
zn_ep* const kEp = reinterpret_cast<zn_ep*>(0x10);

// Why mounting cannot be tried here, or "" when it can.
std::string no_fuse() {
    // Opening for reading and writing tests the permissions too, which a check for existence would
    // not.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return "no usable /dev/fuse";
    ::close(fd);
    if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) return "no fusermount3";
    return "";
}

// A shell command's exit status and standard output.
std::pair<int, std::string> sh(const std::string& command) {
    std::string out;
    // popen captures standard output only, so a command whose error text matters has to add 2>&1
    // itself.
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return {-1, ""};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the shell and returns a wait status, not an exit code. A shell ended by a
    // signal is reported as -1.
    const int st = ::pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The predicate runs before the clock is read, so it is tried at least once and a condition that
// already holds costs no sleep. The steady clock keeps changes to the system time from stretching
// or cutting the limit.
bool wait_for(const std::function<bool()>& pred, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Returns 0 for a path that exists and the errno otherwise, so a caller can tell ENOENT from
// ENOTCONN in one comparison.
int errno_of_stat(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

// One big file made on the fly, a little at a time: how far a fetch of it got.
class BigPuller final : public desk::place::Puller {
  public:
    // Offers other than kOffer are passed on to `small`, which is held by reference and has to
    // outlive this object.
    explicit BigPuller(FakePuller& small) : small_(small) {}
    static constexpr uint32_t kOffer = 99;
    static constexpr uint64_t kSize = 1ull << 30;
    // Atomic, because the test thread reads the counters while a pull may be running on another
    // thread.
    std::atomic<uint64_t> served{0};
    std::atomic<int> open{0};

    int pull(zn_ep* ep, uint32_t offer, uint32_t item, uint64_t start) override {
        if (offer != kOffer) return small_.pull(ep, offer, item, start);
        ++open;
        // Pull numbers from 1000 up belong to this class: 1000 is the listing and 1001 the file.
        // read() and close() use that bound to decide what to pass on, so the wrapped puller has
        // to stay below it.
        return item == 0 ? 1000 : 1001;
    }
    int read(zn_ep* ep, int pull, void* buf, size_t length, int timeout_ms) override {
        if (pull < 1000) return small_.read(ep, pull, buf, length, timeout_ms);
        if (pull == 1000) {
            // The listing is handed out in pieces of at most `length` bytes, and 0 marks its end.
            // There is one shared position, so two listing pulls open at once would disturb each
            // other.
            if (listing_at_ >= listing().size()) return 0;
            const size_t n = std::min(length, listing().size() - listing_at_);
            std::memcpy(buf, listing().data() + listing_at_, n);
            listing_at_ += n;
            return static_cast<int>(n);
        }
        // About 64 MB a second: a whole fetch would take many seconds.
        std::this_thread::sleep_for(1ms);
        // At most 64 KiB a call, and less for a small buffer or near the end. The whole GiB takes
        // at least 16384 calls of a millisecond or more, over 16 seconds, which leaves time to
        // stop it early.
        const uint64_t n = std::min<uint64_t>({length, 64 * 1024, kSize - served});
        if (n == 0) return 0;
        std::memset(buf, 'b', n);
        served += n;
        return static_cast<int>(n);
    }
    void close(zn_ep* ep, int pull) override {
        if (pull < 1000) return small_.close(ep, pull);
        // Rewinds, so that the next pull of the listing starts at its first byte. `served` is not
        // reset and adds up over pulls of the file.
        if (pull == 1000) listing_at_ = 0;
        --open;
    }

  private:
    static const std::vector<uint8_t>& listing() {
        // Built once and kept, so the position in listing_at_ refers to the same bytes from one
        // read to the next.
        static const std::vector<uint8_t> bytes = [] {
            std::vector<uint8_t> out;
            zn::fx::listing_begin(out, 1);
            zn::fx::listing_append(out, ZN_FX_FILE, kSize, 1000, "big.bin");
            return out;
        }();
        return bytes;
    }
    FakePuller& small_;
    size_t listing_at_ = 0;
};

class Mounted : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip leaves SetUp before extension_ is set, and TearDown still runs; that is why it
        // checks the pointer.
        if (const auto why = no_fuse(); !why.empty()) GTEST_SKIP() << why;
        fs::create_directories(folder_);
        // Sets the mode to exactly 0700, whatever the umask left.
        fs::permissions(folder_, fs::perms::owner_all);
        make_place();
        extension_ = mount(folder_ + "/s", mount_);
        ASSERT_TRUE(extension_);
    }
    void TearDown() override {
        if (extension_) {
            ::kill(extension_->pid(), SIGTERM);
            // SIGTERM has to lead to an orderly exit with status 0 within ten seconds.
            EXPECT_EQ(extension_->wait_exit(10s), 0);
            // A FUSE mount whose process has gone without unmounting answers ENOTCONN. Another
            // result, normally ENOENT, shows that the mount point is a plain path again.
            EXPECT_NE(errno_of_stat(mount_ + "/c1"), ENOTCONN) << "unmounted";
        }
    }
    void make_place() {
        // The old place goes first because the new one uses the same folder. A test can call this
        // again to play a restart of the application while the extension keeps running.
        place_.reset();
        desk::place::PlaceConfig c;
        c.folder = folder_;
        c.fetched = fetched_;
        c.mount = mount_;
        // Built from the same binary path that mount() starts.
        c.admit = desk::place::peer_is(HALVANE_FILES_EXTENSION_BIN);
        // The place gets big_, which forwards ordinary offers to puller_, so one setup serves both
        // the small and the huge files.
        place_ = std::make_unique<desk::place::Place>(c, exec_, big_);
        ASSERT_TRUE(place_->up());
    }
    std::unique_ptr<itest::ToolProcess> mount(const std::string& socket, const std::string& at) {
        auto p = std::make_unique<itest::ToolProcess>(
            HALVANE_FILES_EXTENSION_BIN,
            std::vector<std::string>{"--socket", socket, "--fetched", fetched_, "--mount", at},
            std::vector<std::string>{});
        // Waiting for the line keeps a test from touching the path before the mount is there. An
        // empty result means it did not appear within 20 seconds, and the caller gets a null
        // pointer to assert on.
        if (p->wait_line([&](const std::string& l) { return l == "mounted " + at; }, 20s).empty()) {
            return nullptr;
        }
        return p;
    }
    // Offers o and returns the paths the place hands out once they show in the mount.
    std::vector<std::string> offer(const Offer& o) {
        // The puller has to know the offer before the place does, since the place may start
        // pulling as soon as it is told.
        puller_.add(kEp, o);
        std::promise<std::vector<std::string>> got;
        place_->offer(kEp, o.info, nullptr, [&](std::vector<std::string> p) { got.set_value(p); });
        // Blocks without a time limit until the callback delivers the paths.
        return got.get_future().get();
    }
    size_t fetched_files() {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(fetched_)) ++n;
        return n;
    }

    // Members are destroyed in reverse order: the extension, then the place, then the executor and
    // pullers the place refers to, and the temporary directory last. A new member that others
    // refer to belongs above them.
    test_support::TempDir dir_;
    std::string folder_ = dir_.sub("pl");
    std::string fetched_ = dir_.sub("f");
    std::string mount_ = dir_.sub("pl/m");
    base::ManualClock clock_;
    FakePuller puller_{clock_};
    BigPuller big_{puller_};
    platform::ThreadExecutor exec_;
    std::unique_ptr<desk::place::Place> place_;
    std::unique_ptr<itest::ToolProcess> extension_;
};

TEST_F(Mounted, ListsStatsReadsAndCopiesATree) {
    // 307207 bytes, which is 75 pages of 4096 and 7 bytes more, so the copy needs many reads and
    // ends on a partial page.
    const std::string big(300 * 1024 + 7, 'q');
    // The first list holds the tops that are offered, the second what the listing reports,
    // including the contents of the folder.
    Offer o(4, {Thing{ZN_FX_FOLDER, "tree", ""}, Thing{ZN_FX_FILE, "a.txt", "alpha"}},
            {Thing{ZN_FX_FOLDER, "tree", ""}, Thing{ZN_FX_FILE, "tree/x.bin", big},
             Thing{ZN_FX_FOLDER, "tree/sub", ""}, Thing{ZN_FX_FILE, "tree/sub/y", "why"},
             Thing{ZN_FX_FILE, "a.txt", "alpha"}});
    const auto paths = offer(o);
    ASSERT_EQ(paths, (std::vector<std::string>{mount_ + "/c1/tree", mount_ + "/c1/a.txt"}));

    const auto [ls_rc, ls] = sh("ls -l " + mount_ + "/c1");
    EXPECT_EQ(ls_rc, 0);
    EXPECT_NE(ls.find("dr-xr-xr-x"), std::string::npos) << ls;
    EXPECT_NE(ls.find("-r--r--r--"), std::string::npos) << ls;
    struct stat st {};
    ASSERT_EQ(::stat((mount_ + "/c1/tree/x.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(big.size()));
    EXPECT_EQ(st.st_mtime, 1'600'000'000);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(sh("cat " + mount_ + "/c1/a.txt").second, "alpha");

    // The same tree on disk, copied out of the mount and compared.
    const std::string want = dir_.sub("want"), out = dir_.sub("out");
    fs::create_directories(want + "/tree/sub");
    std::ofstream(want + "/tree/x.bin", std::ios::binary) << big;
    std::ofstream(want + "/tree/sub/y", std::ios::binary) << "why";
    // `out` does not exist yet, so cp makes it the copy of "tree" itself. The files are therefore
    // compared at out/x.bin, not out/tree/x.bin.
    EXPECT_EQ(sh("cp -r " + mount_ + "/c1/tree " + out).first, 0);
    EXPECT_EQ(sh("cmp " + want + "/tree/x.bin " + out + "/x.bin && cmp " + want +
                 "/tree/sub/y " + out + "/sub/y")
                  .first,
              0);

    // Writes are refused by the read-only mount.
    errno = 0;
    EXPECT_LT(::open((mount_ + "/c1/new").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_NE(::unlink((mount_ + "/c1/a.txt").c_str()), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_NE(::rename((mount_ + "/c1/a.txt").c_str(), (mount_ + "/c1/b.txt").c_str()), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(sh("touch " + mount_ + "/c1/a.txt 2>/dev/null").first, 1);
}

TEST_F(Mounted, TwinsOrphansAndACopyThatWent) {
    // Two tops of one name, and a top the listing lacks.
    Offer o(5, {Thing{ZN_FX_FILE, "a.txt", "first"}, Thing{ZN_FX_FILE, "a.txt", "second"},
                Thing{ZN_FX_FILE, "lost", "x"}},
            {Thing{ZN_FX_FILE, "a.txt", "first"}, Thing{ZN_FX_FILE, "a.txt", "second"}});
    const auto paths = offer(o);
    // The paths follow the offered tops, so "lost" gets one although the listing has only two
    // entries.
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[1], mount_ + "/c1/a.txt (2)");
    EXPECT_EQ(sh("cat '" + paths[0] + "'").second, "first");
    EXPECT_EQ(sh("cat '" + paths[1] + "'").second, "second") << "each twin its own file";
    EXPECT_EQ(errno_of_stat(paths[2]), 0) << "the state shows it";
    const int fd = ::open(paths[2].c_str(), O_RDONLY | O_CLOEXEC);
    // Opening succeeds because the state still shows the item. That it is missing comes out only
    // when a read needs its bytes.
    ASSERT_GE(fd, 0);
    char c;
    errno = 0;
    EXPECT_LT(::read(fd, &c, 1), 0);
    EXPECT_EQ(errno, ENOENT) << "the place has no such entry";
    ::close(fd);
    // The number in "c01" is also 1, but one copy must not be reachable under a second spelling.
    EXPECT_EQ(errno_of_stat(mount_ + "/c01"), ENOENT);

    place_->ended(kEp, true);
    // The earlier reads may have left the name in the kernel's cache, so the short limit also
    // checks that it is dropped promptly.
    EXPECT_TRUE(wait_for([&] { return errno_of_stat(mount_ + "/c1") == ENOENT; }, 2s));
    EXPECT_TRUE(wait_for([&] { return fetched_files() == 0; })) << "its fetched files went";
}

TEST_F(Mounted, AHeadOfAHugeItemEndsEarlyAndItsPartGoes) {
    Offer o(BigPuller::kOffer, {Thing{ZN_FX_FILE, "big.bin", ""}});
    // The empty string above only fills the slot; this record announces 1 GiB without the test
    // having to hold those bytes.
    zn_fx_offer_thing thing{ZN_FX_FILE, BigPuller::kSize, "big.bin"};
    o.things = {thing};
    // Assigning to the vector may move its storage, so the pointer in `info` is set again. The
    // count stays at one.
    o.info.things = o.things.data();
    const auto paths = offer(o);
    ASSERT_EQ(paths.size(), 1u);
    // head exits after 64 KiB and so closes the file long before the fetch could finish. The exit
    // status is that of wc, the last command in the pipe.
    const auto [rc, head] = sh("head -c 65536 " + paths[0] + " | wc -c");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::stoul(head), 65536u);
    // `open` counts the listing pull as well as the file, so zero means both were closed.
    EXPECT_TRUE(wait_for([&] { return big_.open.load() == 0; })) << "the pull was closed";
    EXPECT_LT(big_.served.load(), BigPuller::kSize);
    EXPECT_TRUE(wait_for([&] { return fetched_files() == 0; })) << "the part was deleted";
}

// Does nothing, but has to be installed: the default action of SIGUSR2 would end the whole test
// process.
void on_signal(int) {}

TEST_F(Mounted, ASignalEndsAReadStalledOnAFetch) {
    Offer o(6, {Thing{ZN_FX_FILE, "slow", "slow bytes"}});
    const auto paths = offer(o);
    ASSERT_EQ(paths.size(), 1u);
    struct sigaction sa {};
    // With SA_RESTART the kernel could resume the read after the handler, and EINTR would not
    // reach the reader.
    sa.sa_handler = on_signal;  // no SA_RESTART
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR2, &sa, &old), 0);
    // Set before the reader starts, so that its fetch cannot complete.
    puller_.hold_files = true;
    std::atomic<int> result{1};
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        const int fd = ::open(paths[0].c_str(), O_RDONLY | O_CLOEXEC);
        char buf[16];
        // -2 stands for a failed open, 0 for a read that returned, and otherwise it is the errno
        // of the read.
        result = fd < 0 ? -2 : (::read(fd, buf, sizeof buf) < 0 ? errno : 0);
        if (fd >= 0) ::close(fd);
        ended = true;
    });
    // Waits until the pull is being held, so that the signals below meet a fetch that is really
    // stalled.
    ASSERT_TRUE(puller_.wait_holding(1));
    const pthread_t handle = reader.native_handle();
    // The signal is repeated every 10 ms, because one that lands before the thread has entered
    // read() would have no effect on it. The thread is joined only afterwards, so its handle is
    // still valid here.
    EXPECT_TRUE(wait_for([&] {
        if (!ended) ::pthread_kill(handle, SIGUSR2);
        return ended.load();
    }));
    // The join comes before the old action is restored; a signal delivered to the reader after
    // that could end the process.
    reader.join();
    puller_.hold_files = false;
    ::sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(result.load(), EINTR);
}

TEST_F(Mounted, ANewRunOfTheApplicationDropsTheCaches) {
    Offer first(7, {Thing{ZN_FX_FILE, "same.txt", "old contents"}});
    ASSERT_EQ(offer(first).size(), 1u);
    EXPECT_EQ(sh("cat " + mount_ + "/c1/same.txt").second, "old contents");
    make_place();  // the application started again: a new run, its copy 1 is another
    // Path and copy number are those of the first run, but the content grows from 12 to 24 bytes.
    // A size kept from before would cut the output, and cached pages would show the old text.
    Offer second(8, {Thing{ZN_FX_FILE, "same.txt", "the new, longer contents"}});
    ASSERT_EQ(offer(second).size(), 1u);
    EXPECT_EQ(sh("cat " + mount_ + "/c1/same.txt").second, "the new, longer contents");
}

TEST_F(Mounted, ErrorAnswersAndTheApplicationAway) {
    const std::string scripted = dir_.sub("scripted.s"), at = dir_.sub("m2");
    // This script shows a folder and a file in its state, then fails the listing and ends the
    // fetch with "session", errors the test needs on demand. It has its own socket and mount,
    // apart from those of the fixture.
    exttest::ScriptedPlace place(scripted, [](const nlohmann::json& r) {
        const std::string op = r.value("op", "");
        if (op == "state") {
            return exttest::Reply{{R"({"run":3,"gen":1,"copies":[{"c":1,"tops":[)"
                                   R"({"k":0,"name":"d","kind":"folder","size":0},)"
                                   R"({"k":1,"name":"f","kind":"file","size":5}]}]})"
                                   "\n"}};
        }
        if (op == "list") return exttest::Reply{{"{\"error\":\"failed\"}\n"}};
        return exttest::Reply{{"{\"got\":0,\"total\":5}\n{\"error\":\"session\"}\n"}};
    });
    ASSERT_TRUE(place.ok());
    auto ext = mount(scripted, at);
    ASSERT_TRUE(ext);
    // The folder is known from the state, but looking inside it needs the listing, whose failure
    // comes out as a missing file.
    EXPECT_EQ(errno_of_stat(at + "/c1/d/anything"), ENOENT) << "a listing that failed";
    EXPECT_NE(sh("cat " + at + "/c1/f 2>&1").second.find("No such file"), std::string::npos);

    // Without the application: an empty root, and copies cannot be reached.
    auto away = mount(dir_.sub("nobody.s"), dir_.sub("m3"));
    // The mount has to succeed although nobody listens on the socket.
    ASSERT_TRUE(away);
    // Listing the root succeeds with no output, while a copy below it gives ENOTCONN: without the
    // application it cannot be said whether that copy exists.
    EXPECT_EQ(sh("ls -A " + dir_.sub("m3")), (std::pair<int, std::string>{0, ""}));
    EXPECT_EQ(errno_of_stat(dir_.sub("m3") + "/c1"), ENOTCONN);
    // TearDown stops only extension_, so these two are ended here. SIGINT has to work as an
    // orderly stop just as SIGTERM does.
    for (auto* p : {&ext, &away}) {
        ::kill((*p)->pid(), SIGINT);
        EXPECT_EQ((*p)->wait_exit(10s), 0);
    }
}

}  // namespace
