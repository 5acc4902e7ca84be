/*
 * Turns JSON text into values and back, and cuts or trims UTF-8 text. parse_json drives a SAX
 * handler that writes straight into the ParsedJson: containers are opened on a stack, and each
 * value lands in the innermost open one, either at the end of an array or in the slot that the
 * last key prepared. Any handler call that returns false ends the parse, and the partly built
 * value is thrown away. The text helpers walk whole code points with ICU's macros, so they do not
 * split a valid character.
 */
#include "mcp/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace mcp {
namespace {

using nlohmann::json;

// Builds the value like nlohmann's own DOM parser, but keeps note of repeated keys and refuses
// nesting beyond kMaxDepth.
class Builder final : public nlohmann::json_sax<json> {
public:
    explicit Builder(ParsedJson& out) : out_(out) {}

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // For `{"a":1,"a":2}` the second key finds the first one's entry, notes the map as repeating
    // and resets the entry to null, and the 2 then fills it. std::map never moves its nodes, so
    // `slot_` stays good until the value arrives.
    bool key(string_t& k) override {
        auto& members = stack_.back()->get_ref<json::object_t&>();
        auto [it, fresh] = members.emplace(k, nullptr);
        if (!fresh) {
            out_.repeated.insert(&members);
            it->second = nullptr;
        }
        slot_ = &it->second;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Returning false makes sax_parse return false, so malformed text shows up as `ok` being
        // false and not as an exception.
        return false;
    }

private:
    json* place(json v) {
        if (stack_.empty()) {
            out_.value = std::move(v);
            return &out_.value;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            auto& elems = top.get_ref<json::array_t&>();
            // Growth may move the elements, but only closed ones: an open child would itself be
            // the top of the stack. The pointers in `stack_` therefore stay valid.
            elems.push_back(std::move(v));
            return &elems.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool put(json v) {
        place(std::move(v));
        return true;
    }
    bool open(json v) {
        // The size is the number of containers already open, so the 128th nested bracket is
        // accepted and the 129th ends the parse.
        if (stack_.size() >= kMaxDepth) return false;
        stack_.push_back(place(std::move(v)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    ParsedJson& out_;
    std::vector<json*> stack_;
    // Valid only between a key and its value; after a nested object closes it is stale until the
    // next key sets it.
    json* slot_ = nullptr;
};

}  // namespace

std::optional<ParsedJson> parse_json(std::string_view text) {
    ParsedJson out;
    Builder builder(out);
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    } catch (const json::exception&) {
        ok = false;
    }
    if (!ok) return std::nullopt;
    // The result is moved out, not copied, so the addresses in `repeated` still match the maps
    // inside the value.
    return out;
}

std::string dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump(const nlohmann::ordered_json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string first_chars(std::string_view text, std::size_t n) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    int32_t i = 0;
    // Steps over one whole character by its lead byte: for "héllo" and n = 2, `i` goes 0, 1, 3,
    // and three bytes are kept.
    for (std::size_t k = 0; k < n && i < len; ++k) U8_FWD_1(s, i, len);
    return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

std::string trim_unicode(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < len) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(s, next, len, c);
        // U8_NEXT gives a negative code for a malformed sequence; trimming stops there, so such
        // bytes are kept.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = len;
    // Bounded by `begin`, so text that is all white space skips this loop and gives an empty
    // string.
    while (end > begin) {
        int32_t prev = end;
        UChar32 c = 0;
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace mcp
