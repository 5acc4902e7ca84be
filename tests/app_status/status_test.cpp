// The status fetches against a loopback server that answers what each case needs: documents of
// any shape pass unchanged, 404 notes are null, every other failure is "network".
#include "app/status/status.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using nlohmann::json;

// Runs an HTTP server on a free loopback port in its own thread. A test sets the status, body,
// type and stall for the coming answers, calls service_status or release_notes through client_,
// and compares the result or the recorded request. One mutex guards these settings and the
// records, because the handler runs on the server's threads. The constructor returns only once the
// server is running, and the destructor stops it before joining the thread.
class StatusService : public ::testing::Test {
  protected:
    StatusService() {
        server_.Get(R"(/v1/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock hold(mutex_);
            // Of the query only lang is recorded, and the question mark is always added, so a
            // request without it reads "/v1/status?".
            asked_.push_back(req.path + "?" +
                             (req.has_param("lang") ? "lang=" + req.get_param_value("lang") : ""));
            saw_agent_ = saw_agent_ || req.has_header("User-Agent");
            res.status = status_;
            res.set_content(body_, type_);
            // Copied so that the sleep happens without the lock; otherwise the test could not set
            // up its next case until the stalled answer was through.
            const bool stall = stall_;
            hold.unlock();
            // Longer than the client's limit in that case.
            if (stall) std::this_thread::sleep_for(std::chrono::milliseconds(600));
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~StatusService() override {
        server_.stop();
        thread_.join();
    }
    // Optional because the fetches take it that way: no value means that no service is configured.
    std::optional<std::string> base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string last_asked() {
        std::lock_guard hold(mutex_);
        return asked_.empty() ? "" : asked_.back();
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> asked_;
    bool saw_agent_ = false;
    int status_ = 200;
    std::string body_, type_ = "application/json";
    bool stall_ = false;
    status::Client client_{.timeout_ms = 2'000};
};

TEST_F(StatusService, RepliesAndFailures) {
    struct Case {
        const char* name;
        int status;
        std::string body, type;
        bool stall;
        // Both fetches get the same reply, and the expectations part only at 404: an error for the
        // status, but a successful null for the notes. json(nullptr) is a present value, unlike
        // nullopt.
        std::optional<json> status_doc;  // nothing: "network"
        std::optional<json> notes;
    } const cases[] = {
        {"object", 200, R"({"maintenance":{"state":"active"}})", "application/json", false,
         json{{"maintenance", {{"state", "active"}}}}, json{{"maintenance", {{"state", "active"}}}}},
        {"array", 200, "[1,2]", "application/json", false, json{1, 2}, json{1, 2}},
        {"number", 200, "7", "text/plain", false, json(7), json(7)},
        {"HTML", 200, "<html>down</html>", "text/html", false, std::nullopt, std::nullopt},
        {"404", 404, "{}", "application/json", false, std::nullopt, json(nullptr)},
        {"500", 500, "{}", "application/json", false, std::nullopt, std::nullopt},
        {"503 with JSON", 503, R"({"x":1})", "application/json", false, std::nullopt, std::nullopt},
        {"over the time limit", 200, "{}", "application/json", true, std::nullopt, std::nullopt},
    };
    // Shorter than the handler's 600 ms stall, so that case runs into the limit.
    client_.timeout_ms = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard hold(mutex_);
            status_ = c.status;
            body_ = c.body;
            type_ = c.type;
            stall_ = c.stall;
        }
        const auto doc = status::service_status(client_, base());
        ASSERT_EQ(doc.ok(), c.status_doc.has_value());
        // Puts the document or the error text into one json value, so a single comparison covers
        // both outcomes.
        EXPECT_EQ(doc ? doc.value() : json(doc.error()), c.status_doc.value_or("network"));
        const auto notes = status::release_notes(client_, base(), "1.0.59", "en");
        ASSERT_EQ(notes.ok(), c.notes.has_value());
        EXPECT_EQ(notes ? notes.value() : json(notes.error()), c.notes.value_or("network"));
    }
    // A handler that outlived the client's limit may still be running, so the flag is read under
    // the lock. It is sticky: one User-Agent header in any of the requests above would fail the
    // check.
    std::lock_guard hold(mutex_);
    EXPECT_FALSE(saw_agent_);
}

// Only the exact codes en, zh and ru pass through. Anything else, including "EN", "enx" and an
// empty string, is asked for as ru.
TEST_F(StatusService, NotesLanguageAndPath) {
    {
        std::lock_guard hold(mutex_);
        body_ = R"({"version":"1.0.59","items":[]})";
    }
    for (const auto& [lang, want] : std::vector<std::pair<std::string, std::string>>{
             {"en", "en"}, {"zh", "zh"}, {"ru", "ru"}, {"de", "ru"}, {"EN", "ru"}, {"", "ru"}, {"enx", "ru"}}) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(status::release_notes(client_, base(), "1.0.59", lang).ok());
        EXPECT_EQ(last_asked(), "/v1/app/notes/1.0.59?lang=" + want);
    }
    ASSERT_TRUE(status::service_status(client_, base()).ok());
    EXPECT_EQ(last_asked(), "/v1/status?");
}

TEST_F(StatusService, NoBaseAndNoService) {
    // Without a base address the error has its own text, distinct from the "network" of a failed
    // request.
    EXPECT_EQ(status::service_status(client_, std::nullopt).error(), "the account service is not configured");
    EXPECT_EQ(status::release_notes(client_, std::nullopt, "1.0.59", "en").error(),
              "the account service is not configured");
    // A port nothing listens on, and a scheme the client does not speak.
    server_.stop();
    EXPECT_EQ(status::service_status(client_, base()).error(), "network");
    EXPECT_EQ(status::release_notes(client_, "file:///etc", "1.0.59", "en").error(), "network");
    // The shared client allows ten seconds, unlike the shorter limits this fixture uses.
    EXPECT_EQ(status::client().timeout_ms, 10'000u);
}

}  // namespace
