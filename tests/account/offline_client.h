#pragma once
// An account client over an in-memory keychain whose service is never reached: for the parts of
// the client that live in the keychain alone.
#include <memory>
#include <string>

#include "account/client.h"
#include "account/memory_secrets.h"

namespace test_support {

struct OfflineClient {
    MemorySecrets* secrets = nullptr;  // owned by the client
    std::unique_ptr<account::Client> client;
};

inline OfflineClient offline_client(const std::string& base = "https://account.example") {
    auto owned = std::make_unique<MemorySecrets>();
    OfflineClient out{owned.get(), nullptr};
    out.client = std::move(account::Client::make(base, std::move(owned), "1.0").value());
    return out;
}

}  // namespace test_support
