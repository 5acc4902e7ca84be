// Reading the check's reply.
#include "app/updates/offer.h"

namespace updates {
namespace {

// Turns the body of an update check into an Offer and derives from it the object the pages show.
// read_offer fails with a text made by bad when the version, url or signature is missing or is not
// a string, or when the version does not parse. The whole reply stays in Offer::raw, so found and
// size_bytes can read the optional members later, where a wrong type gives a default instead of an
// error. The signature is only carried along here, not checked.
engine::Error bad(std::string_view what) {
    return engine::Error{"the update offer is not valid: " + std::string(what)};
}

// A missing member and one of another type both give null. The pointer leads into `o`, so it holds
// only while `o` is alive and unchanged.
const nlohmann::json* text_member(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

engine::Result<Offer> read_offer(std::string_view body) {
    // With exceptions off, malformed text comes back as a discarded value, which the next test
    // turns into an error.
    auto raw = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (raw.is_discarded() || !raw.is_object()) return bad("not a JSON object");
    const auto* version = text_member(raw, "version");
    if (!version) return bad("no version");
    auto parsed = parse_version(version->get<std::string>());
    if (!parsed) return bad("the version is not a version");
    // The two strings are taken from one place, never mixed: a reply with a top-level "url" but no
    // top-level "signature" has both read from its platforms entry.
    const nlohmann::json* where = &raw;
    if (!text_member(raw, "url") || !text_member(raw, "signature")) {
        const auto platforms = raw.find("platforms");
        if (platforms == raw.end() || !platforms->is_object()) return bad("no url or signature");
        const auto mine = platforms->find(std::string(kPlatformKey));
        if (mine == platforms->end() || !mine->is_object()) return bad("no offer for this platform");
        where = &*mine;
    }
    const auto* url = text_member(*where, "url");
    const auto* signature = text_member(*where, "signature");
    if (!url || !signature) return bad("no url or signature");
    // The braces evaluate from left to right, so both strings are copied out of `raw` before it is
    // moved; `url` and `signature` point into it.
    return Offer{std::move(*parsed), url->get<std::string>(), signature->get<std::string>(),
                 std::move(raw)};
}

uint64_t size_bytes(const nlohmann::json& raw) {
    const auto it = raw.find("size_bytes");
    if (it == raw.end() || !(it->is_number_unsigned() || it->is_number_integer())) return 0;
    // A negative integer such as -5 must stop here, as the unsigned conversion below would make it
    // a huge size. A fraction such as 1.5 has already given 0 above.
    if (it->is_number_integer() && !it->is_number_unsigned() && it->get<int64_t>() < 0) return 0;
    return it->get<uint64_t>();
}

nlohmann::json found(const Offer& offer) {
    const auto notes = offer.raw.find("notes_url");
    const auto mandatory = offer.raw.find("mandatory");
    return {{"version", offer.version.text()},
            {"notes_url", notes != offer.raw.end() && notes->is_string() ? *notes : ""},
            {"size_bytes", size_bytes(offer.raw)},
            {"mandatory", mandatory != offer.raw.end() && mandatory->is_boolean() && *mandatory == true}};
}

}  // namespace updates
