// Two devices of one account, each a halvane-device process, against the local account service:
// a session ticket and its report, live marks seen from the other device, a computer picture put
// on one and opened on the other (then from its cache), and a presence ticket that a strict
// rendezvous service accepts; and what the service's state folder holds of it all.
#include <gtest/gtest.h>

#include <fstream>

#include "account/pictures.h"
#include "base/base64.h"
#include "device_tool.h"
#include "rendezvous_process.h"
#include "store.h"
#include "support/temp_dir.h"
#include "view/presence.h"

namespace {

using itest::DeviceTool;
using nlohmann::json;

// The picture test searches the service's folder for this text, so it must be one that would not
// turn up there by chance.
const std::string kComputer = "Office-91c2";

// Read in binary so that the bytes compare exactly; a file that cannot be opened gives an empty
// string.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets its own folder, service and account. Device A is signed up and has its book set
// up before the test body runs, while B is a running tool without a sign-in until the test calls
// join_b(). A fatal failure in SetUp keeps the body from running, so the tests use the devices
// without checking them again.
class TicketsTool : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ = dir_.sub("service");
        service_ = std::make_unique<itest::AccountProcess>(state_);
        ASSERT_TRUE(service_->running());
        a_ = std::make_unique<DeviceTool>(service_->base(), true, dir_.sub("cache-a"));
        b_ = std::make_unique<DeviceTool>(service_->base(), true, dir_.sub("cache-b"));
        ASSERT_EQ(itest::tool_sign_up(*a_, state_ + "/mail.txt", "kit@example.org", "Desk of A")["ok"],
                  true);
        const json setup = a_->call("book_setup");
        ASSERT_EQ(setup["ok"], true) << setup;
        // Kept for join_b(), which gives the second device the book key with it.
        recovery_ = setup["recovery"];
    }
    // The account's second device B, with the book key by the recovery key.
    void join_b() {
        ASSERT_EQ(b_->call("sign_in", {{"email", "kit@example.org"},
                                       {"password", itest::kToolPassword},
                                       {"device", "Laptop of B"}})["ok"],
                  true);
        // Signing in gives B the account but not the book key, so this step has to follow it.
        ASSERT_EQ(b_->call("recover", {{"key", recovery_}}), itest::ok());
    }

    // Members are destroyed in reverse order: the tools go first, then the service, and the folder
    // they work in last.
    test_support::TempDir dir_;
    std::string state_;
    std::unique_ptr<itest::AccountProcess> service_;
    std::unique_ptr<DeviceTool> a_, b_;
    std::string recovery_;
};

TEST_F(TicketsTool, TicketAndReportOnlyForTheAccountThatGotIt) {
    const json ticket =
        a_->call("ticket", {{"host_id", "123456789"}, {"dev_pk", std::string(64, 'a')}});
    ASSERT_EQ(ticket["ok"], true) << ticket;
    const std::string session = ticket["session_id"];
    EXPECT_TRUE(ticket["host_ticket"].is_string());
    const json report = {
        {"duration_s", 12}, {"path", "direct"}, {"rtt_ms", 25.5}, {"app_version", "0.1.0"}};
    EXPECT_EQ(a_->call("report", {{"session", session}, {"report", report}}), itest::ok());
    // The duration differs from the first report's, 99 against 12, so the stored value tells which
    // of the two was kept.
    const json later = {{"duration_s", 99}, {"path", "relay"}, {"app_version", "0.1.0"}};
    // A repeated report is answered with ok although it changes nothing, so the reply alone does
    // not show which one counts.
    EXPECT_EQ(a_->call("report", {{"session", session}, {"report", later}}), itest::ok());

    // Another account's device may not report this session.
    DeviceTool other(service_->base(), true);
    ASSERT_EQ(itest::tool_sign_up(other, state_ + "/mail.txt", "ann@example.org")["ok"],
              true);
    // A session of another account and one that does not exist get the same error, so the reply
    // does not reveal that the session exists.
    EXPECT_EQ(other.call("report", {{"session", session}, {"report", later}})["error"],
              "not-found");
    EXPECT_EQ(other.call("report", {{"session", "no_such"}, {"report", later}})["error"],
              "not-found");
    // Three requests reached this path: two from A and one from the other account. The "no_such"
    // report went to a different path.
    EXPECT_EQ(service_->requests("POST /v1/sessions/" + session + "/report", 3), 3);

    // The first report is the one kept.
    std::string error;
    // The service is still running; the test opens its database file directly to see what was
    // stored.
    const auto store = acctsvc::Store::open(state_ + "/account.sqlite", error);
    ASSERT_TRUE(store) << error;
    const auto kept = store->report(session);
    ASSERT_TRUE(kept.value);
    EXPECT_EQ(json::parse(*kept.value)["duration_s"], 12);

    // An abuse report names only a host ticket the service issued.
    const json abuse = {{"host_ticket", ticket["host_ticket"]}, {"claimed", "spam"}};
    // The ticket was issued to A's account, yet another account may name it in a report.
    EXPECT_EQ(other.call("report_abuse", abuse), itest::ok());
    EXPECT_EQ(other.call("report_abuse", {{"host_ticket", "AAAA"}})["error"], "not-found");
    // Still one entry, so the refused report left nothing behind.
    ASSERT_EQ(store->abuse_reports().size(), 1u);
    EXPECT_EQ(store->abuse_reports()[0].claimed, "spam");
    EXPECT_EQ(other.finish(), 0);
}

TEST_F(TicketsTool, LiveMarksAcrossDevices) {
    join_b();
    const json held = a_->call("live_hold", {{"computer", kComputer}});
    ASSERT_EQ(held["ok"], true) << held;
    // B asks as an agent and is refused with the holder's device name. The listing below still
    // says agent false, which shows that the failed attempt did not alter A's mark.
    const json busy = b_->call("live_hold", {{"computer", kComputer}, {"agent", true}});
    EXPECT_EQ(busy, (json{{"ok", false}, {"error", "busy"}, {"device", "Desk of A"}}));

    const json listed = b_->call("live_list", {{"computers", {kComputer, "Elsewhere"}}});
    ASSERT_EQ(listed["ok"], true) << listed;
    // "Elsewhere" is held by nobody and so has no entry.
    ASSERT_EQ(listed["sessions"].size(), 1u);
    EXPECT_EQ(listed["sessions"][0]["computer_id"], kComputer);
    EXPECT_EQ(listed["sessions"][0]["mine"], false);
    EXPECT_EQ(listed["sessions"][0]["device_name"], "Desk of A");
    EXPECT_EQ(listed["sessions"][0]["agent"], false);
    // The same mark is "mine" or not depending on which device asks.
    EXPECT_EQ(a_->call("live_list", {{"computers", {kComputer}}})["sessions"][0]["mine"], true);

    // A release under another lease changes nothing; the holder's release clears the mark.
    EXPECT_EQ(b_->call("live_release", {{"computer", kComputer}, {"lease", "0000000000000000"}}),
              itest::ok());
    // The release with the wrong lease was answered with ok, so only the listing shows that the
    // mark is still there.
    EXPECT_EQ(b_->call("live_list", {{"computers", {kComputer}}})["sessions"].size(), 1u);
    EXPECT_EQ(a_->call("live_release", {{"computer", kComputer}, {"lease", held["lease"]}}),
              itest::ok());
    EXPECT_EQ(b_->call("live_list", {{"computers", {kComputer}}})["sessions"], json::array());
    // With A's mark gone, the computer that was busy before can be held by B.
    EXPECT_EQ(b_->call("live_hold", {{"computer", kComputer}})["ok"], true);
}

TEST_F(TicketsTool, PictureFromOneDeviceOpensOnTheOtherThenFromItsCache) {
    const std::string plain = "\xff\xd8\xff\xe0 a picture of the office, not for the service";
    const std::string file = dir_.sub("office.jpg");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool reads it.
    std::ofstream(file, std::ios::binary) << plain;
    const json put = a_->call("picture_put", {{"computer", kComputer}, {"file", file}});
    ASSERT_EQ(put["ok"], true) << put;
    const std::string hash = put["hash"];
    // B joins after the picture was put, so it has to fetch it from the service.
    join_b();

    const std::string out = dir_.sub("got.jpg");
    EXPECT_EQ(b_->call("picture_get", {{"computer", kComputer}, {"hash", hash}, {"out", out}}),
              (json{{"ok", true}, {"found", true}}));
    EXPECT_EQ(file_bytes(out), plain);
    // B's cache names the file after the picture's slot, which is the service's name for it.
    std::vector<std::string> cached;
    for (const auto& e : std::filesystem::directory_iterator(dir_.sub("cache-b") + "/pictures"))
        cached.push_back(e.path().filename());
    ASSERT_EQ(cached.size(), 1u);
    // The cached name is 32 characters of slot, a dash, the hash and ".bin"; the slot is cut out
    // to build the service's path for the request counts.
    ASSERT_EQ(cached[0], cached[0].substr(0, 32) + "-" + hash + ".bin");
    const std::string path = account::pictures::path(cached[0].substr(0, 32));
    EXPECT_EQ(service_->requests("GET " + path, 1), 1);
    // Without this the second get could pass on the file left by the first.
    std::filesystem::remove(out);
    EXPECT_EQ(
        b_->call("picture_get", {{"computer", kComputer}, {"hash", hash}, {"out", out}})["found"],
        true);
    EXPECT_EQ(file_bytes(out), plain);
    EXPECT_EQ(b_->call("picture_delete", {{"computer", kComputer}}), itest::ok());
    EXPECT_EQ(service_->requests("DELETE " + path, 1), 1);
    EXPECT_EQ(service_->requests("GET " + path), 1);  // the second get came from the cache

    // The service keeps names and pictures only as opaque slots and sealed blobs.
    ASSERT_EQ(a_->call("picture_put", {{"computer", kComputer}, {"file", file}})["ok"], true);
    // The picture was deleted above, so it is put again and a mark is held as well; otherwise the
    // searches below would have little to find.
    ASSERT_EQ(a_->call("live_hold", {{"computer", kComputer}})["ok"], true);
    EXPECT_FALSE(itest::folder_holds(state_, kComputer));
    // Dropping the first 5 characters, four non-text bytes and a space, leaves the readable
    // sentence to search for.
    EXPECT_FALSE(itest::folder_holds(state_, plain.substr(5)));
}

TEST_F(TicketsTool, PresenceTicketPassesAStrictRendezvousService) {
    itest::RendezvousProcess rendezvous(dir_.sub("rendezvous"),
                                        {"--strict", "--ticket-key", service_->ticket_key()});
    ASSERT_TRUE(rendezvous.running());
    const json got = a_->call("presence_ticket");
    ASSERT_EQ(got["ok"], true) << got;
    auto ticket = base::from_base64(got["ticket"].get<std::string>());
    ASSERT_TRUE(ticket);
    // No host with this id is registered; the answer still holds one entry for the target asked
    // about.
    const presence::Target target{presence::Target::Kind::Id, {}, 123456789};
    const auto seen = presence::ask("127.0.0.1", rendezvous.port(), *ticket, {&target, 1});
    // The failure is read just when the assertion fails; on success the variant holds the list,
    // and std::get for the other type would throw.
    ASSERT_TRUE(std::holds_alternative<std::vector<presence::Seen>>(seen))
        << std::get<view::Failure>(seen).code;
    EXPECT_EQ(std::get<std::vector<presence::Seen>>(seen).size(), 1u);
    (*ticket)[60] ^= 0x01;  // inside the signature
    // One changed bit makes the service refuse the whole request, so no list comes back.
    const auto flipped = presence::ask("127.0.0.1", rendezvous.port(), *ticket, {&target, 1});
    ASSERT_TRUE(std::holds_alternative<view::Failure>(flipped));
    EXPECT_EQ(std::get<view::Failure>(flipped).code, "denied");
    // The flipped bit was in a decoded copy, so got still holds the ticket as issued.
    EXPECT_EQ(a_->call("presence_ticket")["ticket"], got["ticket"]);  // reused
}

}  // namespace
