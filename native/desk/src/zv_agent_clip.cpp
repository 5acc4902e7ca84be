// The agent's clipboard: its record of what the host or the agent put there, its texts for the
// host and the host's answers to them, as the agent reads them.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "base/utf8.h"
#include "desk/zv_agent.h"
#include "zv_context.h"

namespace {

// The agent's JSON writer refuses a split character: a cut text ends on a whole one.
void copy_cut(std::string_view text, char* buffer, size_t capacity) {
    if (capacity == 0 || buffer == nullptr) return;
    const size_t n = base::utf8_prefix(text, capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// A waiting agent sees an empty answer until the host answers what it sends now.
void forget_said(zv* v) {
    std::lock_guard lock(v->agent_mu);
    std::memset(v->clip_set, 0, sizeof v->clip_set);
}

// The record after the agent put an offer on the host's clipboard.
void agent_offered(zv* v, uint32_t offer, bool picture) {
    std::lock_guard lock(v->agent_mu);
    desk::AgentClip& r = v->agent_clip;
    r.text.clear();
    r.kind = picture ? 2 : 3;
    r.offer = offer;
    r.fresh = true;
    ++r.changes;
}

constexpr int32_t kMostPaths = 4096;

// Files and folders as they are now; links and other kinds are left out.
uint32_t offer_files(zn_ep* ep, const char* const* paths, int32_t count) {
    std::vector<zn_fx_thing> things;
    for (int32_t i = 0; i < count; ++i) {
        struct stat st {};
        if (paths[i] == nullptr || lstat(paths[i], &st) != 0) continue;
        const bool folder = S_ISDIR(st.st_mode);
        if (!folder && !S_ISREG(st.st_mode)) continue;
        zn_fx_thing t{};
        t.kind = folder ? ZN_FX_FOLDER : ZN_FX_FILE;
        t.path = paths[i];
        t.size = folder ? 0 : uint64_t(st.st_size);
        things.push_back(t);
    }
    if (things.empty()) return 0;
    return zn_fx_offer_agent(ep, things.data(), int(things.size()));
}

}  // namespace

extern "C" {

int32_t zv_agent_clip_said(zv* v, char* buffer, size_t capacity) {
    std::lock_guard lock(v->agent_mu);
    if (!v->clip_set_fresh) return -1;
    copy_cut(v->clip_set, buffer, capacity);
    return 0;
}

size_t zv_agent_clip(zv* v, AgentClipInfo* info, char* buffer, size_t capacity) {
    std::lock_guard lock(v->agent_mu);
    const desk::AgentClip& r = v->agent_clip;
    if (info != nullptr) *info = AgentClipInfo{r.changes, r.fresh ? 1 : 0, r.kind, r.offer};
    copy_cut(r.text, buffer, capacity);
    return r.text.size();
}

int32_t zv_agent_clip_text(zv* v, const char* text) {
    if (text == nullptr) return -1;
    forget_said(v);
    const int sent = zn_ep_send_clip(v->ep.load(), text);
    if (sent != 0) return sent;
    std::lock_guard lock(v->agent_mu);
    desk::AgentClip& r = v->agent_clip;
    r.text = text;
    r.kind = 1;
    r.fresh = true;
    r.offer = 0;
    ++r.changes;
    return 0;
}

uint32_t zv_agent_offer(zv* v, const char* const* paths, int32_t count, int32_t picture,
                        int32_t how, int32_t x, int32_t y) {
    constexpr int32_t kClipboard = 1;
    if (how == kClipboard) forget_said(v);
    if (paths == nullptr) return 0;
    zn_ep* ep = v->ep.load();
    uint32_t offer = 0;
    if (picture != 0) {
        if (count != 1 || clip_fx_picture(ep, paths[0], &offer) != 0) return 0;
    } else {
        if (count < 1 || count > kMostPaths) return 0;
        offer = offer_files(ep, paths, count);
        if (offer == 0) return 0;
        if (zn_fx_announce(ep, offer, how, "", x, y) != 0) {
            zn_fx_withdraw(ep, offer);
            return 0;
        }
    }
    if (how == kClipboard) agent_offered(v, offer, picture != 0);
    return offer;
}

}  // extern "C"
