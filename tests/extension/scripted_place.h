#pragma once
// A stand-in place on a real socket: each connection's request line gets what the script says
// (chunks of bytes, each written on its own), or nothing until the client leaves.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace exttest {

struct Reply {
    std::vector<std::string> chunks;
    bool stall = false;  // after the chunks, hold the connection until the client leaves
};

class ScriptedPlace {
  public:
    using Script = std::function<Reply(const nlohmann::json& request)>;

    ScriptedPlace(const std::string& path, Script script) : script_(std::move(script)) {
        ::unlink(path.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(fd_, 64) == 0;
        accept_ = std::thread([this] { accept_loop(); });
    }
    ~ScriptedPlace() {
        stop_ = true;
        accept_.join();
        // Joined outside the lock: a connection served late still takes it to note its request.
        std::vector<std::thread> served;
        {
            std::lock_guard hold(mu_);
            served.swap(served_);
        }
        for (auto& t : served) t.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    int connections() const { return connections_.load(); }
    std::vector<nlohmann::json> requests() {
        std::lock_guard hold(mu_);
        return requests_;
    }

  private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++connections_;
            std::lock_guard hold(mu_);
            served_.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c) {
        std::string line;
        char ch;
        while (line.size() < 4096 && ::read(c, &ch, 1) == 1 && ch != '\n') line += ch;
        const auto request = nlohmann::json::parse(line, nullptr, false);
        {
            std::lock_guard hold(mu_);
            requests_.push_back(request);
        }
        const Reply reply = script_(request);
        for (const auto& chunk : reply.chunks) {
            if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
        }
        while (reply.stall && !stop_) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) break;  // the client left (or wrote)
        }
        ::close(c);
    }

    Script script_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mu_;
    std::vector<std::thread> served_;
    std::vector<nlohmann::json> requests_;
    std::thread accept_;
};

}  // namespace exttest
