// The own-host binding step over the owner bindings store.
#include "engine/own_host_binding.h"

#include <sodium.h>

#include <array>
#include <mutex>

#include "base/hex.h"
#include "engine/native/store_write.h"

namespace engine::owner_binding {

size_t valid_pair_secrets(const pairs::Pairs& pairs) {
    size_t valid = 0;
    for (const auto& p : pairs.entries()) {
        auto secret = pairs::secret_of(p.secret);
        if (!secret) continue;
        // Only the success of the decoding counts here, so the decoded bytes are wiped at once and
        // nothing but the number leaves the loop.
        sodium_memzero(secret->data(), secret->size());
        ++valid;
    }
    return valid;
}

Result<Entry> bind_own_host(const std::string& folder, size_t valid_secrets,
                            std::string_view host_key, std::string_view account,
                            std::string_view fresh_secret) {
    // Comes before the lock and the read, so a full host touches no file: 79 valid secrets go on,
    // 80 are refused, even for an account that is already bound.
    if (valid_secrets >= kMaxDiscoverySecrets) return Error{std::string(kDiscoveryCapacity)};
    const std::string path = folder + "/" + std::string(kFileName);
    // Held to the return, so the read, the change and the write are one step; otherwise two binds
    // could start from the same old set and the later write would drop the other's entry.
    std::lock_guard store(store_lock(path));
    const StoreText text = read_store(path);
    if (text.state == StoreText::State::unreadable) return Error{std::string(kUnavailable)};
    Bindings bindings;
    // Any state other than unreadable or read leaves the set empty, and the first bind then starts
    // from there.
    if (text.state == StoreText::State::read) {
        auto read = Bindings::from_text(text.bytes);
        if (!read) return Error{read.error()};
        bindings = std::move(read).value();
    }
    auto prepared = bindings.prepare(account, host_key, fresh_secret);
    if (!prepared) return Error{prepared.error()};
    // Binding the account that is already active changes nothing, so the file is left as it is.
    if (prepared.value().changed) {
        auto written = bindings.to_text();
        if (!written) return Error{written.error()};
        if (write_whole(path, written.value())) return Error{std::string(kUnavailable)};
    }
    return std::move(prepared.value().entry);
}

account::Result<Entry, account::Failure> own_host_binding(account::Client& client,
                                                          std::string_view owner,
                                                          const std::string& folder,
                                                          size_t valid_secrets,
                                                          std::string_view host_key) {
    return client.prepare_native_book_owner<Entry>(
        owner,
        [&](const account::crypto::Key&,
            const std::string& account) -> account::Result<Entry, account::StepError> {
            // Drawn on every run, before it is known whether an entry exists; bind_own_host drops
            // it when one does.
            std::array<uint8_t, 32> fresh;
            randombytes_buf(fresh.data(), fresh.size());
            std::string secret = base::to_hex(fresh);
            sodium_memzero(fresh.data(), fresh.size());
            auto bound = bind_own_host(folder, valid_secrets, host_key, account, secret);
            // Wiped before the result is looked at, so the error return is covered too; the entry
            // in the result has its own string.
            sodium_memzero(secret.data(), secret.size());
            if (!bound) return account::StepError{bound.error()};
            return std::move(bound).value();
        });
}

}  // namespace engine::owner_binding
