// The host context's life on virtual time: start refusals, the session's start and end, the
// session guard, the admission guard, answered requests and their rights, and the checked stop.
#include <cstring>

#include "host_owner.h"
#include "host_sim.h"
#include "zh_callbacks.h"
#include "zh_state.h"

namespace hosttest {
namespace {

using platform::FrameStatus;

TEST_F(HostSim, StartRefusesBadQueueRecordsAndAMissingConfig) {
    struct Case {
        const char* name;
        uint64_t size;
        uint32_t slots;
    };
    // The config is good in each case, so the queue record alone brings the refusal: its slot
    // count in the first two, its size in the third.
    const Case cases[] = {{"no slots", 40, 0}, {"five slots", 40, 5}, {"size 48", 48, 1}};
    const HostConfig c = config();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RequestQueueConfig q{};
        q.size = k.size;
        q.slots = k.slots;
        EXPECT_EQ(desk::zh_start_on(platform(), &c, &q, nullptr, nullptr), nullptr);
    }
    EXPECT_EQ(desk::zh_start_on(platform(), nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(host_ep, nullptr);  // no endpoint was made
}

TEST_F(HostSim, NameAndVersionAreCutBeforeACharacterThatDoesNotFit) {
    HostConfig c = config();
    // The é takes bytes 63 and 64, and the field holds 63 plus the ending zero, so the cut falls
    // before it and leaves 62. The version keeps 31 of its 40 bytes.
    const std::string name = std::string(62, 'n') + "\xc3\xa9" + std::string(6, 'x');  // 70 bytes
    const std::string version(40, 'v');
    c.name = name.c_str();
    c.version = version.c_str();
    start_host(c);
    EXPECT_EQ(std::string(host->name), std::string(62, 'n'));  // é would end at byte 64
    EXPECT_EQ(std::strlen(host->version), 31u);
    c.name = nullptr;
    stop_host();
    start_host(c);
    EXPECT_STREQ(host->name, "Linux");
}

TEST_F(HostSim, SessionStartSendsRightsCapturesAndTheFirstPictureCarriesTheIdentity) {
    start_host();
    bring_up();
    EXPECT_EQ(app.sessions, std::vector<int>{1});
    run_until([&] { return screen->running(); }, 100 * kMs);
    ASSERT_TRUE(screen->running());
    EXPECT_EQ(screen->config().width, 640);
    EXPECT_EQ(screen->config().height, 360);
    ASSERT_TRUE(screen->push(FrameStatus::kComplete));
    run_until([&] { return !viewer_seen.frames.empty(); }, 200 * kMs);
    ASSERT_FALSE(viewer_seen.frames.empty());
    EXPECT_EQ(viewer_seen.frame_flags[0] & 1, 1u);  // a key frame first
    const std::vector<std::string> want = {"input",  "clipboard", "displays", "version", "os",
                                           "device", "displays",  "mouse",    "pad"};
    // The game watch's first word ("game-front") comes on its own queue, in no fixed place.
    std::vector<std::string> names = control_names();
    std::erase(names, "game-front");
    EXPECT_EQ(names, want);
    EXPECT_EQ(controls("input"), std::vector<std::string>{"on"});
    EXPECT_EQ(controls("os"), std::vector<std::string>{"linux"});
    // The word goes out twice: third in the list above, and again when the capture has picked its
    // display.
    EXPECT_EQ(controls("displays"), (std::vector<std::string>{"1 0 0", "1 0 0"}));
    EXPECT_EQ(controls("mouse"), std::vector<std::string>{"free"});
    EXPECT_EQ(controls("pad"), std::vector<std::string>{"none"});
    EXPECT_TRUE(logged("capturing display 1 of 1 at 640x360"));
}

TEST_F(HostSim, IdentityComesAgainOnlyAfterFiveSeconds) {
    start_host();
    bring_up();
    run_until([&] { return screen->running(); }, 100 * kMs);
    // Pictures come at 0, 1 and so on up to 6 s: the one at 5 s brings the identity again, and the
    // next would be due only at 10 s.
    for (int i = 0; i < 7; ++i) {
        screen->push(FrameStatus::kComplete);
        run(1 * kS);
    }
    EXPECT_EQ(controls("pad").size(), 2u);  // at 0 s and once more after 5 s
}

TEST_F(HostSim, SessionThatEndsInsideTheCallbackStartsNothing) {
    start_host();
    app.during_session = [this](int up) {
        // Ends the session while the host is still announcing it; the rest of the start has to see
        // that when the callback returns, so no capture starts and no rights go out.
        if (up) zh_end_session(host);
    };
    bring_up();
    run(50 * kMs);
    EXPECT_EQ(app.sessions, (std::vector<int>{1, 0}));
    EXPECT_EQ(screen->starts, 0);
    EXPECT_TRUE(controls("input").empty());
    EXPECT_EQ(host->capture_on, 0);
}

TEST_F(HostSim, JobsOfAnEndedSessionNeverRunAndRetiringWaitsForNone) {
    // Never dereferenced: the jobs only compare the pointer or ignore it.
    zh* fake = reinterpret_cast<zh*>(0x10);
    auto owner = std::make_shared<desk::HostOwner>(fake);
    // A job is bound to the epoch it was made under: of_seven is run after the change to 8 and
    // does nothing, and of_eight has the right epoch but comes after retire(). Only also_seven
    // runs, so ran stays 1.
    owner->set_epoch(7);
    int ran = 0;
    platform::Job of_seven = desk::host_job(owner, [&](zh* h) { ran += h == fake; });
    platform::Job also_seven = desk::host_job(owner, [&](zh*) { ++ran; });
    also_seven();
    owner->set_epoch(8);
    of_seven();
    EXPECT_EQ(ran, 1);
    platform::Job of_eight = desk::host_job(owner, [&](zh*) { ++ran; });
    owner->retire();
    of_eight();
    EXPECT_EQ(ran, 1);
}

TEST_F(HostSim, AdmissionWithoutTheRightToCaptureRefusesWhatWouldBeAdmittedUnasked) {
    struct Case {
        int answer;
        bool capturable;
        int want;
    };
    // Only an answer of 1 changes, to -1, when the screen cannot be captured; 0 and 2 stand as
    // they are.
    const Case cases[] = {{1, true, 1}, {1, false, -1}, {0, false, 0}, {2, false, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.answer);
        int answer = k.answer;
        // The callback reads answer through this pointer, so stop_host() has to come before the
        // loop's turn ends.
        start_host(
            config(), nullptr, [](void* u, const PeerInfo*) { return *static_cast<int*>(u); },
            &answer);
        // Set after the start, so the right is looked up when the peer is admitted, not once at
        // the start.
        screen->capturable = k.capturable;
        PeerInfo peer{};
        {
            std::lock_guard<std::recursive_mutex> hold(host_ep->lock);
            EXPECT_EQ(host_ep->adm.admit(host_ep->adm.admit_user, &peer), k.want);
        }
        stop_host();
    }
}

TEST_F(HostSim, ActivationRefusesUnequalClipboardAndFilesAndSetsTheSessionsRights) {
    start_host();
    desk::Activation a;
    a.host = host;
    // Clipboard and files have to be equal: 1 and 0 are refused with nothing applied, while 0 and
    // 0 are taken and, with input 0 as well, switch both rights off.
    a.clipboard = 1;
    a.files = 0;
    a.input = 1;
    EXPECT_EQ(desk::queue_answer_leaf(&a), 1);
    EXPECT_FALSE(a.applied);
    a.clipboard = 0;
    a.input = 0;
    EXPECT_EQ(desk::queue_answer_leaf(&a), 0);
    EXPECT_EQ(host->input_off, 1);
    EXPECT_EQ(host->clipboard_off, 1);
    // An answer that brought nothing up leaves the rights as they were.
    desk::undo_activation(a);
    EXPECT_EQ(host->input_off, 0);
    EXPECT_EQ(host->clipboard_off, 0);
}

TEST_F(HostSim, AnswerForAnUnknownRequestChangesNoRight) {
    start_host();
    AnswerResult r{};
    // The rights are answered with 0, so one applied by mistake would show as input_off or
    // clipboard_off set.
    EXPECT_EQ(zh_answer_request(host, 999, 1, 0, 0, 0, &r), 2u);
    EXPECT_EQ(host->input_off, 0);
    EXPECT_EQ(host->clipboard_off, 0);
    EXPECT_EQ(zh_answer_request(nullptr, 1, 1, 1, 1, 1, &r), 2u);
}

TEST_F(HostSim, RightsOfOneSessionAreNotTheNextOnes) {
    start_host();
    bring_up();
    zh_set_input(host, 0);
    zh_set_clipboard(host, 0);
    run(10 * kMs);
    // Each setter sends both words: after the two at the start, zh_set_input gives input off and
    // clipboard on, and zh_set_clipboard gives both off.
    EXPECT_EQ(controls("input"), (std::vector<std::string>{"on", "off", "off"}));
    EXPECT_EQ(controls("clipboard"), (std::vector<std::string>{"on", "on", "off"}));
    bring_down();
    viewer_seen.controls.clear();
    bring_up();
    run(10 * kMs);
    EXPECT_EQ(controls("input"), std::vector<std::string>{"on"});
    EXPECT_EQ(controls("clipboard"), std::vector<std::string>{"on"});
}

TEST_F(HostSim, SessionEndLetsGoOfButtonsThenKeysInOrder) {
    start_host();
    bring_up();
    run_until([&] { return screen->running(); }, 100 * kMs);
    // The presses come in mixed order, but the releases go by number: buttons 1, 3, 5, then usages
    // 4 (key 38) and 225 (key 50), with the session's end last.
    inject(key(225, true));  // left shift
    inject(button(3, true));
    inject(key(4, true));  // a
    inject(button(1, true));
    inject(button(5, true));
    // Drops the presses, so only the releases are compared.
    input->events.clear();
    bring_down();
    const std::vector<std::string> want = {"button left up", "button right up", "button forward up",
                                           "key 38 up",      "key 50 up",       "session-end"};
    EXPECT_EQ(input->events, want);
    EXPECT_EQ(app.sessions, (std::vector<int>{1, 0}));
    EXPECT_FALSE(screen->running());
}

TEST_F(HostSim, StopFromInsideACallbackIsRefusedAndChangesNothing) {
    start_host();
    int rc = 0;
    app.during_session = [&](int up) {
        // The call returns -1 and the session goes on: the capture still starts afterwards, and
        // the later stop from outside the callback works.
        if (up) rc = zh_stop_checked(host);
    };
    bring_up();
    EXPECT_EQ(rc, -1);
    run_until([&] { return screen->running(); }, 100 * kMs);
    EXPECT_TRUE(screen->running());
    stop_host();
    EXPECT_FALSE(screen->running());
    EXPECT_EQ(zh_stop_checked(nullptr), 0);
}

TEST_F(HostSim, NoOpusEncoderIsLoggedAndTheHostStillStarts) {
    // Has to be set before start_host(), where a missing encoder is noticed and logged.
    with_encoder = false;
    start_host();
    EXPECT_TRUE(logged("no Opus encoder: the sound stays here"));
}

}  // namespace
}  // namespace hosttest
