/*
 * Turns socket lines into typed records and back. A reader parses the line, picks the record kind
 * from a telling member, collects pointers to the record's members and then converts them one by
 * one; a failure at any step gives Invalid, not an exception or a half-filled record. The writers
 * go the other way through one small builder that keeps the member order. Everything is passed by
 * argument, so there is no state between lines.
 */
#include "mcp/wire.h"

#include <array>
#include <cstddef>

#include "mcp/text.h"

namespace mcp::wire {
namespace {

// Members of one record as found in an object (by name) or an array (by position, every member).
template <std::size_t N>
using Members = std::array<const Json*, N>;

// The pointers lead into the parsed document and hold only while it lives. An array must have
// exactly N items, so an optional member has to be given there as null; in an object it may be
// missing, which leaves a null pointer for the read functions to judge.
template <std::size_t N>
std::optional<Members<N>> members(const ParsedJson& doc, const Json& v, const std::array<std::string_view, N>& names) {
    Members<N> out{};
    if (v.is_array()) {
        if (v.size() != N) return std::nullopt;
        for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
        return out;
    }
    if (!v.is_object() || doc.repeats(v)) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) {
        const auto it = v.find(names[i]);
        out[i] = it == v.end() ? nullptr : &*it;
    }
    return out;
}

bool read(const Json* v, uint64_t& out) {
    if (!v) return false;
    if (v->is_number_unsigned()) {
        out = v->get<uint64_t>();
        return true;
    }
    // Covers integers held as signed. Fractions such as 1.0 match neither branch and are refused.
    if (v->is_number_integer() && v->get<int64_t>() >= 0) {
        out = static_cast<uint64_t>(v->get<int64_t>());
        return true;
    }
    return false;
}

bool read(const Json* v, std::string& out) {
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

// Optional members: absent and null alike mean no value.
template <class T>
bool read_opt(const Json* v, std::optional<T>& out) {
    // A value of the wrong type still fails the whole record; it is not treated as absent.
    if (!v || v->is_null()) return true;
    T value{};
    if (!read(v, value)) return false;
    out = std::move(value);
    return true;
}

// A JSON null counts as a value here, so "args": null is accepted while a call without "args" is
// not.
bool read_any(const Json* v, Json& out) {
    if (!v) return false;
    out = *v;
    return true;
}

std::optional<ClientLine> client(const ParsedJson& doc, const Json* v) {
    if (!v) return std::nullopt;
    auto m = members<3>(doc, *v, {"name", "version", "cwd"});
    ClientLine out;
    if (!m || !read((*m)[0], out.name) || !read((*m)[1], out.version) || !read_opt((*m)[2], out.cwd)) {
        return std::nullopt;
    }
    return out;
}

std::optional<CallLine> call(const ParsedJson& doc, const Json& v) {
    auto m = members<5>(doc, v, {"id", "call", "args", "client", "progress"});
    CallLine out;
    if (!m || !read((*m)[0], out.id) || !read((*m)[1], out.call) || !read_any((*m)[2], out.args)) {
        return std::nullopt;
    }
    auto who = client(doc, (*m)[3]);
    if (!who) return std::nullopt;
    out.client = std::move(*who);
    if (const Json* p = (*m)[4]; p && !p->is_null()) out.progress = *p;
    return out;
}

AppLine hello(const ParsedJson& doc, const Json& v) {
    auto m = members<2>(doc, v, {"halvane", "version"});
    Hello out;
    uint64_t generation = 0;
    // The range is checked before the cast, which would turn 4294967296 into 0.
    if (!m || !read((*m)[0], generation) || generation > UINT32_MAX || !read((*m)[1], out.version)) {
        return Invalid{};
    }
    out.halvane = static_cast<uint32_t>(generation);
    return out;
}

AppLine progress(const ParsedJson& doc, const Json& v) {
    auto m = members<4>(doc, v, {"progress", "done", "total", "message"});
    ProgressLine out;
    if (!m || !read_any((*m)[0], out.progress) || !read((*m)[1], out.done) || !read_opt((*m)[2], out.total) ||
        !read((*m)[3], out.message)) {
        return Invalid{};
    }
    return out;
}

AppLine result(const ParsedJson& doc, const Json& v) {
    auto m = members<2>(doc, v, {"id", "result"});
    ResultLine out;
    if (!m || !read((*m)[0], out.id) || !read_any((*m)[1], out.result)) return Invalid{};
    return out;
}

// Builds one record's line member by member, in the order written.
class Writer {
public:
    Writer& add(std::string_view key, const Json& value) { return add_raw(key, dump(value)); }
    // The text must already be JSON, as it goes in unquoted. An empty text_ means that no member
    // has been written yet, which picks the opening brace over a comma here and gives "{}" in
    // done().
    Writer& add_raw(std::string_view key, std::string_view text) {
        text_ += text_.empty() ? "{" : ",";
        text_ += dump(Json(key));
        text_ += ':';
        text_ += text;
        return *this;
    }
    std::string done() { return text_.empty() ? "{}" : text_ + "}"; }

private:
    std::string text_;
};

Json opt(const std::optional<Json>& v) { return v ? *v : Json(nullptr); }

}  // namespace

BridgeLine from_bridge(std::string_view line) {
    auto doc = parse_json(line);
    if (!doc) return Invalid{};
    const Json& v = doc->value;
    if (v.is_object()) {
        const auto it = v.find("cancel");
        uint64_t id = 0;
        // Tested before the call record, so {"cancel":7,"id":1} is Cancel{7}. A "cancel" that is
        // not a non-negative integer is passed over and the line is tried as a call.
        if (it != v.end() && read(&*it, id)) return Cancel{id};
    }
    if (auto c = call(*doc, v)) return std::move(*c);
    return Invalid{};
}

AppLine from_app(std::string_view line) {
    auto doc = parse_json(line);
    if (!doc) return Invalid{};
    const Json& v = doc->value;
    // The kind is settled by the key alone: a faulty hello is Invalid and is not tried as anything
    // else. Arrays have no keys and go straight to result().
    if (v.is_object() && v.contains("halvane")) return hello(*doc, v);
    if (v.is_object() && v.contains("progress")) return progress(*doc, v);
    return result(*doc, v);
}

std::string write(const CallLine& line) {
    // The client is written by its own Writer because a Json object would sort its keys and put
    // cwd before name.
    Writer client;
    client.add("name", line.client.name).add("version", line.client.version);
    if (line.client.cwd) client.add("cwd", *line.client.cwd);
    return Writer()
        .add("id", line.id)
        .add("call", line.call)
        .add("args", line.args)
        .add_raw("client", client.done())
        .add("progress", opt(line.progress))
        .done();
}

std::string write(const Hello& line) { return Writer().add("halvane", line.halvane).add("version", line.version).done(); }

std::string write(const ResultLine& line) { return Writer().add("id", line.id).add("result", line.result).done(); }

std::string write(const ProgressLine& line) {
    return Writer()
        .add("progress", line.progress)
        .add("done", line.done)
        .add("total", line.total ? Json(*line.total) : Json(nullptr))
        .add("message", line.message)
        .done();
}

std::string cancel_line(uint64_t id) { return Writer().add("cancel", id).done(); }

}  // namespace mcp::wire
