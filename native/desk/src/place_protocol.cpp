// The place protocol's lines.
#include "desk/place_protocol.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace desk::place {
namespace {

using json = nlohmann::ordered_json;

// The JSON library's dump throws on invalid UTF-8, so such a name is replaced before it gets
// there.
std::string shown_name(const char* name) {
    return base::valid_utf8(name) ? std::string(name) : std::string("_");
}

const char* kind_word(uint32_t kind) {
    return kind == ZN_FX_FOLDER ? "folder" : "file";
}

// The dump is compact and escapes line breaks inside strings, so the only raw newline is the one
// that ends the message.
std::string line(const json& j) {
    return j.dump() + "\n";
}

// An integer of the JSON, when it is one (floats with a fraction are not).
std::optional<int64_t> integer(const json& v) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        // A larger value would turn negative in the cast.
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::nullopt;
}

}  // namespace

std::optional<Request> parse_request(std::string_view text) {
    // With exceptions off, text that does not parse gives a discarded value, which is not an
    // object and so is refused by the next check.
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto op = j.find("op");
    if (op == j.end() || !op->is_string()) return std::nullopt;
    Request r;
    const std::string& word = op->get_ref<const std::string&>();
    if (word == "state") {
        r.op = Request::Op::state;
    } else if (word == "list") {
        r.op = Request::Op::list;
    } else if (word == "fetch") {
        r.op = Request::Op::fetch;
    } else {
        return std::nullopt;
    }
    if (const auto c = j.find("c"); c != j.end()) {
        const auto v = integer(*c);
        // The range is checked before narrowing: 4294967296 would otherwise become copy 0.
        if (!v || *v < 0 || *v > UINT32_MAX) return std::nullopt;
        r.c = static_cast<uint32_t>(*v);
    }
    // A missing key leaves its field empty, while one that is present but no integer refuses the
    // whole request. Negative numbers pass here; fpm_top_item turns a negative `k` away.
    for (auto [key, slot] : {std::pair{"i", &r.i}, std::pair{"k", &r.k}}) {
        const auto v = j.find(key);
        if (v == j.end()) continue;
        *slot = integer(*v);
        if (!*slot) return std::nullopt;
    }
    // Unlike "i" and "k", a "to" of another type counts as absent.
    if (const auto to = j.find("to"); to != j.end() && to->is_string()) {
        r.to = to->get<std::string>();
    }
    return r;
}

std::string answer_state(const Model& m, uint32_t run) {
    json copies = json::array();
    for (const auto& e : m.entries) {
        // Entries kept only because they are busy stay out of the answer.
        if (!fpm_visible(m, *e)) continue;
        json tops = json::array();
        for (size_t k = 0; k < e->tops.size(); ++k) {
            const Top& t = e->tops[k];
            tops.push_back({{"k", k},
                            {"name", shown_name(t.name.c_str())},
                            {"kind", kind_word(t.kind)},
                            {"size", t.size}});
        }
        copies.push_back({{"c", e->id}, {"tops", std::move(tops)}});
    }
    return line({{"run", run}, {"gen", m.gen}, {"copies", std::move(copies)}});
}

std::string answer_error(std::string_view word) {
    return line({{"error", word}});
}

// Writes the answer in pieces, so a long listing never stands in memory as one JSON text. The
// outer object is therefore put together by hand and only the entries go through the library.
bool answer_entries(const std::vector<uint8_t>& listing,
                    const std::function<bool(const std::string&)>& write) {
    constexpr size_t kPiece = 64 * 1024;
    std::string out = "{\"entries\":[";
    uint64_t pos = 0;
    zn_fx_entry e{};
    // The number written is the item number within the copy, counted from 1 as in fpm_top_item.
    for (long n = 1; zn_fx_listing_next(listing.data(), listing.size(), &pos, &e) == 1; ++n) {
        if (n > 1) out += ',';
        out += json{{"i", n},
                    {"path", shown_name(e.name)},
                    {"kind", kind_word(e.kind)},
                    {"size", e.size},
                    {"mtime", e.mtime_ms}}
                   .dump();
        // The size is tested after a whole entry is added, so a piece may run somewhat over kPiece
        // but never splits an entry.
        if (out.size() >= kPiece) {
            if (!write(out)) return false;
            out.clear();
        }
    }
    // The newline comes only here: however many pieces were written, the client reads one line. An
    // empty listing gives {"entries":[]}.
    out += "]}\n";
    return write(out);
}

std::string answer_got(uint64_t got, uint64_t total) {
    return line({{"got", got}, {"total", total}});
}

std::string answer_done(uint64_t mtime_ms) {
    return line({{"done", 1}, {"mtime", mtime_ms}});
}

}  // namespace desk::place
