// halvane-updates: the update stand-in on loopback, with faults to order.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "routes.h"

namespace {

constexpr const char* kUsage =
    "usage: halvane-updates --listen 127.0.0.1:PORT --releases DIR [--fault F]...\n"
    "  faults: 503:N no-length stall:MS truncate:BYTES oversize:BYTES redirect:URL status-stall:MS\n";

struct Faults {
    std::mutex mutex;
    int unavailable = 0;  // archive requests still to answer 503
    bool no_length = false;
    long stall_ms = 0;    // once: part of the archive, then a pause, then the end
    long truncate_bytes = -1;  // once: this many bytes of the announced whole
    long oversize_bytes = 0;   // more bytes than the file, without a length
    std::string redirect;
    long status_stall_ms = 0;
};

bool parse_fault(const std::string& f, Faults& out) {
    const auto colon = f.find(':');
    const std::string name = f.substr(0, colon), value = colon == std::string::npos ? "" : f.substr(colon + 1);
    try {
        if (name == "503") out.unavailable = std::stoi(value);
        else if (name == "no-length") out.no_length = true;
        else if (name == "stall") out.stall_ms = std::stol(value);
        else if (name == "truncate") out.truncate_bytes = std::stol(value);
        else if (name == "oversize") out.oversize_bytes = std::stol(value);
        else if (name == "redirect" && !value.empty()) out.redirect = value;
        else if (name == "status-stall") out.status_stall_ms = std::stol(value);
        else return false;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Streams the file (repeated past its end for oversize) in chunks without a length.
void send_chunked(const std::string& path, size_t total, httplib::Response& res) {
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    res.set_chunked_content_provider("application/octet-stream", [in, total, path](size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
            sink.done();
            return true;
        }
        char buf[16 * 1024];
        in->read(buf, sizeof buf);
        if (in->gcount() == 0) {
            in->clear();
            in->seekg(0);
            in->read(buf, sizeof buf);
        }
        const size_t n = std::min<size_t>(static_cast<size_t>(in->gcount()), total - offset);
        return n > 0 && sink.write(buf, n);
    });
}

bool archive_fault(Faults& f, const updsvc::Answer& a, httplib::Response& res) {
    std::unique_lock hold(f.mutex);
    std::error_code ec;
    const size_t size = std::filesystem::file_size(a.file, ec);
    if (f.unavailable > 0) {
        --f.unavailable;
        res.status = 503;
        return true;
    }
    if (!f.redirect.empty()) {
        res.set_redirect(f.redirect);
        return true;
    }
    if (f.no_length || f.oversize_bytes > 0) {
        send_chunked(a.file, size + static_cast<size_t>(f.oversize_bytes), res);
        return true;
    }
    if (f.stall_ms > 0 || f.truncate_bytes >= 0) {
        const long stall = f.stall_ms;
        const size_t cut = f.truncate_bytes >= 0 ? static_cast<size_t>(f.truncate_bytes) : std::min<size_t>(size, 1000);
        f.stall_ms = 0;
        f.truncate_bytes = -1;
        auto in = std::make_shared<std::ifstream>(a.file, std::ios::binary);
        res.set_content_provider(size, "application/octet-stream", [in, cut, stall](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset >= cut) {
                if (stall > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stall));
                return false;  // the connection ends short of the length
            }
            std::vector<char> buf(cut - offset);
            in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
            return sink.write(buf.data(), static_cast<size_t>(in->gcount()));
        });
        return true;
    }
    return false;
}

httplib::Server* running = nullptr;

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", dir;
    int port = -1;
    Faults faults;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--listen") {
            const auto colon = value.rfind(':');
            if (colon == std::string::npos) break;
            host = value.substr(0, colon);
            try {
                port = std::stoi(value.substr(colon + 1));
            } catch (const std::exception&) {
                port = -1;
            }
        } else if (arg == "--releases") {
            dir = value;
        } else if (arg == "--fault") {
            if (!parse_fault(value, faults)) port = -1;
        } else {
            port = -1;
        }
    }
    if (argc % 2 == 0 || port < 0 || dir.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    httplib::Server server;
    const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "halvane-updates: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    const std::string base = "http://" + host + ":" + std::to_string(bound);
    static std::mutex log_mutex;
    updsvc::Releases releases(dir);
    updsvc::Hooks hooks;
    hooks.log = [](const std::string& line) {
        std::lock_guard hold(log_mutex);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    hooks.base_url = [base] { return base; };
    hooks.archive_fault = [&faults](const updsvc::Answer& a, httplib::Response& res) { return archive_fault(faults, a, res); };
    hooks.before_status = [&faults] {
        if (faults.status_stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.status_stall_ms));
    };
    updsvc::mount(server, releases, hooks);
    running = &server;
    std::signal(SIGTERM, [](int) { if (running) running->stop(); });
    std::signal(SIGINT, [](int) { if (running) running->stop(); });
    std::printf("listening on %s\n", base.c_str());
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
