// The readers of the page's computer list and tab outcomes on any JSON text, each given the
// member the command would hand it ("computers", "request", "result") or else the whole value.
// Invariants: a refusal says why; what reads holds the text's values; the tab outcome's two
// readers agree.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "mcp/sessions/page_readers.h"

namespace {

using mcp::sessions::OpenResult;
using nlohmann::json;

// The result refers into value, so value must outlive it. A non-object, or an object without the
// key, passes through whole.
const json& member_or_whole(const json& value, const char* key) {
    if (value.is_object()) {
        const auto it = value.find(key);
        if (it != value.end()) return *it;
    }
    return value;
}

void catalogue(const json& computers) {
    const auto read = mcp::sessions::read_catalog(computers);
    if (!read) {
        CHECK(!read.error().empty());
        return;
    }
    // One bad entry must refuse the whole list, since skipping it would make the sizes differ.
    // Equal sizes also keep the indexing below in bounds.
    CHECK(computers.is_array() && computers.size() == read.value().size());
    for (size_t i = 0; i < computers.size(); ++i) {
        const auto& e = read.value()[i];
        CHECK(computers[i].at("id") == e.id && computers[i].at("name") == e.name &&
              computers[i].at("os") == e.os);
    }
}

void request(const json& value) {
    const auto read = mcp::sessions::read_request(value);
    // The parser stores 7 as unsigned and -1 as signed, so 7 must read and -1 must not. 7.0 is a
    // float and must be refused too. Testing unsigned first keeps values above the int64_t range
    // out of the signed conversion.
    CHECK(read.ok() ==
          (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)));
    if (read) CHECK(value.get<uint64_t>() == read.value());
}

void outcome(const json& value) {
    const auto read = mcp::sessions::read_open_result(value);
    const auto plain = OpenResult::from_json(value);
    CHECK(read.ok() == plain.has_value());
    if (!read) {
        CHECK(!read.error().empty());
        return;
    }
    CHECK(read.value() == *plain);
    const auto& r = read.value();
    switch (r.outcome) {
        case OpenResult::Outcome::Session:
            // A stray "code" member in the text must not reach the result of an opened session.
            CHECK(value.at("outcome") == "session" && value.at("session") == r.session &&
                  value.at("attached") == r.attached && r.code.empty());
            break;
        case OpenResult::Outcome::Failed:
            CHECK(value.at("outcome") == "failed" && value.at("code") == r.code &&
                  r.session.empty());
            break;
        case OpenResult::Outcome::Waiting:
            // Equality with a default result means any other members in the text leave no trace.
            CHECK(value.at("outcome") == "waiting" && r == OpenResult{});
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // With exceptions off, malformed text gives a discarded value.
    const auto value =
        json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (value.is_discarded()) return 0;
    // A bare 7 goes whole to all three: only the request reader may accept it.
    catalogue(member_or_whole(value, "computers"));
    request(member_or_whole(value, "request"));
    outcome(member_or_whole(value, "result"));
    return 0;
}
