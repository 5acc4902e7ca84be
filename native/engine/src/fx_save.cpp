// Starting, cancelling and reaping saves, and what the context's session and allow mask do to them.
#include "fx_save.h"

#include <algorithm>
#include <climits>
#include <new>
#include <system_error>
#include <utility>

namespace zn::fx {
namespace {

using SavePtr = std::unique_ptr<Save, SaveFree>;

// Takes the finished saves out of the list, to be joined and freed. Fx lock held.
std::vector<SavePtr> take_finished_locked(zn_fx* fx) {
    std::vector<SavePtr> done;
    auto& list = fx->saves;
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->finished) {
            done.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    return done;
}

int running_locked(const zn_fx* fx) {
    return static_cast<int>(std::count_if(fx->saves.begin(), fx->saves.end(),
                                          [](const SavePtr& s) { return !s->finished; }));
}

// The record with the caller's strings; nullptr without memory.
SavePtr new_record(zn_fx* fx, const SaveEnv& env, const SaveAsk& ask) {
    SavePtr s(new (std::nothrow) Save);
    if (!s) return s;
    try {
        s->folder = ask.folder;
        s->named = ask.name != nullptr;
        if (s->named) s->name = ask.name;
        if (ask.file_name != nullptr) s->file_name = ask.file_name;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    s->fx = fx;
    s->env = env;
    s->offer = ask.offer;
    s->cb = ask.cb;
    s->user = ask.user;
    return s;
}

// The checks and the thread, under the fx lock. The save id or a start failure.
int start_locked(zn_fx* fx, SavePtr& s) {
    if (fx->stopping || !fx->session_up) return -20;
    if (fx_pull_permission(fx, s->offer, &s->mask) != 0) return -5;
    if (running_locked(fx) >= kMaxSaves) return -22;
    s->epoch = fx->epoch;
    s->last_report_us = s->env.clock->now_us();
    const int32_t id = fx->last_save_id == INT32_MAX ? 1 : fx->last_save_id + 1;
    s->id = id;
    try {
        fx->saves.reserve(fx->saves.size() + 1);
        s->thread = std::thread(save_main, s.get());
    } catch (const std::exception&) {  // std::system_error, std::bad_alloc
        return -22;
    }
    fx->last_save_id = id;
    fx->saves.insert(fx->saves.begin(), std::move(s));
    return id;
}

}  // namespace

void SaveFree::operator()(Save* s) const {
    if (s->thread.joinable()) s->thread.join();
    delete s;
}

int fx_save_start(zn_fx* fx, const SaveEnv& env, const SaveAsk& ask) {
    if (fx == nullptr || ask.folder == nullptr || ask.folder[0] == '\0') return -22;
    if (ask.name != nullptr && (ask.name[0] == '\0' || ask.file_name == nullptr || ask.file_name[0] == '\0')) {
        return -22;
    }
    SavePtr s = new_record(fx, env, ask);
    if (!s) return -22;
    std::vector<SavePtr> reaped;
    int r;
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        reaped = take_finished_locked(fx);
        r = start_locked(fx, s);
    }
    return r;  // the reaped threads have finished: joining them (as they go) does not wait long
}

void fx_save_cancel(zn_fx* fx, int id) {
    if (fx == nullptr || id <= 0) return;
    PullOps* pulls = nullptr;
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        for (auto& s : fx->saves) {
            if (s->id != id || s->finished) continue;
            s->cancelled = true;
            pulls = s->env.pulls;
            if (s->current_pull > 0) {
                pulls->close_locked(fx, s->current_pull);  // wakes a read in progress
                s->current_pull = 0;
            }
        }
    }
    if (pulls != nullptr) pulls->wake(fx);
}

int save_state_locked(const Save& s) {
    const zn_fx* fx = s.fx;
    if (s.cancelled) return -6;
    if (s.error != 0) return -static_cast<int>(s.error);
    if (fx->stopping || !fx->session_up || s.epoch != fx->epoch) return -20;
    if (s.mask == 0 || !within(s.mask, fx->allow)) return -5;
    return 0;
}

void saves_session_end_locked(zn_fx* fx) {
    for (auto& s : fx->saves) {
        if (!s->finished && s->error == 0) s->error = 20;
    }
}

void saves_allow_changed_locked(zn_fx* fx) {
    for (auto& s : fx->saves) {
        if (!s->finished && s->error == 0 && (s->mask == 0 || !within(s->mask, fx->allow))) s->error = 5;
    }
}

void saves_stop(zn_fx* fx) {
    std::vector<SavePtr> all;
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        all = std::move(fx->saves);
        fx->saves.clear();
    }
    all.clear();  // joins each thread: they end at their next state check
}

}  // namespace zn::fx
