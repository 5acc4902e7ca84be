// The extension's reads against their baselines, over the real place with a puller that reads
// local files, each path run twice and the faster run counted (goals in brackets):
//   warm read of a fetched 256 MiB item against a bare libfuse passthrough of the same file (>= 0.8x
//   its speed); cold cp of it against halvane-place-client fetch (<= 1.1x the time); the first
//   64 KiB of a 1 GiB item against a fetch of a whole 64 KiB item (<= 2x); cp -r of 1,000 files of
//   4 KiB against as many place-client fetches one after the other (<= 1.5x).
// Needs /dev/fuse and fusermount3. Usage: files_bench [MiB (256)]
#define FUSE_USE_VERSION 312
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desk/place.h"
#include "fx_listing.h"
#include "platform/thread_executor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- the baseline: a bare passthrough of one folder, run as a child process of this program ----

std::string g_source;

// libfuse passes paths that start with a slash, so joining is enough: "/big.bin" becomes g_source
// + "/big.bin". Like the other callbacks here, it reports failure as a negative errno.
int pt_getattr(const char* path, struct stat* st, struct fuse_file_info*) {
    return ::lstat((g_source + path).c_str(), st) == 0 ? 0 : -errno;
}
int pt_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info*,
               enum fuse_readdir_flags) {
    DIR* d = ::opendir((g_source + path).c_str());
    if (d == nullptr) return -errno;
    while (const dirent* e = ::readdir(d)) filler(buf, e->d_name, nullptr, 0, fuse_fill_dir_flags{});
    ::closedir(d);
    return 0;
}
int pt_open(const char* path, struct fuse_file_info* fi) {
    const int fd = ::open((g_source + path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    // The descriptor travels in fh, so pt_read and pt_release need no path; pt_release closes it.
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}
int pt_read(const char*, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
    // pread takes its offset from the request and leaves the file position alone, so concurrent
    // reads of one open file don't disturb each other.
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
}
int pt_release(const char*, struct fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

// Blocks until the mount ends. g_source must be set before fuse_main, because the callbacks read
// it as soon as requests arrive.
int passthrough_main(const std::string& source, const std::string& mount) {
    g_source = source;
    struct fuse_operations ops {};
    ops.getattr = pt_getattr;
    ops.readdir = pt_readdir;
    ops.open = pt_open;
    ops.read = pt_read;
    ops.release = pt_release;
    // -f keeps fuse_main from going into the background, so the process serving the mount is the
    // one main forked and can signal and wait for.
    std::string prog = "files_bench", m = mount, f = "-f", o = "-o", opts = "ro,auto_unmount";
    char* argv[] = {prog.data(), m.data(), f.data(), o.data(), opts.data(), nullptr};
    return fuse_main(5, argv, &ops, nullptr);
}

// ---- the place's side ----

// Offers of local files: item 0 is the listing, the others the files in listing order.
class LocalPuller final : public desk::place::Puller {
  public:
    // An offer has to be added before the place hears of it, since pull answers -1 for an unknown
    // number.
    void add(uint32_t offer, std::vector<uint8_t> listing, std::vector<std::string> files) {
        std::lock_guard hold(mu_);
        offers_[offer] = {std::move(listing), std::move(files)};
    }
    int pull(zn_ep*, uint32_t offer, uint32_t item, uint64_t) override {
        std::lock_guard hold(mu_);
        const auto it = offers_.find(offer);
        // With item 0 as the listing, N files allow items 0 to N, hence > and not >=.
        if (it == offers_.end() || item > it->second.files.size()) return -1;
        Pull p{offer, item, -1, 0};
        // The listing and a folder's empty path open nothing and keep fd at -1.
        if (item > 0 && !it->second.files[item - 1].empty()) p.fd = ::open(it->second.files[item - 1].c_str(), O_RDONLY | O_CLOEXEC);
        pulls_[++next_] = p;
        return next_;
    }
    // Continues where the last read of this pull stopped and returns the bytes copied, 0 at the
    // end, or a negative number on failure.
    int read(zn_ep*, int pull, void* buf, size_t length, int) override {
        std::unique_lock hold(mu_);
        Pull& p = pulls_.at(pull);
        if (p.item == 0) {
            const auto& l = offers_[p.offer].listing;
            const size_t n = std::min<size_t>(length, l.size() - p.at);
            std::memcpy(buf, l.data() + p.at, n);
            p.at += n;
            return static_cast<int>(n);
        }
        // The descriptor and offset are copied out so the disk read runs without the lock and
        // other pulls can go on meanwhile. The offset moves only afterwards, so one pull must have
        // one reader at a time; two would get the same bytes.
        const int fd = p.fd;
        const uint64_t at = p.at;
        hold.unlock();
        // At most 1 MiB comes back per call, however large the buffer, so a caller must loop until
        // 0.
        const ssize_t n = ::pread(fd, buf, std::min<size_t>(length, 1 << 20), static_cast<off_t>(at));
        hold.lock();
        if (n > 0) pulls_.at(pull).at += static_cast<uint64_t>(n);
        return n < 0 ? -22 : static_cast<int>(n);
    }
    void close(zn_ep*, int pull) override {
        std::lock_guard hold(mu_);
        if (pulls_[pull].fd >= 0) ::close(pulls_[pull].fd);
        pulls_.erase(pull);
    }

  private:
    struct Offer {
        std::vector<uint8_t> listing;
        std::vector<std::string> files;
    };
    // One open pull: `at` is the offset of the next byte to hand out, in the listing or in the
    // file.
    struct Pull {
        uint32_t offer, item;
        int fd;
        uint64_t at;
    };
    // Guards the offers, the pulls and the handle counter.
    std::mutex mu_;
    std::map<uint32_t, Offer> offers_;
    std::map<int, Pull> pulls_;
    int next_ = 0;
};

// A placeholder address, not a real endpoint; LocalPuller ignores its endpoint argument.
zn_ep* const kEp = reinterpret_cast<zn_ep*>(0x10);

// The place uses the puller and the executor, so it is declared after them and destroyed before
// them.
struct Bench {
    std::string dir, socket, fetched, mount;
    LocalPuller puller;
    platform::ThreadExecutor executor;
    std::unique_ptr<desk::place::Place> place;
    // `copies` is this program's own count. It names the right cN folder only while each offer
    // makes exactly one copy, in order.
    uint32_t offers = 0, copies = 0;

    // A new copy of local files (a folder's files when `folder` is not empty): its copy number
    // once it shows in the mount.
    uint32_t offer(const std::vector<std::string>& files, const std::string& folder = "") {
        std::vector<uint8_t> listing;
        const uint32_t n = static_cast<uint32_t>(files.size()) + (folder.empty() ? 0 : 1);
        zn::fx::listing_begin(listing, n);
        if (!folder.empty()) zn::fx::listing_append(listing, ZN_FX_FOLDER, 0, 1000, folder);
        for (const auto& f : files) {
            const std::string name = fs::path(f).filename();
            zn::fx::listing_append(listing, ZN_FX_FILE, fs::file_size(f), 1000,
                                   folder.empty() ? name : folder + "/" + name);
        }
        const uint32_t id = ++offers;
        // The puller's items are the listing's entries: a folder entry first has no file.
        std::vector<std::string> items = files;
        if (!folder.empty()) items.insert(items.begin(), std::string());
        // This comes before place->offer, as the place may start pulling at once.
        puller.add(id, listing, items);
        std::vector<std::string> names;
        std::vector<zn_fx_offer_thing> things;
        // A folder is offered as a single thing; its files appear only in the listing.
        if (!folder.empty()) {
            names.push_back(folder);
            things.push_back({ZN_FX_FOLDER, 0, names.back().c_str()});
        } else {
            // All names are stored before a pointer to one is taken: a growing vector moves its
            // strings, which would leave earlier c_str() pointers dangling.
            for (const auto& f : files) names.push_back(fs::path(f).filename());
            for (size_t i = 0; i < files.size(); ++i) {
                things.push_back({ZN_FX_FILE, fs::file_size(files[i]), names[i].c_str()});
            }
        }
        zn_fx_offer_info info{id, 1, 0, 0, "", static_cast<uint32_t>(things.size()), things.data()};
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        place->offer(kEp, info, nullptr, [&](std::vector<std::string>) {
            // Notifying under the lock keeps the waiter from returning and destroying cv while
            // notify_all still uses it.
            std::lock_guard hold(mu);
            done = true;
            cv.notify_all();
        });
        std::unique_lock hold(mu);
        // The predicate covers a callback that ran before the wait began. Waiting here also keeps
        // the locals that the callback and info refer to alive.
        cv.wait(hold, [&] { return done; });
        return ++copies;
    }
};

// Wall time of a shell command, including starting the shell; -1 when it exits with anything but
// 0.
double timed(const std::string& command) {
    const auto t0 = Clock::now();
    const int rc = std::system(command.c_str());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return rc == 0 ? s : -1;
}

// A negative time means a failed run, so it never wins over a real one; two failures stay
// negative.
double best(double a, double b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

void row(const char* what, double ours, double base, double goal, bool speed) {
    // Both sides move the same bytes, so the speed ratio is the inverted time ratio: ours 0.5 s
    // against 0.4 s gives 0.8x.
    const double ratio = speed ? base / ours : ours / base;
    std::printf("%-48s ours %8.3f s  baseline %8.3f s  %.2fx (goal %s %.1fx)\n", what, ours, base,
                ratio, speed ? ">=" : "<=", goal);
}

}  // namespace

int main(int argc, char** argv) {
    // Checked first, because main starts this same program again with these arguments to serve the
    // baseline mount.
    if (argc == 4 && std::strcmp(argv[1], "--passthrough") == 0) {
        return passthrough_main(argv[2], argv[3]);
    }
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        std::printf("files_bench: no usable /dev/fuse\n");
        // A machine without FUSE counts as skipped, not failed.
        return 0;
    }
    std::string tmpl = (fs::temp_directory_path() / "files_bench-XXXXXX").string();
    // mkdtemp fills in the name in place, so tmpl is the real folder only from here on.
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    Bench b;
    b.dir = tmpl;
    b.socket = b.dir + "/pl/s";
    b.fetched = b.dir + "/f";
    b.mount = b.dir + "/pl/m";
    fs::create_directories(b.dir + "/pl");
    fs::permissions(b.dir + "/pl", fs::perms::owner_all);
    fs::create_directories(b.dir + "/src/many");
    const std::string big = b.dir + "/src/big.bin", huge = b.dir + "/src/huge.bin",
                      small = b.dir + "/src/small.bin";
    {
        std::vector<char> block(1 << 20);
        // The low byte of i * 131 + 7 runs 7, 138, 13 and so on; as 131 is odd, each 256 bytes
        // hold every byte value once.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        // The enclosing braces close this stream, so the file has its full size before offer asks
        // for it.
        std::ofstream out(big, std::ios::binary);
        for (uint64_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        std::ofstream(small, std::ios::binary).write(block.data(), 64 * 1024);
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        // Extends the file to 1 GiB without writing data; the hole reads as zeros.
        if (fd < 0 || ::ftruncate(fd, 1ll << 30) != 0) return 1;
        ::close(fd);
    }
    std::vector<std::string> many;
    for (int i = 0; i < 1000; ++i) {
        many.push_back(b.dir + "/src/many/f" + std::to_string(i));
        std::ofstream(many.back(), std::ios::binary) << std::string(4096, static_cast<char>('a' + i % 26));
    }

    desk::place::PlaceConfig config;
    config.folder = b.dir + "/pl";
    config.fetched = b.fetched;
    config.mount = b.mount;
    config.start_extension =
        desk::place::extension_starter(HALVANE_FILES_EXTENSION_BIN, b.socket, b.fetched, b.mount);
    b.place = std::make_unique<desk::place::Place>(config, b.executor, b.puller);
    if (!b.place->up() || !desk::place::is_mounted(b.mount)) {
        std::printf("files_bench: the extension did not mount\n");
        return 1;
    }

    // The passthrough baseline of the same folder.
    const std::string pt = b.dir + "/pt";
    fs::create_directories(pt);
    // fuse_main blocks, so the baseline needs a process of its own; exec replaces the forked copy
    // of this one.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/proc/self/exe", "files_bench", "--passthrough", (b.dir + "/src").c_str(), pt.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Waits up to 5 s, then goes on regardless; without the mount the baseline cat fails and timed
    // gives -1.
    for (int i = 0; i < 500 && !desk::place::is_mounted(pt); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const std::string client = HALVANE_PLACE_CLIENT_BIN;
    const std::string quiet = " >/dev/null 2>&1";
    double warm = -1, warm_base = -1, cold = -1, cold_base = -1, head = -1, head_base = -1,
           tree = -1, tree_base = -1;
    for (int round = 0; round < 2; ++round) {
        // Each round offers new copies, so its cold reads don't meet data fetched in the round
        // before.
        const uint32_t c = b.offer({big});
        const std::string ours = b.mount + "/c" + std::to_string(c) + "/big.bin";
        // The cp must come before the cat: it does the fetching, which leaves the cat a warm read.
        cold = best(cold, timed("cp " + ours + " " + b.dir + "/out.bin"));
        warm = best(warm, timed("cat " + ours + " >/dev/null"));
        // An uncounted read first, so that the baseline is warm too.
        timed("cat " + pt + "/big.bin >/dev/null");
        warm_base = best(warm_base, timed("cat " + pt + "/big.bin >/dev/null"));
        // A separate copy, because the one above has already been read through the mount.
        const uint32_t c2 = b.offer({big});
        cold_base = best(cold_base, timed(client + " " + b.socket + " fetch " + std::to_string(c2) +
                                          " k=0 " + b.fetched + "/client.bin" + quiet));
        std::error_code ec;
        fs::remove(b.fetched + "/client.bin", ec);
        fs::remove(b.dir + "/out.bin", ec);

        const uint32_t h = b.offer({huge});
        head = best(head, timed("head -c 65536 " + b.mount + "/c" + std::to_string(h) +
                                "/huge.bin >/dev/null"));
        const uint32_t s = b.offer({small});
        head_base = best(head_base, timed(client + " " + b.socket + " fetch " + std::to_string(s) +
                                          " k=0 " + b.fetched + "/small.bin" + quiet));
        fs::remove(b.fetched + "/small.bin", ec);

        const uint32_t t = b.offer(many, "many");
        tree = best(tree, timed("cp -r " + b.mount + "/c" + std::to_string(t) + "/many " + b.dir +
                                "/out-many"));
        // Were it left in place, the next round's cp -r would copy into it as out-many/many.
        fs::remove_all(b.dir + "/out-many", ec);
        const uint32_t t2 = b.offer(many, "many");
        std::string script;
        for (int i = 0; i < 1000; ++i) {
            // Item 1 is the folder, so f0 is item 2 and f999 is item 1001. One failed fetch ends
            // the script with status 1, which voids the whole run.
            script += client + " " + b.socket + " fetch " + std::to_string(t2) + " i=" +
                      std::to_string(i + 2) + " " + b.fetched + "/m" + std::to_string(i) + quiet +
                      " || exit 1\n";
        }
        // The temporary stream closes at the end of this statement, so sh reads a complete script.
        std::ofstream(b.dir + "/fetches.sh") << script;
        tree_base = best(tree_base, timed("sh " + b.dir + "/fetches.sh"));
        for (int i = 0; i < 1000; ++i) fs::remove(b.fetched + "/m" + std::to_string(i), ec);
    }
    row("warm read of a fetched item (speed)", warm, warm_base, 0.8, true);
    row("cold cp against a place-client fetch", cold, cold_base, 1.1, false);
    row("first 64 KiB of 1 GiB against a 64 KiB fetch", head, head_base, 2.0, false);
    row("cp -r of 1,000 files against 1,000 fetches", tree, tree_base, 1.5, false);

    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    b.place.reset();
    // Gives both mounts up to 5 s to go, since remove_all below would otherwise walk into them.
    for (int i = 0; i < 500 && (desk::place::is_mounted(b.mount) || desk::place::is_mounted(pt)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::error_code ec;
    fs::remove_all(b.dir, ec);
    return 0;
}
