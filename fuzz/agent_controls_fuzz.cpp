// The agent's controls from the peer ("agent", "field?", "inspect?", "layout", "layout-set")
// through the host's reading and the agent rules: no queued value exceeds 999 bytes, and the
// element tree's text stays within 49 152 bytes without a zero byte.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "agent_field.h"
#include "agent_layout.h"
#include "agent_state.h"
#include "agent_tree.h"
#include "desk/host_control.h"
#include "fuzz_support.h"

namespace {

// Runs over whatever an outbox holds after the calls before it. strlen stops only at a terminator,
// so the count is checked first and bounds which entries are read.
void check_outbox(const desk::ah_outbox& out) {
    CHECK(out.count >= 0 && out.count <= 6);
    for (int32_t i = 0; i < out.count; ++i) {
        // Strictly less than sizeof, because the key's array must also hold the terminator.
        CHECK(std::strlen(out.entries[i].key) < sizeof out.entries[i].key);
        CHECK(std::strlen(out.entries[i].value) <= 999);
    }
}

platform::LayoutsNow some_layouts(const std::string& text) {
    platform::LayoutsNow now;
    // The third layout carries the fuzzed text, cut by bytes, so a multi-byte character may be
    // split. The current index 2 points at it.
    now.layouts = {{"us", "en"}, {"ru", "ru"}, {text.substr(0, 40), text.substr(0, 20)}};
    now.current = 2;
    return now;
}

void inspect(desk::ah_state& s, const std::string& value, uint64_t now) {
    char id[24];
    int32_t region[4];
    int32_t has_region = 0;
    // On 0 the request is refused, and id and region are not looked at.
    if (desk::at_request(value.c_str(), id, region, &has_region) == 0) return;
    CHECK(std::strlen(id) >= 1 && std::strlen(id) <= 23);
    auto t = std::make_unique<desk::at_tree>();
    // The region array is passed only when the request had one; otherwise its numbers were never
    // set here.
    desk::at_begin(t.get(), {0, 0, 1920, 1080, 1280, 720}, has_region ? region : nullptr, now);
    desk::at_info info;
    info.role = value.c_str();
    info.name = value.c_str();
    // Points into the middle of the same string, so it stays terminated: 5 bytes start at byte 2,
    // and an empty value gives the terminator itself.
    info.value = value.c_str() + value.size() / 2;
    info.width = 100;
    info.height = 20;
    int32_t parent = -1;
    for (int i = 0; i < 400 && desk::at_more(t.get(), now); ++i) {
        // x runs from 0 to 1620 and y from 0 to 1040, so with a size of 100 by 20 the boxes end at
        // 1720 and 1060 at most.
        info.x = double(i % 19) * 90;
        info.y = double(i % 53) * 20;
        // Every third element gets parent -1 and the next two each hang under the index returned
        // before: 0 at the top, 1 under 0, 2 under 1, 3 at the top again.
        parent = desk::at_add(t.get(), i % 3 == 0 ? -1 : parent, &info);
    }
    const char* gate = desk::at_gate(&s, now);
    // Filled with 'x', so a zero byte found below can only have been written by at_text.
    std::string text(desk::kTreeTextBytes, 'x');
    const size_t n = desk::at_text(t.get(), id, gate ? gate : "ok", value.c_str(), value.c_str(),
                                   text.data(), text.size());
    // Must come before memchr, which reads n bytes of the buffer.
    CHECK(n <= desk::kTreeTextBytes);
    CHECK(std::memchr(text.data(), '\0', n) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    value = value.substr(0, value.find('\0'));  // the engine hands values over without zero bytes
    static const char* const kNames[] = {"agent", "field?", "inspect?", "layout", "layout-set"};
    // The low three bits give 0 to 7, so 5, 6 and 7 wrap round to the first three names. The
    // higher bits switch the setup steps below.
    const char* name = kNames[(mode & 7) % 5];

    desk::ah_state s;
    desk::ah_init(&s, (mode & 8) ? 0 : 1);
    const uint64_t now = 10'000'000;
    desk::ah_outbox out;
    if (mode & 16) desk::ah_control(&s, "agent", &out);
    if (mode & 32) desk::ah_human(&s, now, &out);
    desk::ah_front(&s, value.c_str(), value.c_str(), desk::agent_app_blocked(value.c_str()), now,
                   &out);
    check_outbox(out);

    const desk::HostControl c = desk::host_control(name, value.c_str(), (mode & 64) != 0, 0);
    using Act = desk::HostControl::Act;
    desk::ah_outbox answer;
    switch (c.act) {
        case Act::agent:
            desk::ah_control(&s, c.text.c_str(), &answer);
            CHECK(std::strlen(s.agent) <= 48);
            desk::ah_tick(&s, now + 300'000, &answer);
            break;
        case Act::field: {
            auto f = std::make_unique<desk::ax_field>();
            platform::FocusedField read;
            read.role = value;
            read.label = value;
            read.has_value = true;
            read.value = value;
            // Half the byte count with an empty selection: 7 bytes give 3.
            read.sel_start = int64_t(value.size() / 2);
            read.sel_len = 0;
            desk::ax_field_of(read, f.get());
            desk::ah_field_answer(&s, f.get(), c.text.c_str(), now, &answer);
            desk::ah_field_now(&s, f.get(), now + 300'000, &answer);
            break;
        }
        case Act::inspect:
            inspect(s, c.text, now);
            break;
        case Act::layout:
            // some_layouts lists three layouts, so 3 or more would lie past the end.
            CHECK(desk::layout_choice(some_layouts(value), c.text) < 3);
            break;
        case Act::layout_set: {
            const desk::LayoutTexts t = desk::layout_texts(some_layouts(value));
            desk::LayoutPending pending;
            // Either the change waits and is ticked at the end of its wait, or it is answered at
            // once; pending is used only in the first case.
            if (desk::layout_set_waits(&s, false, c.text.c_str(), c.id.c_str(), now, &pending)) {
                desk::layout_pending_tick(&s, &pending, t.lang.c_str(), t.langs.c_str(),
                                          now + desk::kLayoutWaitUs, &answer);
            } else {
                desk::ah_layout_answer(&s, t.lang.c_str(), t.langs.c_str(), c.id.c_str(), now,
                                       &answer);
            }
            break;
        }
        default:
            break;
    }
    // Also reached by acts that never write to answer, so a freshly made outbox must pass too.
    check_outbox(answer);
    return 0;
}
