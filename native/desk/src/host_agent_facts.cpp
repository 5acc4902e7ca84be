// The agent's facts the viewer asks the host for: the focused field, the element tree of the
// front window and the keyboard layouts.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent_field.h"
#include "agent_layout.h"
#include "agent_tree.h"
#include "host_parts.h"
#include "zh_state.h"

namespace desk {
namespace {

// Every call into another application waits at most this long.
constexpr int kCallMs = 250;
// The tree waits for the reliable channel this often, this many times.
constexpr uint64_t kBlobRetryUs = 10'000;
// The first send counts as a try, so 200 tries have 199 waits of 10 ms between them, just under
// two seconds.
constexpr int kBlobTries = 200;

const char* walk_status(platform::WindowWalk walk) {
    switch (walk) {
        case platform::WindowWalk::walked:
            return "ok";
        case platform::WindowWalk::no_answer:
            return "timeout";
        case platform::WindowWalk::no_window:
            return "none";
        case platform::WindowWalk::denied:
            // Leaves the switch for the shared return below, which also answers for a value
            // outside the enum.
            break;
    }
    return "denied";
}

at_geometry tree_geometry(zh* h) {
    // The capture start writes the geometry under this same lock, so the display's rectangle and
    // the picture size copied here belong together.
    std::lock_guard hold(h->geometry_mu);
    const CaptureGeometry& g = h->geometry;
    return {double(g.display.x),      double(g.display.y), double(g.display.width),
            double(g.display.height), int32_t(g.width),    int32_t(g.height)};
}

// Sends the tree's text once the reliable channel is free, within this session only.
void send_tree(zh* h, std::shared_ptr<std::vector<char>> text, int tries) {
    const int rc =
        zn_ep_send_blob(h->ep, 6, reinterpret_cast<const uint8_t*>(text->data()), text->size());
    // Only -2 leads to another try. Any other result ends the sending here.
    if (rc != -2) return;
    if (tries + 1 >= kBlobTries) {
        host_log(h, "agent", "the element tree is not sent: the channel stays busy");
        return;
    }
    // The wait is a delayed job, not a sleep, so the queue stays free for other work. The job
    // holds a share of the text, which keeps it alive between tries without copying it.
    h->field_queue->post_after(
        kBlobRetryUs, host_job(h->owner, [text, tries](zh* x) { send_tree(x, text, tries + 1); }));
}

// The status of a walk of the front window into t; null when the gate refused (status says why).
const char* walk_front(zh* h, at_tree* t, const int32_t* region, AgentFront* front) {
    *front = agent_front(h);
    // The checks run from the strictest down, and a blocked window is never walked. The front is
    // filled in before them, because the caller puts its app and title into the reply whatever the
    // status.
    if (front->blocked) return "blocked";
    if (!h->platform.accessibility) return "denied";
    if (front->pid <= 0) return "none";
    const base::Clock& clock = h->platform.executor->clock();
    at_begin(t, tree_geometry(h), region, clock.now_us());
    return walk_status(h->platform.accessibility->walk_window(
        front->pid, kCallMs,
        [t, &clock](platform::ElementTree& tree) { return at_walk(tree, t, clock); }));
}

std::string first_word(const std::string& value) {
    const size_t end = value.find(' ');
    // Without a blank, end is npos and substr returns the whole value.
    return value.substr(0, end);
}

}  // namespace

// With an id this answers a viewer's question; with null it reports the field unasked. The agent's
// lock is taken twice and let go in between, because reading another application's field can take
// up to kCallMs and would hold up everyone else who needs the agent.
void field_read(zh* h, const char* id) {
    bool wanted;
    {
        std::lock_guard hold(h->agent_lock);
        wanted = ah_field_wanted(&h->agent, host_now_us(h)) != 0;
    }
    // Stays as created when the field is not wanted, capture is off or no program can be read. The
    // agent is still given this empty field below, so a question does not depend on a successful
    // read.
    auto field = std::make_unique<ax_field>();
    if (wanted && h->capture_on && h->platform.accessibility) {
        int pid = 0;
        if (h->field_self) {
            pid = int(::getpid());
        } else {
            const AgentFront front = agent_front(h);
            if (!front.app.empty() && !front.blocked) pid = front.pid;
        }
        if (pid > 0) {
            if (auto read = h->platform.accessibility->focused_field(pid, kCallMs)) {
                ax_field_of(*read, field.get());
            }
        }
    }
    // Filled under the lock and sent after it is released, so that sending does not extend the
    // time the lock is held.
    ah_outbox out;
    {
        std::lock_guard hold(h->agent_lock);
        const uint64_t now = host_now_us(h);
        if (id != nullptr) {
            ah_field_answer(&h->agent, field.get(), id, now, &out);
        } else {
            ah_field_now(&h->agent, field.get(), now, &out);
        }
    }
    agent_send(h, &out);
}

void field_ask(zh* h, const std::string& id) {
    field_read(h, id.c_str());
}

void inspect_ask(zh* h, const std::string& value) {
    char id[24];
    int32_t region[4];
    int32_t has_region = 0;
    // A request that cannot be parsed is dropped without a reply.
    if (at_request(value.c_str(), id, region, &has_region) == 0) return;
    auto t = std::make_unique<at_tree>();
    const char* status;
    {
        std::lock_guard hold(h->agent_lock);
        // A status from the gate is final: the walk is skipped, and the reply carries that status
        // with an empty app and title.
        status = at_gate(&h->agent, host_now_us(h));
    }
    AgentFront front;
    if (status == nullptr) status = walk_front(h, t.get(), has_region ? region : nullptr, &front);
    auto text = std::make_shared<std::vector<char>>(kTreeTextBytes);
    // The buffer starts at its full size for at_text to write into, then is cut to the length
    // at_text returns, so only the text itself is sent.
    text->resize(at_text(t.get(), id, status, front.app.c_str(), front.title.c_str(), text->data(),
                         text->size()));
    send_tree(h, std::move(text), 0);
}

void select_layout(zh* h, const std::string& value) {
    host_log(h, "input", "layout %s", value.c_str());
    // The request is logged even when a dry run or a missing layout service ends it here.
    if (h->layout_dry_run || !h->platform.layouts) return;
    // The value is copied into the job, which can run after the caller's string is gone. The list
    // of layouts is read inside the job too, so the index chosen and the index selected refer to
    // the same reading.
    host_main(h, [value](zh* x) {
        platform::KeyboardLayouts& layouts = *x->platform.layouts;
        const platform::LayoutsNow now = layouts.now();
        const int i = layout_choice(now, value);
        if (i < 0) {
            const std::string word = first_word(value);
            // Logs the language without its region: from a first word of "pt-BR" only "pt" is
            // shown.
            host_log(x, "host", "no input source for the viewer's language %s",
                     word.substr(0, word.find('-')).c_str());
            return;
        }
        // Points into now, which lives until the job ends.
        const char* id = now.layouts[size_t(i)].id.c_str();
        if (i == now.current) {
            host_log(x, "input", "layout %s is on already", id);
            return;
        }
        const bool done = layouts.select(i);
        host_log(x, "input", "layout %s %s", id, done ? "selected" : "NOT selected");
    });
}

// Ends in one of two ways: the layout is selected and no answer is sent from here, or the answer
// is sent at once. The layouts are read before the lock is taken, and selecting or sending happens
// after it is released.
void layout_ask(zh* h, const std::string& language, const std::string& id) {
    const LayoutTexts texts =
        h->platform.layouts ? layout_texts(h->platform.layouts->now()) : LayoutTexts{};
    ah_outbox out;
    bool waits;
    {
        std::lock_guard hold(h->agent_lock);
        const uint64_t now = host_now_us(h);
        waits = layout_set_waits(&h->agent, h->input_off != 0, language.c_str(), id.c_str(), now,
                                 &h->layout_pending);
        if (!waits) {
            ah_layout_answer(&h->agent, texts.lang.c_str(), texts.langs.c_str(), id.c_str(), now,
                             &out);
        }
    }
    if (waits) {
        select_layout(h, language);
    } else {
        agent_send(h, &out);
    }
}

}  // namespace desk
