// The local account service's reading of request bodies, behind a genuine proof. The first byte
// picks the route, the rest is the body. Invariants: every reply is a success or a problem reply
// that the client reads as a problem; nothing is answered 5xx.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "account/device_keys.h"
#include "account/problem.h"
#include "fuzz_support.h"
#include "service.h"
#include "store.h"

namespace {

constexpr const char* kRoutes[] = {"/v1/auth/signup",       "/v1/auth/signup/record", "/v1/auth/signup/verify",
                                   "/v1/auth/signup/finish", "/v1/auth/login",         "/v1/auth/login/finish",
                                   "/v1/auth/login/verify",  "/v1/auth/refresh",
                                   "/v1/auth/signup/totp",   "/v1/auth/signup/resend", "/v1/auth/password/reset",
                                   "/v1/auth/password/reset/verify", "/v1/auth/password/reset/finish", "/v1/feedback",
                                   "/v1/assistance", "/v1/assistance/00000000-0000-4000-8000-000000000001/ready",
                                   "/v1/assistance/00000000-0000-4000-8000-000000000001/approve",
                                   "/v1/assistance/00000000-0000-4000-8000-000000000001/report"};

constexpr const char* kSetup[] = {"opaque-oprf-seed", "opaque-private-key"};
const acctsvc::ServiceConfig kConfig{"http://127.0.0.1:1", 900, 3600, nullptr};

// What lasts across inputs: the device's keys and the service's password setup, made once. The
// store and the service are fresh per input, so that no row an input leaves (proof ids, sign-ups,
// feedback) piles up or changes what a later input meets.
struct World {
    account::DeviceKeys keys = account::DeviceKeys::ephemeral();
    std::vector<uint8_t> setup[std::size(kSetup)];
    uint64_t jti = 0;
};

std::unique_ptr<acctsvc::Store> fresh_store() {
    std::string error;
    auto store = acctsvc::Store::open(":memory:", error);
    CHECK(store);
    return store;
}

World& world() {
    static World* w = [] {
        auto* made = new World;
        auto store = fresh_store();
        std::string error;
        CHECK(acctsvc::Service::make(*store, kConfig, error));
        for (size_t i = 0; i < std::size(kSetup); ++i) {
            auto value = store->setting(kSetup[i]);
            CHECK(value.has_value());
            made->setup[i] = std::move(*value);
        }
        return made;
    }();
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    World& w = world();
    auto store = fresh_store();
    for (size_t i = 0; i < std::size(kSetup); ++i) CHECK(store->put_setting(kSetup[i], w.setup[i]));
    std::string error;
    const auto service = acctsvc::Service::make(*store, kConfig, error);
    CHECK(service);
    const std::string path = kRoutes[data[0] % std::size(kRoutes)];
    std::array<uint8_t, 16> jti{};
    const uint64_t n = ++w.jti;
    std::memcpy(jti.data(), &n, sizeof n);
    constexpr uint64_t now = 1'700'000'000;
    acctsvc::HttpRequest request{"POST", path, "", w.keys.proof_at("POST", "http://127.0.0.1:1" + path, std::nullopt, now, jti),
                                 std::nullopt, std::string(reinterpret_cast<const char*>(data + 1), size - 1), "127.0.0.1"};
    const acctsvc::HttpReply reply = service->handle(request, now);
    CHECK(reply.status < 500);
    if (reply.status >= 300) CHECK(account::api::read_problem(reply.body).has_value());
    return 0;
}
