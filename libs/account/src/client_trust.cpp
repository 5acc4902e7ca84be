// The client's book-key trust records and the remembered book version in the secret store.
// Callers hold the identity guard, which keeps two updates of one record from interleaving.
#include "account/client.h"

namespace account {

// The service's base is part of the name, so the same account id on two services has two separate
// records.
std::string Client::trust_name(std::string_view account) const {
    return trust::item_name(api_.base(), account);
}

// No record is a success holding an empty optional. An unreadable store and an undecodable record
// are separate failures, so neither passes for a first use.
Result<std::optional<trust::Trust>, Failure> Client::read_trust(const std::string& account) {
    const SecretRead read = secrets_->get_checked(trust_name(account));
    if (read.state() == SecretRead::State::failed) return Failure(failure::kNetwork);
    if (read.state() == SecretRead::State::absent) return std::optional<trust::Trust>();
    auto record = trust::read(read.value());
    if (!record) return Failure(failure::kDamaged);
    return std::optional<trust::Trust>(std::move(*record));
}

// An absent item gives 0, which excludes no version, because trust_book_key refuses negative ones
// anyway.
Result<int64_t, Failure> Client::legacy_book_floor(const std::string& account) {
    const SecretRead read = secrets_->get_checked(kBookVersionItem);
    if (read.state() == SecretRead::State::failed) return Failure(failure::kNetwork);
    if (read.state() == SecretRead::State::absent) return int64_t{0};
    const auto floor = trust::remembered_floor(read.value(), account);
    if (!floor) return Failure(failure::kDamaged);
    return *floor;
}

// Reports only the trust record's version; the older remembered item is not consulted here.
Result<std::optional<int64_t>, Failure> Client::trusted_book_floor(const std::string& account) {
    auto record = read_trust(account);
    if (!record) return record.error();
    if (!record.value()) return std::optional<int64_t>();
    return std::optional<int64_t>(record.value()->version);
}

// The first key seen for an account is recorded, and later calls must bring the same fingerprint.
// The version may only stay or rise: with 5 in the record and a remembered floor of 7, version 6
// passes the first test but fails the second.
std::optional<Failure> Client::trust_book_key(const std::string& account, const crypto::Key& key,
                                              std::optional<int64_t> version) {
    const std::string fingerprint = trust::fingerprint(api_.base(), account, key);
    auto record = read_trust(account);
    if (!record) return record.error();
    const auto& held = record.value();
    if (held && held->fingerprint != fingerprint) return Failure(failure::kDamaged);  // another key
    if (held && version && *version < held->version)
        return Failure(failure::kDamaged);  // an older book
    auto floor = legacy_book_floor(account);
    if (!floor) return floor.error();
    int64_t next = 0;
    if (version) {
        if (*version < 0 || *version < floor.value()) return Failure(failure::kDamaged);
        next = *version;
    } else {
        // With no version given, the higher floor is kept: 5 in the record and 7 remembered store
        // 7.
        next = std::max(held ? held->version : 0, floor.value());
    }
    // The fingerprint already matched, so an equal version means the record would be rewritten
    // unchanged.
    if (held && held->version == next) return std::nullopt;
    if (!secrets_->set(trust_name(account), trust::text({fingerprint, next})).ok())
        return Failure(failure::kNetwork);
    return std::nullopt;
}

}  // namespace account
