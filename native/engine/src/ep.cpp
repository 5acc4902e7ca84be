// Building and freeing an endpoint, its status reports and its wake-up.
#include "ep.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fx.h"
#include "rendezvous.h"
#include "session.h"

namespace zn {
namespace {

const char* role_name(const zn_ep* ep) { return ep->is_host() ? "host" : "viewer"; }

bool config_refused(const EndpointConfig* cfg, const RequestQueueConfig* queue,
                    zn_admission_fn admit) {
    if (cfg == nullptr) return true;
    const bool host = cfg->role == ZN_ROLE_HOST;
    if (admit != nullptr && !host) return true;
    if (queue != nullptr &&
        (queue->size != sizeof(RequestQueueConfig) || queue->slots < 1 ||
         queue->slots > kMaxSlots || !host)) {
        return true;
    }
    return zn_crypto_init() != 0;
}

void copy_name(zn_ep* ep, const char* name) {
    if (name == nullptr) name = "brellix";
    const size_t n = strnlen(name, sizeof ep->name - 1);
    std::memcpy(ep->name, name, n);
    ep->name[n] = '\0';
}

void read_environment(zn_ep* ep) {
    const char* trace = std::getenv("ZENTRA_RTT_TRACE");
    ep->rtt_trace = trace != nullptr && std::strcmp(trace, "1") == 0;
    if (const char* fec = std::getenv("ZENTRA_FEC")) ep->env_parity = std::atof(fec);
    if (const char* ka = std::getenv("ZENTRA_RV_KA_MS")) {
        const double ms = std::atof(ka);
        if (ms > 0) ep->env_keepalive_us = static_cast<uint64_t>(ms * 1000.0);
    }
}

bool load_identity(zn_ep* ep) {
    char path[512];
    const int n = std::snprintf(path, sizeof path, "%s/identity.key",
                                ep->cfg.state_dir ? ep->cfg.state_dir : "");
    if (ep->cfg.state_dir == nullptr || n < 0 || static_cast<size_t>(n) >= sizeof path ||
        zn_identity_load_or_create(path, &ep->ident) != 0) {
        zn_log("ep", "cannot load or create identity at %s", path);
        return false;
    }
    zn_fingerprint(ep->ident.ed_public, ep->fingerprint);
    derive_address_key(ep->ident, ep->address_key);
    ep->my_id = load_id(ep->cfg.state_dir);
    return true;
}

void init_admission(zn_ep* ep, const RequestQueueConfig* queue, zn_admission_fn admit,
                    void* admit_user) {
    Admission& a = ep->adm;
    a.slot_count = queue ? queue->slots : 1;
    if (queue) {
        a.queue = *queue;
        a.have_queue = true;
    }
    a.admit = admit;
    a.admit_user = admit_user;
    a.allow_requests = ep->cfg.allow_requests != 0;
    a.allow_agents = true;
    a.shared_tries = kSharedTries;
    ep->attempt.wait_budget_us = kWaitBudgetDefaultUs;
}

// The caller's password is copied now and never read again; the engine thread turns the copy
// into the verifier and wipes it.
bool keep_start_password(zn_ep* ep) {
    const char* pw = ep->cfg.password;
    ep->cfg.password = nullptr;
    if (!ep->is_host() || pw == nullptr || pw[0] == '\0') return true;
    const size_t n = std::strlen(pw);
    ep->start_password = static_cast<char*>(sodium_malloc(n + 1));
    if (ep->start_password == nullptr) return false;
    std::memcpy(ep->start_password, pw, n + 1);
    ep->verifier.request_counter = 1;
    return true;
}

}  // namespace

void status(zn_ep* ep, uint32_t code, const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (ep->cfg.on_status) ep->cfg.on_status(ep->cfg.user, code, text);
}

void ep_wake(zn_ep* ep) {
    if (ep->wake_wr < 0) return;
    const uint8_t one = 1;
    // A full pipe already holds a pending wake-up, which is all that is needed.
    ssize_t r;
    do r = ::write(ep->wake_wr, &one, 1);
    while (r < 0 && errno == EINTR);
}

zn_ep* ep_create(const EndpointConfig* cfg, const RequestQueueConfig* queue,
                 zn_admission_fn admit, void* admit_user, Deps deps) {
    if (config_refused(cfg, queue, admit)) return nullptr;
    zn_ep* ep = new (std::nothrow) zn_ep;
    if (ep == nullptr) return nullptr;
    ep->cfg = *cfg;
    ep->deps = std::move(deps);
    ep->rv_port = cfg->rv_port != 0 ? cfg->rv_port : kDefaultRvPort;
    copy_name(ep, cfg->name);
    init_admission(ep, queue, admit, admit_user);

    if (!keep_start_password(ep) || !load_identity(ep) || !ep->ring.allocate()) {
        ep_destroy(ep);
        return nullptr;
    }
    read_environment(ep);
    ep->fx = fx::fx_new(ep);  // without it the endpoint runs without file transfer

    // A viewer needs the service's address before its first attempt; a host looks it up later
    // on its engine thread, where a slow lookup delays nobody.
    const char* rv_host = ep->cfg.rv_host;
    if (!ep->is_host() && rv_host != nullptr && rv_host[0] != '\0') {
        if (ep->deps.resolve && ep->deps.resolve(rv_host, static_cast<uint16_t>(ep->rv_port),
                                                 &ep->rv.addr)) {
            ep->rv.resolved = true;
        } else {
            zn_log("ep", "cannot resolve rendezvous %s", rv_host);
        }
    }
    sess_reset(ep);
    return ep;
}

void ep_attach_net(zn_ep* ep, Net* net, uint16_t bound_port) {
    ep->deps.net = net;
    ep->bound_port = bound_port;
    zn_log("ep", "%s on udp/%u, key %s", role_name(ep), bound_port, ep->fingerprint);
}

void ep_destroy(zn_ep* ep) {
    if (ep == nullptr) return;
    if (ep->start_password != nullptr) sodium_free(ep->start_password);
    fx::fx_free(ep->fx);
    for (auto& q : ep->st.queues) queue_clear(q, ep->pool);
    sodium_memzero(&ep->sess, sizeof ep->sess);
    for (auto& slot : ep->adm.slots) sodium_memzero(&slot, sizeof slot);
    sodium_memzero(&ep->attempt, sizeof ep->attempt);
    sodium_memzero(&ep->verifier, sizeof ep->verifier);
    sodium_memzero(ep->rv.pair_keys, sizeof ep->rv.pair_keys);
    sodium_memzero(ep->address_key, sizeof ep->address_key);
    sodium_memzero(&ep->ident, sizeof ep->ident);
    delete ep;
}

}  // namespace zn
