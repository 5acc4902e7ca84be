/*
 * Reads, stores and deletes text items in the system keyring through libsecret's blocking calls.
 * Each operation first turns the item name into a table of service and account attributes, and
 * stops with a failure before it contacts the keyring if the name cannot be one. OsAccess::read
 * does the real lookup and keeps present, absent and failed apart; Keychain::get is built on it
 * and folds the last two together. For writes and deletions the work sits in Keychain, and
 * OsAccess forwards to it.
 */
#include "account/keychain.h"

#include <libsecret/secret.h>

#include <memory>

namespace account::keychain {
namespace {

// The generic item of the Secret Service, matched on its attributes only, so that items other
// programs made for this service and account are found too.
const SecretSchema* schema() {
    // The entry with the null name ends the attribute list. The schema is static because callers
    // receive a pointer to it, which must stay valid after the return.
    static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// The deleter behind Owned, with one overload for each way of giving up a reference. The list
// overload also drops the reference held on each item in it. unique_ptr skips the deleter for
// null, so no overload tests for it.
struct Unref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
    void operator()(SecretService* s) const { g_object_unref(s); }
    void operator()(SecretValue* v) const { secret_value_unref(v); }
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// Takes the error's description and frees it.
std::string take(GError* error, std::string_view fallback) {
    // A null error, a null message and an empty message all give the fallback, so a failure still
    // carries a text.
    std::string text =
        error && error->message && *error->message ? error->message : std::string(fallback);
    if (error) g_error_free(error);
    return text;
}

// The attributes of an item; null when the name cannot be an attribute (not UTF-8, or a NUL).
Owned<GHashTable> attributes_of(const std::string& name) {
    // g_utf8_validate with length -1 stops at the first NUL, so the NUL search is needed as well:
    // "a\0b" would otherwise pass as "a" and address a different item.
    if (name.find('\0') != std::string::npos || !g_utf8_validate(name.data(), -1, nullptr))
        return nullptr;
    GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    // The table frees its keys and values with g_free, so even the literals are duplicated.
    // kService is a string_view and is copied by its length.
    g_hash_table_insert(t, g_strdup("service"), g_strndup(kService.data(), kService.size()));
    g_hash_table_insert(t, g_strdup("account"), g_strdup(name.c_str()));
    return Owned<GHashTable>(t);
}

constexpr std::string_view kBadName = "the keychain item cannot be addressed";

// The secret of a found item. The search was asked to unlock and load it; an item that is
// still locked means the keychain stayed locked or the user refused, which must not read as a
// missing item.
SecretRead secret_of(SecretItem* item) {
    if (secret_item_get_locked(item)) return SecretRead::failed("the keychain is locked");
    Owned<SecretValue> value(secret_item_get_secret(item));
    // A search can hand back an unlocked item without its secret, so one explicit load is tried
    // before the read counts as failed.
    if (!value) {
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &error)) {
            return SecretRead::failed(take(error, "the keychain item cannot be read"));
        }
        value.reset(secret_item_get_secret(item));
        if (!value) return SecretRead::failed("the keychain item cannot be read");
    }
    const gchar* text = secret_value_get_text(value.get());
    if (!text) return SecretRead::failed("the keychain item is not text");
    return SecretRead::present(text);
}

}  // namespace

SecretRead OsAccess::read(std::string_view name) {
    const auto attributes = attributes_of(std::string(name));
    if (!attributes) return SecretRead::failed(std::string(kBadName));
    GError* error = nullptr;
    Owned<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    if (!service) return SecretRead::failed(take(error, "no keychain service"));
    // Without SECRET_SEARCH_ALL the search returns at most one match, which is why only the head
    // of the list is read below.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    Owned<GList> items(secret_service_search_sync(service.get(), schema(), attributes.get(), flags,
                                                  nullptr, &error));
    // The error must be tested before the list: a failed search also returns null, and would
    // otherwise be reported as a missing item.
    if (error) return SecretRead::failed(take(error, "the keychain cannot be searched"));
    if (!items) return SecretRead::absent();
    return secret_of(static_cast<SecretItem*>(items.get()->data));
}

SecretWrite OsAccess::write(std::string_view name, std::string_view value) {
    return Keychain::set(name, value);
}

SecretWrite OsAccess::remove(std::string_view name) {
    return Keychain::remove_checked(name);
}

std::optional<std::string> Keychain::get(std::string_view name) {
    OsAccess access;
    SecretRead r = access.read(name);
    if (r.state() != SecretRead::State::present) return std::nullopt;
    return r.value();
}

SecretWrite Keychain::set(std::string_view name, std::string_view value) {
    const auto attributes = attributes_of(std::string(name));
    if (!attributes) return {std::string(kBadName)};
    // The copy supplies the terminating NUL that a string_view does not promise. It holds the
    // secret, so both returns below wipe it first.
    std::string text(value);
    if (text.find('\0') != std::string::npos || !g_utf8_validate(text.data(), -1, nullptr)) {
        wipe(text);
        return {"the value is not text"};
    }
    // The label is for display: "account-refresh-token" shows as "Halvane account-refresh-token".
    // Lookups go by the attributes and ignore it.
    const std::string label = std::string(kService) + " " + std::string(name);
    GError* error = nullptr;
    const bool ok =
        secret_password_storev_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), text.c_str(), nullptr, &error);
    // Wiped before the outcome is examined, so a refused store clears the copy too.
    wipe(text);
    if (!ok) return {take(error, "the keychain refused the item")};
    return {};
}

SecretWrite Keychain::remove_checked(std::string_view name) {
    const auto attributes = attributes_of(std::string(name));
    if (!attributes) return {std::string(kBadName)};
    GError* error = nullptr;
    // False without an error means there was nothing to delete.
    if (!secret_password_clearv_sync(schema(), attributes.get(), nullptr, &error) && error) {
        return {take(error, "the keychain refused the deletion")};
    }
    return {};
}

}  // namespace account::keychain
