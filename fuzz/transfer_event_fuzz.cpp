// Any JSON as a viewer's "transfer" event: the table never crashes, never holds more than its
// limit of early events, keeps its records, and binding a save replays what was held.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/files/transfers.h"
#include "mcp/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed = mcp::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    mcp::files::Transfers table({std::make_shared<mcp::sessions::ManualClock>(), {},
                                 [](const std::filesystem::path&) {
                                     return std::optional<mcp::files::MarkError>();
                                 }});
    using mcp::files::TState;
    const auto up = table.add("v", true, 12, std::nullopt, TState::ReadyToPaste, std::nullopt, 1);
    const auto bound = table.add("v", false, 3, 7u, TState::InProgress, "/nowhere", 1);
    const auto unbound = table.add("v", false, 3, std::nullopt, TState::InProgress, "/nowhere", 1);
    const nlohmann::json& value = parsed->value;
    table.event("v", value);
    table.event("v", value);
    if (value.is_array()) {
        for (const auto& item : value) table.event("v", item);
    }
    if (table.pending_keys() > mcp::files::Transfers::kPendingKeys) std::abort();
    if (value.is_object() && value.contains("save") && value["save"].is_number_integer())
        (void)table.bind_save(unbound, static_cast<uint32_t>(value["save"].get<int64_t>()));
    if (table.all().size() != 3) std::abort();
    for (const auto& id : {up, bound, unbound}) {
        const auto t = table.get(id);
        if (!t || t->marking) std::abort();
    }
    (void)table.summary("v");
    return 0;
}
