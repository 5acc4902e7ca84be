// The arrival builder on raw engine request records and clocks, the requester comparison and the
// block of a declined requester. Invariants: the request object and the block entry survive a
// JSON round trip unchanged, the times obey their bounds, and a record always matches itself
// unless it proved the password.
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "engine/blocked.h"
#include "engine/incoming/answer_rules.h"
#include "engine/incoming/arrival.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace engine::incoming;
    RequestRecord record{};
    Clocks clocks;
    if (size < sizeof record + sizeof clocks + 1) return 0;
    std::memcpy(&record, data, sizeof record);
    std::memcpy(&clocks, data + sizeof record, sizeof clocks);
    const uint8_t flags = data[sizeof record + sizeof clocks];

    ArrivalFacts facts;
    facts.run_tag = "0123456789abcdef0123456789abcdef";
    if (flags & 1) {
        facts.identity = engine::host_ticket::TicketCheck{
            engine::host_ticket::TicketCheck::Kind::identified, "acct", 9, (flags & 2) != 0};
    }
    facts.window = (flags & 4) != 0;
    const auto p = arrival(record, facts);
    if (!p) {
        CHECK(record.ask_number == 0 || record.deadline_us <= record.ask_time_us);
        return 0;
    }
    CHECK(p->received_at <= clocks.unix_ms);
    if (p->deadline_at) CHECK(*p->deadline_at >= p->received_at);
    CHECK(p->request.contains("deadline_at") == p->deadline_at.has_value());
    CHECK(p->request["timeout_s"].get<uint64_t>() >= 1);
    const auto text = p->request.dump();
    CHECK(nlohmann::json::parse(text) == p->request);
    CHECK(p->matches(record.peer) == (record.peer.password_proven == 0));

    BlockAnswer answer;
    answer.report = (flags & 8) != 0;
    const auto block = declined_block(*p, answer, "2026-01-01T00:00:00Z");
    if (block) {
        CHECK(!block->block.key.empty());
        engine::blocked::Blocks blocks;
        blocks.add(block->block);
        const auto again = engine::blocked::Blocks::read(blocks.to_text());
        CHECK(again.readable);
        CHECK(again.blocks == blocks);
        if (block->report) CHECK(!block->report->host_ticket.empty());
    }
    return 0;
}
