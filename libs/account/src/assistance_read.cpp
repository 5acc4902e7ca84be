// The strict readers of the assistance replies. The text is parsed once; the parse notes which
// objects repeat a key, and a record fails only for a repeat in an object it reads itself, so that
// an unknown member's value is never looked into.
#include <sodium.h>

#include <set>
#include <vector>

#include "account/assistance.h"
#include "account/b64_field.h"

namespace account::assistance {
namespace {

using nlohmann::json;

// Where an object sits: the top level itself, the value of its member "pair", an element of its
// array "keys"; anything else belongs to no record.
enum class Place { top, pair, key_list, key, other };

// Repeats are noted by place and not by object. All elements of "keys" share one place, so a
// repeat in one of them makes the whole list fail.
struct Parsed {
    json value;
    std::set<Place> repeated;
};

// Overwrites every text inside the value (members' names stay: they are the record's keys).
void wipe_texts(json& value) {
    // An explicit stack replaces recursion, so deeply nested input cannot exhaust the call stack.
    // The pointers stay valid because nothing is added to or removed from the value during the
    // walk.
    std::vector<json*> open{&value};
    while (!open.empty()) {
        json* v = open.back();
        open.pop_back();
        if (v->is_string()) {
            auto& text = v->get_ref<std::string&>();
            // sodium_memzero is not optimized away, as a plain fill could be just before the value
            // is destroyed. The text keeps its length and becomes all NUL bytes.
            sodium_memzero(text.data(), text.size());
        } else if (v->is_structured()) {
            // Iterating over an object yields the members' values, just as iterating over an array
            // yields its elements.
            for (auto& inner : *v) open.push_back(&inner);
        }
    }
}

// One entry for each object or array that is open at the current point of the parse. last_key
// names the member whose value comes next, which tells a nested value where it sits.
struct OpenValue {
    bool object = false;
    Place place = Place::other;
    std::set<std::string> names;
    std::string last_key;
};

// The finished value holds one entry for each key, so a repeat can be seen only while parsing. In
// {"pair":{"a":1,"a":2}} the outer object becomes top, the key "pair" is remembered, the inner
// object becomes pair, and the second "a" puts pair into repeated. Malformed text gives nullopt.
std::optional<Parsed> parse(std::string_view text) {
    Parsed out;
    std::vector<OpenValue> open;
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start: {
                OpenValue frame;
                frame.object = event == json::parse_event_t::object_start;
                // A top-level array is marked top as well; read_record refuses it later because it
                // is not an object.
                if (open.empty()) {
                    frame.place = Place::top;
                } else if (open.size() == 1 && open.back().object) {
                    // This reference points into the stack's last entry, so it must not be used
                    // after the push_back below, which may move the entries.
                    const std::string& key = open.back().last_key;
                    // The kind of value counts as well as the name: a "pair" that is an array
                    // stays other, and so does whatever it contains.
                    if (key == "pair" && frame.object) frame.place = Place::pair;
                    if (key == "keys" && !frame.object) frame.place = Place::key_list;
                } else if (open.size() == 2 && open.back().place == Place::key_list && frame.object) {
                    // Only objects directly inside the list get here. One nested deeper, such as
                    // the value of a member of an element, meets a stack of three or more and
                    // stays other.
                    frame.place = Place::key;
                }
                open.push_back(std::move(frame));
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // The callback lets every value through, so each start has its end and the stack
                // follows the real depth.
                if (!open.empty()) open.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open.empty()) {
                    OpenValue& f = open.back();
                    f.last_key = parsed.get<std::string>();
                    const bool record = f.place == Place::top || f.place == Place::pair || f.place == Place::key;
                    // The name is inserted first, whatever the place; only the note of a repeat
                    // depends on it. A repeat inside an unknown member is therefore passed over.
                    if (!f.names.insert(f.last_key).second && record) out.repeated.insert(f.place);
                }
                break;
            default:
                break;
        }
        // Returning false would drop the value from the result.
        return true;
    };
    // With exceptions off, malformed text yields a discarded value, which the next line turns into
    // nullopt.
    out.value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (out.value.is_discarded()) return std::nullopt;
    return out;
}

// The three differ on absent and null. With required both fail, null at the type check. With
// optional both mean no value. With fallback an absent member leaves the record's own default, but
// null still fails the type check.
enum class Presence { required, optional, fallback };

// Reads the members of one record object; the first failure is kept and later reads do nothing.
class Fields {
  public:
    // The error belongs to the caller and may be shared: a second Fields for a nested object gets
    // the same string, so a failure inside also stops the reads outside.
    Fields(const json& object, std::string& error) : object_(object), error_(error) {}

    // When find gives nothing, ok() tells the two cases apart: true for an allowed absence, which
    // leaves out untouched, and false after a failure. That lets the readers be chained with &&.
    bool text(const char* key, std::string& out, Presence presence = Presence::required) {
        const json* v = find(key, presence);
        if (!v) return ok();
        if (!v->is_string()) return fail_type(key, "a string");
        out = v->get<std::string>();
        return true;
    }
    bool secret(const char* key, base::SecretText& out) {
        const json* v = find(key, Presence::required);
        if (!v) return ok();
        if (!v->is_string()) return fail_type(key, "a string");
        // Reads through a reference, so no extra plain std::string is made here that nobody would
        // wipe.
        out = base::SecretText(v->get_ref<const std::string&>());
        return true;
    }
    bool integer(const char* key, int64_t& out, Presence presence = Presence::required) {
        std::optional<int64_t> read;
        if (!optional_integer(key, read, presence)) return false;
        // An absent fallback member leaves out at the value the record started with.
        if (read) out = *read;
        return true;
    }
    bool optional_integer(const char* key, std::optional<int64_t>& out, Presence presence) {
        const json* v = find(key, presence);
        if (!v) return ok();
        if (!v->is_number_integer()) return fail_type(key, "an integer");
        // The parser stores numbers without a minus sign as unsigned. 9223372036854775807 passes,
        // while one more is refused here instead of turning negative in the read below.
        if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t{INT64_MAX}) return fail_type(key, "an i64");
        out = v->get<int64_t>();
        return true;
    }
    bool small(const char* key, std::optional<uint32_t>& out) {
        const json* v = find(key, Presence::optional);
        if (!v) return ok();
        // A negative number is not stored as unsigned and fails the first test; 4294967295 passes
        // and 4294967296 fails the second.
        if (!v->is_number_unsigned() || v->get<uint64_t>() > UINT32_MAX) return fail_type(key, "a u32");
        out = static_cast<uint32_t>(v->get<uint64_t>());
        return true;
    }
    bool flag(const char* key, bool& out) {
        const json* v = find(key, Presence::required);
        if (!v) return ok();
        if (!v->is_boolean()) return fail_type(key, "a boolean");
        out = v->get<bool>();
        return true;
    }
    bool bytes(const char* key, std::vector<uint8_t>& out) {
        const json* v = find(key, Presence::required);
        if (!v) return ok();
        auto decoded = api::read_b64(*v);
        // Only the encoding is judged here. The length is left to the users of the bytes: verify
        // wants 64 for a signature, network_keys 32 for a key.
        if (!decoded) return fail_type(key, "base64");
        out = std::move(*decoded);
        return true;
    }
    const json* object(const char* key) {
        const json* v = find(key, Presence::required);
        // The member is required, so the error is already set whenever null is returned and the
        // caller can simply stop.
        if (!v) return nullptr;
        if (!v->is_object()) {
            fail_type(key, "an object");
            return nullptr;
        }
        return v;
    }
    // The value of an optional member; none when absent or null.
    const json* member(const char* key) { return find(key, Presence::optional); }
    // The error text is itself the state of failure, so an error must never be recorded as an
    // empty string.
    bool ok() const { return error_.empty(); }

  private:
    // The value to read, or none: absent or null where that is allowed (nothing to read), or a
    // failure already recorded.
    const json* find(const char* key, Presence presence) {
        // Keeps the first failure: without this test a later read could overwrite its message.
        if (!ok()) return nullptr;
        const auto it = object_.find(key);
        if (it == object_.end()) {
            if (presence == Presence::required) error_ = std::string("missing field `") + key + "`";
            return nullptr;
        }
        // Fallback is left out on purpose of this test, so its null goes on to the type check and
        // fails there.
        if (it->is_null() && presence == Presence::optional) return nullptr;
        return &*it;
    }
    bool fail_type(const char* key, const char* expected) {
        error_ = std::string("invalid type for `") + key + "`: expected " + expected;
        return false;
    }

    // Both are references. The object must outlive this reader and the pointers it hands out,
    // which point into it.
    const json& object_;
    std::string& error_;
};

// Parses body and hands the record object to fill; the parsed texts are wiped afterwards,
// whether the read succeeded or not.
template <typename T, typename Fill>
Result<T, ReadError> read_record(std::string_view body, const char* name, Fill fill,
                                 std::initializer_list<Place> places = {Place::top}) {
    auto parsed = parse(body);
    if (!parsed) return ReadError("invalid json");
    // Declared after parsed and so destroyed before it: the wipe runs on each return below while
    // the value still exists.
    struct Wipe {
        json& value;
        ~Wipe() { wipe_texts(value); }
    } wipe{parsed->value};
    if (!parsed->value.is_object()) return ReadError(std::string("invalid type: expected struct ") + name);
    for (Place place : places) {
        // Only the places a reader names are tested. The default is the top level; readers that go
        // into "pair" or "keys" add those places themselves.
        if (parsed->repeated.count(place)) return ReadError("duplicate field");
    }
    T record;
    std::string error;
    Fields fields(parsed->value, error);
    fill(fields, record, error);
    // The error decides, since the truth value of the chains in fill is dropped. A record filled
    // only in part is never returned.
    if (!error.empty()) return error;
    return record;
}

}  // namespace

Result<Capabilities, ReadError> Capabilities::read(std::string_view body) {
    // The chain runs from left to right and stops at the first failure, so its order decides which
    // member the error names. Members not listed here are ignored.
    return read_record<Capabilities>(body, "Capabilities", [](Fields& f, Capabilities& r, std::string&) {
        f.flag("guest_v1", r.guest_v1) && f.integer("ttl_seconds", r.ttl_seconds);
    });
}

Result<Created, ReadError> Created::read(std::string_view body) {
    // Only presence and type are settled here; Receiver::create judges the form of id and code and
    // the range of the expiry.
    return read_record<Created>(body, "Created", [](Fields& f, Created& r, std::string&) {
        f.text("id", r.id) && f.text("code", r.code) && f.integer("expires_at", r.expires_at);
    });
}

Result<StatusWire, ReadError> StatusWire::read(std::string_view body) {
    return read_record<StatusWire>(body, "StatusWire", [](Fields& f, StatusWire& r, std::string&) {
        // These members may be absent, as in a status without a claim. The texts then keep their
        // initial value, and Receiver::judge takes an empty claim_id to mean that there is no
        // claim.
        constexpr auto D = Presence::fallback;
        f.text("id", r.id) && f.text("state", r.state) && f.text("authority_nonce", r.authority_nonce) &&
            f.text("host_key", r.host_key) && f.text("name", r.name) && f.text("platform", r.platform) &&
            f.integer("expires_at", r.expires_at) && f.text("claim_id", r.claim_id, D) &&
            f.text("helper_account", r.helper_account, D) && f.text("helper_session", r.helper_session, D) &&
            f.text("helper_jkt", r.helper_jkt, D) && f.text("helper_email", r.helper_email, D) &&
            f.text("viewer_key", r.viewer_key, D) && f.small("helper_account_age_days", r.helper_account_age_days) &&
            f.text("helper_device_name", r.helper_device_name, D) && f.integer("approved_at", r.approved_at, D) &&
            f.integer("ended_at", r.ended_at, D) &&
            f.optional_integer("report_until", r.report_until, Presence::optional);
    });
}

Result<PreviewWire, ReadError> PreviewWire::read(std::string_view body) {
    return read_record<PreviewWire>(body, "PreviewWire", [](Fields& f, PreviewWire& r, std::string&) {
        f.text("id", r.id) && f.secret("preview", r.preview) && f.text("authority_nonce", r.authority_nonce) &&
            f.text("host_key", r.host_key) && f.text("name", r.name) && f.text("platform", r.platform) &&
            f.text("helper_account", r.helper_account) && f.text("helper_session", r.helper_session) &&
            f.text("helper_jkt", r.helper_jkt) && f.integer("expires_at", r.expires_at);
    });
}

Result<LocatedWire, ReadError> LocatedWire::read(std::string_view body) {
    return read_record<LocatedWire>(
        body, "LocatedWire",
        [](Fields& f, LocatedWire& r, std::string& error) {
            if (!(f.text("id", r.id) && f.text("claim_id", r.claim_id) && f.text("host_key", r.host_key)))
                return;
            const json* pair_value = f.object("pair");
            if (!pair_value) return;
            // Reads the nested record into the same error, so its failure becomes that of the
            // whole reply. Both objects have a "host_key"; each is read from its own and they are
            // not compared here.
            Fields inner(*pair_value, error);
            if (!(inner.secret("secret", r.pair.secret) && inner.text("host_key", r.pair.host_key))) return;
            f.integer("expires_at", r.expires_at);
        },
        {Place::top, Place::pair});
}

Result<ReadyWire, ReadError> ReadyWire::read(std::string_view body) {
    // Reads the answer without judging it. Receiver::ready passes the record to
    // ReadyWire::validate together with the claim and expiry it expects.
    return read_record<ReadyWire>(body, "ReadyWire", [](Fields& f, ReadyWire& r, std::string&) {
        f.text("id", r.id) && f.text("claim_id", r.claim_id) && f.flag("ready", r.ready) &&
            f.integer("expires_at", r.expires_at);
    });
}

Result<AdmissionWire, ReadError> AdmissionWire::read(std::string_view body) {
    // Nothing here is compared with a claim and the signature is not tried; verify_admission does
    // both.
    return read_record<AdmissionWire>(body, "AdmissionWire", [](Fields& f, AdmissionWire& r, std::string&) {
        f.text("id", r.id) && f.text("authority_nonce", r.authority_nonce) && f.text("claim_id", r.claim_id) &&
            f.text("host_key", r.host_key) && f.text("viewer_key", r.viewer_key) &&
            f.text("helper_account", r.helper_account) && f.text("helper_session", r.helper_session) &&
            f.text("helper_jkt", r.helper_jkt) && f.text("helper_email", r.helper_email) &&
            f.integer("expires_at", r.expires_at) && f.integer("approved_at", r.approved_at) &&
            f.text("key_id", r.key_id) && f.bytes("signature", r.signature);
    });
}

Result<ReportAck, ReadError> ReportAck::read(std::string_view body) {
    return read_record<ReportAck>(body, "ReportAck", [](Fields& f, ReportAck& r, std::string&) {
        f.text("report_id", r.report_id) && f.text("claim_id", r.claim_id) && f.integer("stored_at", r.stored_at);
    });
}

Result<Keys, ReadError> Keys::read(std::string_view body) {
    return read_record<Keys>(
        body, "Keys",
        [](Fields& f, Keys& r, std::string& error) {
            // An absent or null list is no error and leaves r.keys unset, which differs from an
            // empty list. Receiver::network_keys refuses either.
            const json* list = f.member("keys");
            if (!f.ok() || !list) return;
            if (!list->is_array()) {
                error = "invalid type for `keys`: expected a sequence";
                return;
            }
            // Collected apart, so that r.keys is set only after every element has been read.
            std::vector<Ca> found;
            for (const json& item : *list) {
                if (!item.is_object()) {
                    error = "invalid type: expected struct Ca";
                    return;
                }
                Ca ca;
                Fields inner(item, error);
                if (!(inner.text("kid", ca.kid) && inner.bytes("public_key", ca.public_key))) return;
                found.push_back(std::move(ca));
            }
            r.keys = std::move(found);
        },
        {Place::top, Place::key});
}

// There are three outcomes: null is a success without a pair, an object is read as one, and
// anything else is an error. The value stays the caller's and is not changed.
Result<std::optional<PairArg>, ReadError> PairArg::read(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<PairArg>();
    if (!value.is_object()) return ReadError("invalid type: expected struct PairArg");
    PairArg arg;
    std::string error;
    Fields fields(value, error);
    fields.secret("secret", arg.secret) && fields.text("host_key", arg.host_key);
    if (!error.empty()) return error;
    return std::optional<PairArg>(std::move(arg));
}

}  // namespace account::assistance
