#pragma once
// A scripted place for the provider's tests: a state, listings and file bytes that the test
// changes at will, served on a real socket. A fetch writes the bytes into its target, then says
// "done"; a copy's fetches can be held (progress only) or cut short.
#include <fstream>
#include <map>

#include "scripted_place.h"

namespace exttest {

class FakePlace {
  public:
    using json = nlohmann::json;

    explicit FakePlace(const std::string& socket)
        : server_(socket, [this](const json& r) { return answer(r); }) {}
    bool ok() const { return server_.ok(); }

    void set_state(json state) {
        std::lock_guard hold(mu_);
        state_ = std::move(state);
    }
    void set_listing(uint32_t c, json answer) {
        std::lock_guard hold(mu_);
        lists_[c] = std::move(answer);
    }
    // The bytes of a fetch ("k0" or "i3" of copy c), written whole before the final line; with
    // `hold_fetches`, half of them and no final line.
    void set_file(uint32_t c, const std::string& which, std::string bytes) {
        std::lock_guard hold(mu_);
        files_[{c, which}] = std::move(bytes);
    }
    std::atomic<bool> hold_fetches{false};
    std::atomic<bool> short_write{false};  // one byte less reaches the file than is said
    std::atomic<const char*> fetch_error{nullptr};
    int asked(const std::string& op) {
        int n = 0;
        for (const auto& r : server_.requests()) n += r.value("op", "") == op;
        return n;
    }

  private:
    Reply answer(const json& r) {
        std::lock_guard lock(mu_);
        const std::string op = r.value("op", "");
        if (op == "state") return {{state_.dump() + "\n"}};
        const auto c = r.value("c", 0u);
        if (op == "list") {
            const auto it = lists_.find(c);
            return {{(it == lists_.end() ? json{{"error", "gone"}} : it->second).dump() + "\n"}};
        }
        if (fetch_error.load() != nullptr) {
            return {{json{{"error", fetch_error.load()}}.dump() + "\n"}};
        }
        const std::string which = r.contains("k") ? "k" + std::to_string(r.value("k", 0))
                                                  : "i" + std::to_string(r.value("i", 0));
        const auto it = files_.find({c, which});
        if (it == files_.end()) return {{"{\"error\":\"gone\"}\n"}};
        std::string bytes = it->second;
        if (short_write && !bytes.empty()) bytes.pop_back();
        if (hold_fetches) bytes.resize(bytes.size() / 2);
        std::ofstream(r.value("to", ""), std::ios::binary) << bytes;
        if (hold_fetches) return {{"{\"got\":1}\n"}, true};
        return {{"{\"got\":1}\n", json{{"done", 1}, {"mtime", 1234}}.dump() + "\n"}};
    }

    std::mutex mu_;
    json state_ = json{{"run", 1}, {"gen", 1}, {"copies", json::array()}};
    std::map<uint32_t, json> lists_;
    std::map<std::pair<uint32_t, std::string>, std::string> files_;
    ScriptedPlace server_;
};

}  // namespace exttest
