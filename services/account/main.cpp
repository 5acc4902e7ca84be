// halvane-account: the local account service for development and tests. This driver owns the
// HTTP(S) server, the clock and the state folder; every decision is made in acctsvc::Service.
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/hex.h"
#include "routes.h"
#include "service.h"
#include "store.h"

namespace {

const char* const kUsage =
    "usage: halvane-account --listen 127.0.0.1:PORT --state DIR [--cert FILE --key FILE]\n"
    "                       [--public-url URL] [--access-lifetime SECONDS] [--require-totp]\n"
    "                       [--updates DIR]\n";

struct Options {
    std::string host;
    int port = -1;
    std::string state_dir;
    std::string cert, key, public_url;
    uint64_t access_lifetime_s = 900;
    bool require_totp = false;
    std::string updates_dir;  // the update stand-in's releases, served at the same base
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--require-totp") {
            o.require_totp = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (arg == "--listen") {
            const size_t colon = value.rfind(':');
            if (colon == std::string::npos) return false;
            o.host = value.substr(0, colon);
            o.port = std::atoi(value.c_str() + colon + 1);
        } else if (arg == "--state") {
            o.state_dir = value;
        } else if (arg == "--cert") {
            o.cert = value;
        } else if (arg == "--key") {
            o.key = value;
        } else if (arg == "--updates") {
            o.updates_dir = value;
        } else if (arg == "--public-url") {
            o.public_url = value;
        } else if (arg == "--access-lifetime") {
            o.access_lifetime_s = std::strtoull(value.c_str(), nullptr, 10);
        } else {
            return false;
        }
    }
    // Plain HTTP carries tokens in the clear: only on loopback.
    const bool loopback = o.host.rfind("127.", 0) == 0 || o.host == "localhost";
    return o.port >= 0 && o.port <= 65535 && !o.state_dir.empty() && (loopback || !o.cert.empty()) &&
           o.cert.empty() == o.key.empty();
}

uint64_t wall_seconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

acctsvc::HttpRequest request_of(const httplib::Request& req) {
    acctsvc::HttpRequest out;
    out.method = req.method;
    out.path = req.path;
    // The service reads decoded parameters only ("name=value", joined by "&").
    for (const auto& [name, value] : req.params) {
        if (!out.query.empty()) out.query += '&';
        out.query += name + "=" + value;
    }
    if (req.has_header("DPoP")) out.dpop = req.get_header_value("DPoP");
    if (req.has_header("Authorization")) out.authorization = req.get_header_value("Authorization");
    out.body = req.body;
    out.ip = req.remote_addr;
    return out;
}

std::atomic<bool> stopping{false};

// Sends the stream's blocks as they come, a comment line after 15 s without one; ends when the
// hub ends the stream, the client goes away or the service stops.
void stream_events(httplib::Response& res, std::shared_ptr<acctsvc::EventStream> stream) {
    res.set_chunked_content_provider(
        "text/event-stream", [stream = std::move(stream)](size_t, httplib::DataSink& sink) {
            for (int quiet_s = 0; !stopping; ) {
                const auto next = stream->next(std::chrono::seconds(1));
                if (next.ended) break;
                if (next.block) return sink.write(next.block->data(), next.block->size());
                if (++quiet_s >= 15) {
                    static const std::string kComment = ": keep-alive\n\n";
                    return sink.write(kComment.data(), kComment.size());
                }
                if (!sink.is_writable()) return false;
            }
            sink.done();
            return true;
        });
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ::mkdir(options.state_dir.c_str(), 0700);
    std::string error;
    auto store = acctsvc::Store::open(options.state_dir + "/account.sqlite", error);
    if (!store) {
        std::fprintf(stderr, "halvane-account: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<httplib::Server> server;
    if (options.cert.empty()) {
        server = std::make_unique<httplib::Server>();
    } else {
        server = std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str());
    }
    const int port = options.port == 0 ? server->bind_to_any_port(options.host) : options.port;
    if (port <= 0 || (options.port != 0 && !server->bind_to_port(options.host, port))) {
        std::fprintf(stderr, "halvane-account: cannot listen on %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    const std::string scheme = options.cert.empty() ? "http" : "https";
    const std::string base = options.public_url.empty() ? scheme + "://" + options.host + ":" + std::to_string(port) : options.public_url;

    // The local service has no mail: each confirmation code is appended to a file in its state.
    const std::string mail_path = options.state_dir + "/mail.txt";
    std::mutex mail_mutex;
    acctsvc::ServiceConfig config{base, options.access_lifetime_s, 30 * 24 * 3600,
                                  [&](const std::string& email, const std::string& code) {
                                      std::lock_guard lock(mail_mutex);
                                      std::ofstream(mail_path, std::ios::app) << email << ' ' << code << '\n';
                                  }};
    config.require_totp = options.require_totp;
    auto service = acctsvc::Service::make(*store, std::move(config), error);
    if (!service) {
        std::fprintf(stderr, "halvane-account: %s\n", error.c_str());
        return 1;
    }
    std::mutex log_mutex;
    auto handler = [&](const httplib::Request& req, httplib::Response& res) {
        const acctsvc::HttpReply reply = service->handle(request_of(req), wall_seconds());
        res.status = reply.status;
        if (!reply.body.empty()) res.set_content(reply.body, reply.content_type.c_str());
        if (reply.events) stream_events(res, reply.events);
        // Method and path only: no header, query or body, where tokens, codes and keys travel.
        std::string path = req.path;
        for (char& c : path) {
            if (c < 0x21 || c > 0x7e) c = '?';  // one line per request, whatever the path holds
        }
        std::lock_guard lock(log_mutex);
        std::printf("request %s %s %d\n", req.method.c_str(), path.c_str(), reply.status);
        std::fflush(stdout);
    };
    server->set_payload_max_length(acctsvc::kMaxBodyBytes);
    // Every open event stream holds a worker: room for all of them and for ordinary requests.
    const size_t workers = service->events().limits().total + 8;
    server->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // The update routes live at the same base URL, outside the proof check: the application asks
    // them without a token.
    std::optional<updsvc::Releases> releases;
    if (!options.updates_dir.empty()) {
        releases.emplace(options.updates_dir);
        updsvc::mount(*server, *releases,
                      {[&log_mutex](const std::string& line) {
                           std::lock_guard lock(log_mutex);
                           std::printf("%s\n", line.c_str());
                           std::fflush(stdout);
                       },
                       [base] { return base; }, {}, {}});
    }
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);

    static httplib::Server* running = nullptr;
    running = server.get();
    std::signal(SIGTERM, [](int) { stopping = true; if (running) running->stop(); });
    std::signal(SIGINT, [](int) { stopping = true; if (running) running->stop(); });
    const auto ticket_key = service->ticket_public_key();
    if (!ticket_key) {
        std::fputs("halvane-account: cannot make or keep the ticket signing key\n", stderr);
        return 1;
    }
    // The rendezvous service takes this key for its strict mode (--ticket-key).
    std::printf("ticket key %s\n", base::to_hex(*ticket_key).c_str());
    std::printf("listening on %s\n", base.c_str());
    std::fflush(stdout);
    server->listen_after_bind();
    return 0;
}
