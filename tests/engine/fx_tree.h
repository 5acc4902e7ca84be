#pragma once
// Building real file trees for the file-transfer tests, and reading an offer's listing back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fx_offer.h"
#include "support/temp_dir.h"
#include "zn/zn.h"

namespace fxtest {

inline void make_dir(const std::string& p) { ASSERT_EQ(0, ::mkdir(p.c_str(), 0755)) << p; }

inline void make_file(const std::string& p, const std::string& bytes = "", int64_t mtime_ms = -1) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd, bytes.data(), bytes.size()));
    if (mtime_ms >= 0) {
        const timespec ts[2] = {{0, UTIME_OMIT}, {mtime_ms / 1000, (mtime_ms % 1000) * 1'000'000}};
        ASSERT_EQ(0, ::futimens(fd, ts));
    }
    ::close(fd);
}

inline void make_link(const std::string& target, const std::string& p) {
    ASSERT_EQ(0, ::symlink(target.c_str(), p.c_str())) << p;
}

// A thing as zn_fx_offer copies it.
inline zn::fx::Thing thing(uint32_t kind, const std::string& path, const char* name = nullptr) {
    zn::fx::Thing t;
    t.kind = static_cast<uint8_t>(kind);
    t.name = zn::fx::display_name(name, path.c_str());
    t.path = path;
    t.has_path = !path.empty();
    return t;
}

inline std::unique_ptr<zn::fx::Offer> offer_of(std::vector<zn::fx::Thing> things, bool agent = false) {
    auto o = std::make_unique<zn::fx::Offer>();
    o->agent = agent;
    for (auto& t : things) o->things.push_back(std::move(t));
    return o;
}

struct Listed {
    uint32_t kind;
    uint64_t size;
    uint64_t mtime_ms;
    std::string name;
    bool operator==(const Listed&) const = default;
};

// Every entry of the listing; fails the test unless the whole listing reads.
inline std::vector<Listed> read_listing(const zn::fx::Offer& o) {
    std::vector<Listed> out;
    uint64_t pos = 0;
    zn_fx_entry e{};
    int r;
    while ((r = zn_fx_listing_next(o.listing.data(), o.listing.size(), &pos, &e)) == 1) {
        out.push_back({e.kind, e.size, e.mtime_ms, e.name});
    }
    EXPECT_EQ(0, r) << "the listing does not read to its end";
    return out;
}

inline std::vector<std::string> names(const std::vector<Listed>& l) {
    std::vector<std::string> out;
    for (const auto& e : l) out.push_back(e.name);
    return out;
}

}  // namespace fxtest
