// Two real endpoints (their own sockets and engine threads) on loopback, meeting through the
// local rendezvous service running as its own process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "rendezvous_process.h"
#include "zn/zn.h"

namespace {

using namespace std::chrono_literals;

// What one endpoint reported, for the test thread to wait on.
struct Recorder {
    // Guards every field below. The callbacks write them on an engine thread while the test thread
    // reads them, and cv is notified after each change.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, std::string>> statuses;
    int ups = 0;
    int downs = 0;
    std::vector<RequestRecord> requests;
    int queue_answer = 1;  // what the host's queue callback answers

    // pred runs with mu held, so it may read the fields directly but must not lock mu again, which
    // rules out calling dump() or wait_status() inside it. On timeout the result is pred's last
    // value.
    bool wait(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> hold(mu);
        return cv.wait_for(hold, limit, pred);
    }
    // The text of the first status with this code, once it came.
    bool wait_status(uint32_t code, std::string* text = nullptr,
                     std::chrono::milliseconds limit = 20s) {
        // Searches the whole history from the start, so a status that arrived before the call
        // counts too, and a repeated code yields its oldest text. A test that expects the same
        // code twice has to clear statuses in between.
        return wait([&] {
            for (auto& [c, t] : statuses) {
                if (c == code) {
                    if (text) *text = t;
                    return true;
                }
            }
            return false;
        }, limit);
    }
    std::string dump() {
        std::lock_guard<std::mutex> hold(mu);
        std::string out;
        for (auto& [c, t] : statuses) out += std::to_string(c) + " " + t + "\n";
        return out;
    }

    // user is the pointer put into the endpoint's config. The text is copied into a std::string
    // here, so nothing depends on the caller's buffer after the callback returns.
    static void on_status(void* user, uint32_t code, const char* text) {
        auto* r = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> hold(r->mu);
        r->statuses.emplace_back(code, text);
        r->cv.notify_all();
    }
    static void on_session(void* user, int up) {
        auto* r = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> hold(r->mu);
        (up ? r->ups : r->downs)++;
        r->cv.notify_all();
    }
    // Stores a copy of the record for the test thread, then answers with queue_answer: 1 by
    // default, or -1 to leave the decision to a later zn_ep_answer_request.
    static int on_request(void* user, const RequestRecord* req) {
        auto* r = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> hold(r->mu);
        r->requests.push_back(*req);
        r->cv.notify_all();
        return r->queue_answer;
    }
};

// Polls pred until it holds or the limit passed. For conditions that call into an endpoint:
// a recorder's wait holds its mutex while it asks, and the engine thread takes that mutex in its
// callbacks with the endpoint lock held.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    // The deadline uses the steady clock, so a change of the wall clock can't shorten or stretch
    // it. pred is asked at least once, even with a zero limit, and once more after the last sleep.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Turns the id as shown in status 1 back into a number: "012 345 678" gives 12 * 1000000 + 345 *
// 1000 + 678 = 12345678. Text without three numbers gives 0, which the tests treat as "no id".
uint64_t parse_id(const std::string& text) {
    unsigned a = 0, b = 0, c = 0;
    if (std::sscanf(text.c_str(), "%3u %3u %3u", &a, &b, &c) != 3) return 0;
    return a * 1000000ull + b * 1000ull + c;
}

// "напрямую a.b.c.d:port" where the address is loopback or one of this machine's own.
bool direct_to_this_machine(const std::string& text) {
    std::smatch m;
    // The whole text has to match, so a relay status fails here. m[1] is the address without its
    // port.
    if (!std::regex_match(text, m, std::regex(R"(напрямую (\d+\.\d+\.\d+\.\d+):\d+)"))) {
        return false;
    }
    if (m[1] == "127.0.0.1") return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        // An interface may have no address at all, and the pattern above admits only dotted IPv4,
        // so other families can't match.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN];
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        found = inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) && m[1] == buf;
    }
    freeifaddrs(list);
    return found;
}

// Gives each test its own directory, service process and recorders. Tests start host_ and viewer_
// as they need them, and either may stay null. dir_ is declared first and so destroyed last, after
// the service that works inside it.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = std::make_unique<itest::RendezvousProcess>(dir_.sub("rv"), service_args());
        // A fatal failure here makes gtest skip the test body but still run TearDown, with both
        // endpoints null.
        ASSERT_TRUE(service_->running()) << "the rendezvous service did not start";
    }
    void TearDown() override {
        // The endpoints hold pointers to the recorders, so they are stopped here, before the
        // fixture's members are destroyed. Stopping a null endpoint returns 0, so tests that
        // started only one side pass as well.
        EXPECT_EQ(zn_ep_stop_checked(viewer_), 0);
        EXPECT_EQ(zn_ep_stop_checked(host_), 0);
    }
    // Called from SetUp rather than a constructor, so an override in a derived fixture takes
    // effect.
    virtual std::vector<std::string> service_args() { return {}; }

    EndpointConfig config(uint32_t role, const std::string& state, Recorder* rec) {
        // c.state_dir points into this vector's element. A later push_back may move the strings,
        // so start the endpoint with one config before asking for the next.
        state_dirs_.push_back(dir_.sub(state));
        EndpointConfig c{};
        c.role = role;
        c.rv_host = "127.0.0.1";
        c.rv_port = service_->port();
        c.state_dir = state_dirs_.back().c_str();
        c.name = role == ZN_ROLE_HOST ? "test host" : "test viewer";
        c.allow_requests = 1;
        c.user = rec;
        c.on_status = Recorder::on_status;
        c.on_session = Recorder::on_session;
        return c;
    }

    // Starts the host and waits for its registration; returns its id.
    uint64_t start_host(const char* password) {
        // A null password makes a host that can only be asked. Both a refused start and a missing
        // registration return 0, and callers check for that.
        EndpointConfig c = config(ZN_ROLE_HOST, "host", &host_rec_);
        c.password = password;
        RequestQueueConfig q{};
        // The start checks this size: RefusesBadConfigurations expects 40 to be taken and 39 to be
        // refused.
        q.size = sizeof q;
        q.slots = 2;
        q.user = &host_rec_;
        q.on_incoming = Recorder::on_request;
        host_ = zn_ep_start_queue_guarded(&c, &q, nullptr, nullptr);
        if (host_ == nullptr) return 0;
        std::string id_text;
        if (!host_rec_.wait_status(1, &id_text)) return 0;
        // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions
        // returning void.
        EXPECT_TRUE(std::regex_match(id_text, std::regex(R"(\d{3} \d{3} \d{3})"))) << id_text;
        return parse_id(id_text);
    }

    void start_viewer(uint32_t route_mode = 0) {
        EndpointConfig c = config(ZN_ROLE_VIEWER, "viewer", &viewer_rec_);
        c.route_mode = route_mode;
        viewer_ = zn_ep_start(&c);
        ASSERT_NE(viewer_, nullptr);
    }

    // A result of 0 means only that the attempt began; even a wrong password gets 0 here. The
    // outcome arrives as a status: 5 while the host's user is asked, 6 once a route is up, 7 when
    // the host refuses, 8 when the attempt fails for another reason, such as a key mismatch or an
    // unknown address.
    int connect(uint64_t target, const char* password, const uint8_t* expected_key = nullptr) {
        ConnectArgs a{};
        a.target = target;
        a.password = password;
        a.expected_host_key = expected_key;
        return zn_ep_connect_with(viewer_, &a);
    }

    itest::TempDir dir_;
    std::unique_ptr<itest::RendezvousProcess> service_;
    std::vector<std::string> state_dirs_;
    Recorder host_rec_, viewer_rec_;
    zn_ep* host_ = nullptr;
    zn_ep* viewer_ = nullptr;
};

TEST_F(Loopback, PasswordSessionComesUpDirectOnBothSides) {
    const uint64_t id = start_host("correct horse");
    ASSERT_NE(id, 0u) << host_rec_.dump();
    start_viewer();
    ASSERT_EQ(connect(id, "correct horse"), 0);

    std::string host_text, viewer_text;
    ASSERT_TRUE(viewer_rec_.wait_status(6, &viewer_text)) << viewer_rec_.dump();
    ASSERT_TRUE(host_rec_.wait_status(6, &host_text)) << host_rec_.dump();
    // Hellos go to every candidate of the host, its interface addresses as well as the one the
    // service saw, so the first to get through may be any address of this machine.
    EXPECT_TRUE(direct_to_this_machine(viewer_text)) << viewer_text;
    EXPECT_TRUE(direct_to_this_machine(host_text)) << host_text;
    // These look through the recorded history, so checking 3 and 4 after 6 says nothing about the
    // order in which they arrived.
    EXPECT_TRUE(viewer_rec_.wait_status(3));
    EXPECT_TRUE(viewer_rec_.wait_status(4));
    // The epoch is nonzero while a session is up; the retire test sees it return to 0 afterwards.
    EXPECT_NE(zn_ep_video_epoch(host_), 0u);

    // Pings flow: both sides measure a round trip within a few hundred milliseconds.
    EXPECT_TRUE(eventually([&] {
        EngineStats st{};
        zn_ep_get_stats(viewer_, &st);
        return st.min_rtt_ms > 0 && st.data_packets_received > 0;
    }, 5s));

    // The host's application ends the session; the viewer hears the close frame.
    zn_ep_close(host_);
    EXPECT_TRUE(viewer_rec_.wait_status(9, &viewer_text));
    EXPECT_EQ(viewer_text, "удалённая сторона завершила сеанс");
}

TEST_F(Loopback, PasswordSessionThroughTheRelay) {
    const uint64_t id = start_host("relay me");
    ASSERT_NE(id, 0u) << host_rec_.dump();
    // Only the viewer asks for the relay, yet the host must report the same relay address below:
    // the choice of one side settles the route for both.
    start_viewer(ZN_ROUTE_RELAY);
    ASSERT_EQ(connect(id, "relay me"), 0);
    std::string text;
    ASSERT_TRUE(viewer_rec_.wait_status(6, &text)) << viewer_rec_.dump();
    EXPECT_EQ(text, "через реле 127.0.0.1:" + std::to_string(service_->relay_port()));
    ASSERT_TRUE(host_rec_.wait_status(6, &text)) << host_rec_.dump();
    EXPECT_EQ(text, "через реле 127.0.0.1:" + std::to_string(service_->relay_port()));
    EngineStats st{};
    zn_ep_get_stats(viewer_, &st);
    EXPECT_EQ(st.relay, 1u);
}

TEST_F(Loopback, WrongPasswordIsRefused) {
    const uint64_t id = start_host("right one");
    ASSERT_NE(id, 0u);
    start_viewer();
    ASSERT_EQ(connect(id, "wrong one"), 0);
    std::string text;
    ASSERT_TRUE(viewer_rec_.wait_status(7, &text)) << viewer_rec_.dump();
    EXPECT_EQ(text, "неверный пароль");
    EXPECT_EQ(host_rec_.ups, 0);
}

TEST_F(Loopback, AskModeShowsTheSameCodeAndFollowsTheAnswer) {
    // Set before the host starts, so no engine thread can be reading it yet and no lock is needed.
    host_rec_.queue_answer = -1;  // the host's user is asked
    const uint64_t id = start_host(nullptr);
    ASSERT_NE(id, 0u);
    start_viewer();

    struct Case { const char* name; int accept; };
    // Declining comes first, so the second round also shows that the same two endpoints can
    // connect again after a refusal.
    for (const Case& c : {Case{"declined", 0}, Case{"accepted", 1}}) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> hold(viewer_rec_.mu);
            // Without this, the second round's wait for status 5 would return at once with the
            // text, and so the code, of the first round.
            viewer_rec_.statuses.clear();
        }
        {
            std::lock_guard<std::mutex> hold(host_rec_.mu);
            // Cleared for the same reason: requests.front() below must be this round's request,
            // since its ask_number is what gets answered.
            host_rec_.requests.clear();
        }
        ASSERT_EQ(connect(id, nullptr), 0);
        std::string waiting;
        ASSERT_TRUE(viewer_rec_.wait_status(5, &waiting)) << viewer_rec_.dump();
        ASSERT_TRUE(host_rec_.wait([&] { return !host_rec_.requests.empty(); }));
        const RequestRecord req = host_rec_.requests.front();
        // The viewer's text must contain the very code the host's record carries, which is what
        // lets two people compare them.
        EXPECT_EQ(waiting, std::string("ожидание подтверждения на удалённой стороне… код сверки ") +
                               req.peer.sas);
        EXPECT_STREQ(req.peer.name, "test viewer");
        EXPECT_EQ(req.peer.password_proven, 0u);

        // The answer returns 0 for an accepted request and 1 for a declined one. On acceptance
        // res.session_number names the session now running, the same number as the host's video
        // epoch.
        AnswerResult res{};
        const uint32_t code = zn_ep_answer_request(host_, req.ask_number, c.accept, nullptr,
                                                   nullptr, &res);
        if (c.accept) {
            EXPECT_EQ(code, 0u);
            EXPECT_TRUE(viewer_rec_.wait_status(6)) << viewer_rec_.dump();
            EXPECT_EQ(res.session_number, zn_ep_video_epoch(host_));
        } else {
            EXPECT_EQ(code, 1u);
            std::string text;
            ASSERT_TRUE(viewer_rec_.wait_status(7, &text)) << viewer_rec_.dump();
            EXPECT_EQ(text, "удалённая сторона отклонила запрос");
        }
    }
}

TEST_F(Loopback, HostKeyThatChangedSinceFirstTrustIsRefused) {
    const uint64_t id = start_host("pw");
    ASSERT_NE(id, 0u);
    // The viewer trusted another key under this id before.
    const std::string viewer_dir = dir_.sub("viewer");
    std::filesystem::create_directories(viewer_dir);
    // One line holds the id and a 64-character key. The temporary stream is destroyed at the end
    // of the statement, so the file is written and closed before the viewer starts.
    std::ofstream(viewer_dir + "/known_hosts")
        << id << " " << std::string(64, 'a') << "\n";
    start_viewer();
    ASSERT_EQ(connect(id, "pw"), 0);
    std::string text;
    ASSERT_TRUE(viewer_rec_.wait_status(8, &text)) << viewer_rec_.dump();
    EXPECT_EQ(text, "ключ удалённого места изменился — возможна подмена, соединение прервано");
    EXPECT_EQ(viewer_rec_.ups, 0);
}

TEST_F(Loopback, ExpectedKeyThatDiffersClosesTheAttempt) {
    const uint64_t id = start_host("pw");
    ASSERT_NE(id, 0u);
    start_viewer();
    // The key comes from the caller this time, not from known_hosts. Both mismatches end in status
    // 8, so only the text tells them apart.
    const uint8_t other[32] = {1, 2, 3};
    ASSERT_EQ(connect(id, "pw", other), 0);
    std::string text;
    ASSERT_TRUE(viewer_rec_.wait_status(8, &text)) << viewer_rec_.dump();
    EXPECT_EQ(text, "по этому адресу другой компьютер");
}

// Runs the service in strict mode. Registration still succeeds there, so the host gets its id and
// only the viewer's lookup is refused.
class StrictLoopback : public Loopback {
protected:
    std::vector<std::string> service_args() override {
        // A ticket key nobody holds the secret of: every lookup lacks a valid ticket.
        return {"--strict", "--ticket-key", std::string(64, '7')};
    }
};

TEST_F(StrictLoopback, LookupWithoutATicketIsRefused) {
    const uint64_t id = start_host("pw");
    ASSERT_NE(id, 0u);
    start_viewer();
    ASSERT_EQ(connect(id, "pw"), 0);
    std::string text;
    ASSERT_TRUE(viewer_rec_.wait_status(8, &text)) << viewer_rec_.dump();
    EXPECT_EQ(text, "нет билета на подключение: войдите в аккаунт");
}

}  // namespace

namespace {

TEST_F(Loopback, StartCopiesThePasswordAndNeverReadsTheCallersBufferAgain) {
    std::string password = "kept in a buffer the caller reuses";
    const std::string original = password;
    EndpointConfig c = config(ZN_ROLE_HOST, "host", &host_rec_);
    c.password = password.c_str();
    host_ = zn_ep_start(&c);
    ASSERT_NE(host_, nullptr);
    // Overwrites the characters in place, so a pointer kept from the config would now read only
    // 'x'. The viewer's sign-in with the original text then succeeds only if the endpoint made its
    // own copy.
    std::fill(password.begin(), password.end(), 'x');
    std::string id_text;
    ASSERT_TRUE(host_rec_.wait_status(1, &id_text));
    EXPECT_EQ(zn_ep_password_enabled(host_), 1u);
    start_viewer();
    ASSERT_EQ(connect(parse_id(id_text), original.c_str()), 0);
    EXPECT_TRUE(viewer_rec_.wait_status(6)) << viewer_rec_.dump();
}

TEST_F(Loopback, RetireKeepsABusyEndpointWhenAskedToAndOtherwiseEndsTheSession) {
    const uint64_t id = start_host("pw");
    ASSERT_NE(id, 0u);
    start_viewer();
    ASSERT_EQ(connect(id, "pw"), 0);
    // Waits for the host's own session callback rather than a viewer status, because the next
    // calls depend on the host being busy.
    ASSERT_TRUE(host_rec_.wait([&] { return host_rec_.ups == 1; })) << host_rec_.dump();

    // With 1 a busy endpoint is kept: the call returns 1 and the session goes on. With 0 the
    // session is ended and the call returns 0.
    EXPECT_EQ(zn_ep_retire(host_, 1), 1);
    EXPECT_NE(zn_ep_video_epoch(host_), 0u);

    EXPECT_EQ(zn_ep_retire(host_, 0), 0);
    EXPECT_EQ(zn_ep_retire(host_, 0), 0);  // twice is harmless
    EXPECT_EQ(zn_ep_video_epoch(host_), 0u);
    std::string text;
    // The side that retires and its peer hear status 9 with different texts, so both are checked.
    EXPECT_TRUE(host_rec_.wait_status(9, &text));
    EXPECT_EQ(text, "сеанс завершён");
    EXPECT_TRUE(viewer_rec_.wait_status(9, &text)) << viewer_rec_.dump();
    EXPECT_EQ(text, "удалённая сторона завершила сеанс");
    // A retired endpoint refuses what checks the flag.
    uint8_t key[32];
    EXPECT_EQ(zn_ep_identity_public(host_, key), -1);
    // 255 marks the refusal, apart from the 1 that a running host with a password gives. Retiring
    // does not replace the stop: TearDown still stops this endpoint and expects 0.
    EXPECT_EQ(zn_ep_password_enabled(host_), 255u);
}

// A status callback runs on the engine thread with the endpoint lock held: it may call back
// into the endpoint, but its own checked stop is refused.
struct Reentrant {
    Recorder* rec;
    // Atomic because the test thread stores it after the start returns, while the engine thread
    // may already be delivering statuses. Until then the callback sees null and only records.
    std::atomic<zn_ep*> ep{nullptr};
    // Starts at 1, which is neither success (0) nor refusal (-1), so a callback that never tried
    // to stop fails the test.
    std::atomic<int> stop_result{1};
    std::atomic<bool> stats_read{false};
    std::atomic<bool> on_engine_thread{false};

    static void on_status(void* user, uint32_t code, const char* text) {
        auto* r = static_cast<Reentrant*>(user);
        zn_ep* ep = r->ep.load();
        if (code == 8 && ep != nullptr) {
            EngineStats st{};
            zn_ep_get_stats(ep, &st);
            r->stats_read = zn_ep_video_epoch(ep) == 0;
            r->stop_result = zn_ep_stop_checked(ep);
        }
        // Forwarded last: this call wakes the test thread waiting for status 8, and by then both
        // results are stored.
        Recorder::on_status(r->rec, code, text);
    }
};

TEST_F(Loopback, StatusCallbackMayReenterButNotStopItsOwnEndpoint) {
    Reentrant re{&viewer_rec_};
    EndpointConfig c = config(ZN_ROLE_VIEWER, "viewer", &viewer_rec_);
    c.user = &re;
    c.on_status = Reentrant::on_status;
    viewer_ = zn_ep_start(&c);
    ASSERT_NE(viewer_, nullptr);
    // Stored before the connect, so the callback for the failed attempt finds the endpoint.
    re.ep = viewer_;
    // No host has this number: the service answers "no such address" on the engine thread.
    ASSERT_EQ(connect(999999998, nullptr), 0);
    std::string text;
    ASSERT_TRUE(viewer_rec_.wait_status(8, &text)) << viewer_rec_.dump();
    EXPECT_EQ(text, "такого адреса нет");
    EXPECT_TRUE(re.stats_read);
    EXPECT_EQ(re.stop_result, -1);
    // The stop from the test's thread (TearDown) succeeds.
}

TEST(EndpointStart, RefusesBadConfigurations) {
    itest::TempDir dir;
    const std::string state = dir.sub("s");
    // Leaves the service address and callbacks empty, and the valid cases still start, so a
    // refusal comes from the queue or admission arguments. state must outlive each config, which
    // only points into it.
    auto base = [&](uint32_t role) {
        EndpointConfig c{};
        c.role = role;
        c.state_dir = state.c_str();
        return c;
    };
    auto queue = [](uint64_t size, uint32_t slots) {
        RequestQueueConfig q{};
        q.size = size;
        q.slots = slots;
        return q;
    };
    auto admit = [](void*, const PeerInfo*) { return 0; };
    struct Case {
        const char* name;
        uint32_t role;
        RequestQueueConfig q;
        bool use_queue;
        bool use_admit;
        bool starts;
    };
    // The accepted slot counts are 1 to 4, tested at both ends and one step beyond. A queue or an
    // admission function is refused for a viewer.
    const Case cases[] = {
        {"host, 4 slots", ZN_ROLE_HOST, queue(40, 4), true, false, true},
        {"host, 1 slot and an admission function", ZN_ROLE_HOST, queue(40, 1), true, true, true},
        {"host, 5 slots", ZN_ROLE_HOST, queue(40, 5), true, false, false},
        {"host, 0 slots", ZN_ROLE_HOST, queue(40, 0), true, false, false},
        {"host, wrong record size", ZN_ROLE_HOST, queue(39, 2), true, false, false},
        {"viewer with a queue", ZN_ROLE_VIEWER, queue(40, 2), true, false, false},
        {"viewer with an admission function", ZN_ROLE_VIEWER, {}, false, true, false},
        {"plain viewer", ZN_ROLE_VIEWER, {}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndpointConfig cfg = base(c.role);
        // The + turns the captureless lambda into a plain function pointer, since the conditional
        // operator finds no common type for a lambda and nullptr.
        zn_ep* ep = zn_ep_start_queue_guarded(&cfg, c.use_queue ? &c.q : nullptr,
                                              c.use_admit ? +admit : nullptr, nullptr);
        EXPECT_EQ(ep != nullptr, c.starts);
        EXPECT_EQ(zn_ep_stop_checked(ep), 0);
    }
    EXPECT_EQ(zn_ep_start(nullptr), nullptr);
    EXPECT_EQ(zn_ep_stop_checked(nullptr), 0);
}

TEST(EndpointStart, StopsFromAnotherThread) {
    itest::TempDir dir;
    const std::string state = dir.sub("s");
    EndpointConfig c{};
    c.role = ZN_ROLE_HOST;
    c.state_dir = state.c_str();
    zn_ep* ep = zn_ep_start(&c);
    ASSERT_NE(ep, nullptr);
    int result = 1;
    // An ordinary thread may stop the endpoint, unlike its own engine thread. The join makes
    // result visible here before it is read.
    std::thread([&] { result = zn_ep_stop_checked(ep); }).join();
    EXPECT_EQ(result, 0);
}

}  // namespace

TEST_F(Loopback, AFileOfferedByTheHostIsPulledWholeWhileTheOtherThreadsRun) {
    const uint64_t id = start_host("files");
    ASSERT_NE(id, 0u) << host_rec_.dump();
    start_viewer();
    ASSERT_EQ(connect(id, "files"), 0);
    ASSERT_TRUE(viewer_rec_.wait_status(6)) << viewer_rec_.dump();
    // Both sides must report the other as ready for files before the offer. Polled with eventually
    // because the condition calls into the endpoints.
    ASSERT_TRUE(eventually([&] { return zn_fx_peer(viewer_) == 1 && zn_fx_peer(host_) == 1; }, 10s));

    std::string bytes(700'000, '\0');
    // i * 7 alone repeats every 256 bytes, which could hide a misplaced block. The second term
    // shifts the pattern every 4099 bytes: offsets 0 and 8192 would both hold 0, but 8192 / 4099
    // adds 1 to the latter.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4099);
    const std::string path = dir_.sub("data.bin");
    {
        // The enclosing block closes the stream, so the whole file is written before it is
        // offered.
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const zn_fx_thing thing{ZN_FX_FILE, path.c_str(), nullptr, bytes.size(), nullptr, nullptr, nullptr};
    const uint32_t offer = zn_fx_offer(host_, &thing, 1);
    ASSERT_NE(offer, 0u);

    const int pull = zn_fx_pull(viewer_, offer, 1, 0);
    ASSERT_GT(pull, 0);
    std::string got;
    std::vector<char> buf(100'000);
    for (;;) {
        // A positive result is the number of bytes read and may be less than the buffer, 0 is the
        // end of the file, and a negative value is a failure. 700,000 bytes need at least seven
        // reads.
        const int n = zn_fx_read(viewer_, pull, buf.data(), buf.size(), 20'000);
        ASSERT_GE(n, 0) << "after " << got.size() << " bytes";
        if (n == 0) break;
        got.append(buf.data(), static_cast<size_t>(n));
    }
    zn_fx_close(viewer_, pull);
    // Compared inside EXPECT_TRUE so that a mismatch prints the length instead of the whole
    // content.
    EXPECT_TRUE(got == bytes) << got.size() << " bytes";
    EngineStats st{};
    zn_ep_get_stats(viewer_, &st);
    // The counter must equal the file's size exactly, so a fragment counted twice would fail this.
    EXPECT_EQ(st.file_bytes_received, bytes.size());
}
