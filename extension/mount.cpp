// The FUSE side: the file system's calls answered by the provider, on libfuse's threads.
#define FUSE_USE_VERSION 312
#include "mount.h"

#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <spawn.h>
#include <thread>

#include "provider.h"

extern char** environ;

namespace hvf {
namespace {

// Drops the kernel's caches of paths off the calling thread: a notification sent from inside an
// operation could wait on a lock that operation holds.
class Invalidator {
  public:
    Invalidator() : thread_([this] { run(); }) {}
    ~Invalidator() {
        {
            std::lock_guard hold(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void set(struct fuse* f) {
        std::lock_guard hold(mu_);
        fuse_ = f;
    }
    void add(std::vector<std::string> paths) {
        {
            std::lock_guard hold(mu_);
            for (auto& p : paths) queue_.push_back(std::move(p));
        }
        cv_.notify_all();
    }

  private:
    void run() {
        std::unique_lock hold(mu_);
        for (;;) {
            cv_.wait(hold, [&] { return stop_ || (!queue_.empty() && fuse_ != nullptr); });
            if (stop_) return;
            const std::string path = std::move(queue_.front());
            queue_.pop_front();
            struct fuse* f = fuse_;
            hold.unlock();
            fuse_invalidate_path(f, path.c_str());
            hold.lock();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    struct fuse* fuse_ = nullptr;
    bool stop_ = false;
    std::thread thread_;
};

Provider& provider() {
    return *static_cast<Provider*>(fuse_get_context()->private_data);
}

void fill(struct stat* st, const Attr& a) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = a.folder ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    st->st_nlink = a.folder ? 2 : 1;
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    st->st_size = static_cast<off_t>(a.size);
    st->st_blocks = static_cast<blkcnt_t>((a.size + 511) / 512);
    st->st_mtim.tv_sec = static_cast<time_t>(a.mtime_ms / 1000);
    st->st_mtim.tv_nsec = static_cast<long>(a.mtime_ms % 1000) * 1'000'000;
    st->st_ctim = st->st_mtim;
    st->st_atim = st->st_mtim;
}

void* on_init(struct fuse_conn_info*, struct fuse_config* cfg) {
    cfg->entry_timeout = 1;
    cfg->attr_timeout = 1;
    // The place looks for new paths every 200 ms: a name that is not there yet is asked again.
    cfg->negative_timeout = 0;
    cfg->intr = 1;
    cfg->kernel_cache = 0;
    return fuse_get_context()->private_data;
}

int on_getattr(const char* path, struct stat* st, struct fuse_file_info*) {
    Attr a;
    const int rc = provider().stat(path, &a);
    if (rc == 0) fill(st, a);
    return rc;
}

int on_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info*,
               enum fuse_readdir_flags flags) {
    std::vector<std::pair<std::string, Attr>> children;
    const int rc = provider().list(path, &children);
    if (rc != 0) return rc;
    const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
    struct stat st {};
    fill(&st, Attr{});
    filler(buf, ".", &st, 0, FUSE_FILL_DIR_PLUS);
    filler(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& [name, a] : children) {
        fill(&st, a);
        if (filler(buf, name.c_str(), plus ? &st : nullptr, 0,
                   plus ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0)) != 0) {
            break;
        }
    }
    return 0;
}

int on_open(const char* path, struct fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    uint64_t handle = 0;
    bool whole = false;
    const int rc = provider().open(path, &handle, &whole);
    if (rc != 0) return rc;
    fi->fh = handle;
    // While the bytes are still coming every read reaches the provider (so that a signal can end
    // it, and nothing is read ahead); a whole file goes through the page cache.
    fi->direct_io = whole ? 0 : 1;
    fi->keep_cache = 0;
    return 0;
}

int on_read(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    const ssize_t n = provider().read(fi->fh, buf, size, offset);
    return static_cast<int>(n);
}

int on_release(const char*, struct fuse_file_info* fi) {
    provider().release(fi->fh);
    return 0;
}

int on_statfs(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = 4096;
    st->f_namemax = 255;
    return 0;
}

const struct fuse_operations kOperations = [] {
    struct fuse_operations ops {};
    ops.getattr = on_getattr;
    ops.readdir = on_readdir;
    ops.open = on_open;
    ops.read = on_read;
    ops.release = on_release;
    ops.statfs = on_statfs;
    ops.init = on_init;
    return ops;
}();

// A mount left by an extension that was killed answers ENOTCONN until it is cleared.
void clear_stale(const std::string& mount) {
    struct stat st {};
    if (::stat(mount.c_str(), &st) == 0 || errno != ENOTCONN) return;
    const char* argv[] = {"fusermount3", "-u", "-z", "-q", mount.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char**>(argv),
                       environ) != 0) {
        return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

int serve_mount(const MountConfig& config) {
    clear_stale(config.mount);
    ::mkdir(config.mount.c_str(), 0700);
    ::mkdir(config.fetched.c_str(), 0700);
    Provider::clear_fetched(config.fetched);

    PlaceBridge bridge(config.socket);
    Invalidator invalidator;
    ProviderConfig pc;
    pc.fetched = config.fetched;
    pc.interrupted = [] { return fuse_interrupted() != 0; };
    pc.invalidate = [&invalidator](std::vector<std::string> paths) {
        invalidator.add(std::move(paths));
    };
    pc.log = [](const std::string& line) {
        std::fprintf(stderr, "halvane-files-extension: %s\n", line.c_str());
    };
    Provider provider(pc, bridge);

    struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    fuse_opt_add_arg(&args, "halvane-files-extension");
    fuse_opt_add_arg(&args, "-o");
    fuse_opt_add_arg(&args,
                     "ro,nosuid,nodev,noexec,default_permissions,auto_unmount,fsname=halvane,"
                     "subtype=halvane-files");
    struct fuse* fuse = fuse_new(&args, &kOperations, sizeof kOperations, &provider);
    fuse_opt_free_args(&args);
    if (fuse == nullptr) {
        std::fprintf(stderr, "halvane-files-extension: the file system could not be made\n");
        return 1;
    }
    if (fuse_mount(fuse, config.mount.c_str()) != 0) {
        std::fprintf(stderr, "halvane-files-extension: %s could not be mounted\n",
                     config.mount.c_str());
        fuse_destroy(fuse);
        return 1;
    }
    struct fuse_session* session = fuse_get_session(fuse);
    if (fuse_set_signal_handlers(session) != 0) {
        std::fprintf(stderr, "halvane-files-extension: no signal handlers\n");
        fuse_unmount(fuse);
        fuse_destroy(fuse);
        return 1;
    }
    // libfuse interrupts a request by sending SIGUSR1 to the thread that serves it, but installs
    // no handler when interruption is switched on in init: without one the signal would end the
    // program. The handler does nothing; the wait it breaks asks fuse_interrupted().
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    ::sigaction(SIGUSR1, &wake, nullptr);
    invalidator.set(fuse);
    std::printf("mounted %s\n", config.mount.c_str());
    std::fflush(stdout);
    struct fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, 64);
    const int rc = fuse_loop_mt(fuse, loop);
    fuse_loop_cfg_destroy(loop);
    invalidator.set(nullptr);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    if (rc < 0) {
        std::fprintf(stderr, "halvane-files-extension: the file system failed (%s)\n",
                     std::strerror(-rc));
        return 1;
    }
    return 0;
}

}  // namespace hvf
