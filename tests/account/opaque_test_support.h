#pragma once
// Helpers for the password-exchange tests: hex, byte views and a scripted random source.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "account/opaque_ksf.h"
#include "account/opaque_types.h"
#include "base/hex.h"

namespace opaque_test {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(std::string_view h) {
    auto b = base::from_hex(h);
    EXPECT_TRUE(b.has_value()) << h;
    return b.value_or(Bytes{});
}

template <typename T>
std::string to_hex(const T& bytes) {
    return base::to_hex(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

inline std::span<const uint8_t> text(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Hands out the given byte strings in order; each draw must ask for exactly the next one's
// length, and an empty script fails the draw. A scalar draw takes 64 bytes: a 32-byte scalar
// followed by 32 zero bytes reduces to itself.
struct Script {
    std::shared_ptr<std::deque<Bytes>> draws = std::make_shared<std::deque<Bytes>>();

    void push(Bytes b) { draws->push_back(std::move(b)); }
    void push_scalar(Bytes s) {
        s.resize(64, 0);
        push(std::move(s));
    }
    opaque::Random random() const {
        return [q = draws](std::span<uint8_t> out) {
            if (q->empty()) return false;
            EXPECT_EQ(q->front().size(), out.size());
            if (q->front().size() != out.size()) return false;
            std::copy(q->front().begin(), q->front().end(), out.begin());
            q->pop_front();
            return true;
        };
    }
    bool used_up() const { return draws->empty(); }
};

// A suite for tests: identity stretching, a given context, the script's randomness.
inline opaque::Suite test_suite(const Script& script, std::string_view context) {
    opaque::Suite s;
    s.context.assign(context.begin(), context.end());
    s.stretch = opaque::identity_stretch;
    s.random = script.random();
    return s;
}

}  // namespace opaque_test
