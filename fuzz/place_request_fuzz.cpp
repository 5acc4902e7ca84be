// Place request lines against a place holding two copies whose items a stand-in puller serves:
// every answer is one JSON object per line, a line that is not a request gets no answer, and
// fetches write nothing outside the fetch folder. "%F" in the input stands for the fetch folder.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desk/place.h"
#include "desk/place_protocol.h"
#include "fx_listing.h"
#include "platform/headless/executor.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

namespace {

zn_ep* const kEp = reinterpret_cast<zn_ep*>(0x10);

// Offer 1: "a" (3 bytes), folder "d" with "d/b" (5 bytes), "a" again. Offer 2: "x".
class Puller final : public desk::place::Puller {
  public:
    Puller() {
        items_[1] = {listing({{0, "a", 3}, {1, "d", 0}, {0, "d/b", 5}, {0, "a", 3}}), "aaa", "",
                     "bbbbb", "AAA"};
        items_[2] = {listing({{0, "x", 1}}), "x"};
    }
    int pull(zn_ep*, uint32_t offer, uint32_t item, uint64_t) override {
        auto it = items_.find(offer);
        if (it == items_.end() || item >= it->second.size()) return -1;
        pulls_[++next_] = {offer, item, 0};
        return next_;
    }
    int read(zn_ep*, int pull, void* buf, size_t length, int) override {
        auto p = pulls_.find(pull);
        if (p == pulls_.end()) return -22;
        const std::string& bytes = items_[p->second.offer][p->second.item];
        const size_t n = std::min(length, bytes.size() - p->second.at);
        std::memcpy(buf, bytes.data() + p->second.at, n);
        p->second.at += n;
        return static_cast<int>(n);
    }
    void close(zn_ep*, int pull) override { pulls_.erase(pull); }

  private:
    struct Entry {
        uint8_t kind;
        const char* name;
        uint64_t size;
    };
    static std::string listing(std::vector<Entry> entries) {
        std::vector<uint8_t> out;
        zn::fx::listing_begin(out, static_cast<uint32_t>(entries.size()));
        for (const auto& e : entries) zn::fx::listing_append(out, e.kind, e.size, 1000, e.name);
        return {out.begin(), out.end()};
    }
    struct Pull {
        uint32_t offer, item;
        size_t at;
    };
    std::map<uint32_t, std::vector<std::string>> items_;
    std::map<int, Pull> pulls_;
    int next_ = 0;
};

class Conn final : public platform::LineConnection {
  public:
    bool send(std::string_view bytes) override {
        got.append(bytes);
        return true;
    }
    bool knocked() override { return false; }
    std::string got;
};

// Longer than any report or poll a request leaves waits.
constexpr uint64_t kSettleUs = 10'000'000;

struct World {
    std::string root;
    base::ManualClock clock;
    platform::headless::HeadlessExecutor exec{clock};
    Puller puller;
    std::unique_ptr<desk::place::Place> place;

    World() {
        char tmpl[] = "/tmp/place-fuzz-XXXXXX";
        root = ::mkdtemp(tmpl);
        desk::place::PlaceConfig c;
        c.folder = root + "/pl";
        c.fetched = root + "/f";
        c.test_paths = root + "/p";
        place = std::make_unique<desk::place::Place>(c, exec, puller);
        for (uint32_t offer : {1u, 2u}) {
            std::vector<zn_fx_offer_thing> things = {{0, 3, "a"}, {1, 0, "d"}, {0, 3, "a"}};
            if (offer == 2) things = {{0, 1, "x"}};
            zn_fx_offer_info info{offer,        1, 0, 0, "", static_cast<uint32_t>(things.size()),
                                  things.data()};
            place->offer(kEp, info, nullptr, [](std::vector<std::string>) {});
        }
        exec.run_due();
    }
    ~World() { std::filesystem::remove_all(root); }
    // Runs the delayed reports an input's fetches left and removes what they wrote, so that the
    // next input meets the place as this one did and nothing piles up.
    void settle() {
        exec.advance_us(kSettleUs);
        exec.clear_trace();
        std::error_code none;  // no fetch folder yet
        for (const auto& e : std::filesystem::directory_iterator(root + "/f", none))
            std::filesystem::remove_all(e.path());
    }
    // Nothing but the place's own folders and fetched files under the root.
    void check_tree() {
        DIR* d = ::opendir(root.c_str());
        CHECK(d != nullptr);
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            CHECK(n == "." || n == ".." || n == "pl" || n == "f");
        }
        ::closedir(d);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    std::string line(reinterpret_cast<const char*>(data), size);
    // The socket hands over the line before its first line feed, at most 4094 bytes.
    line = line.substr(0, line.find('\n'));
    for (size_t at; (at = line.find("%F")) != std::string::npos;)
        line.replace(at, 2, world.root + "/f");
    if (line.empty() || line.size() > desk::place::kMaxLine) return 0;
    Conn conn;
    world.place->serve(line, conn);
    const bool request = desk::place::parse_request(line).has_value();
    CHECK(request || conn.got.empty());
    size_t start = 0;
    while (start < conn.got.size()) {
        const size_t lf = conn.got.find('\n', start);
        CHECK(lf != std::string::npos);
        const auto j = nlohmann::json::parse(conn.got.substr(start, lf - start), nullptr, false);
        CHECK(j.is_object());
        start = lf + 1;
    }
    CHECK(!request || !conn.got.empty());
    world.check_tree();
    world.settle();
    return 0;
}
