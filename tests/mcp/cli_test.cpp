// The one-shot command line against a stand-in application on a socket pair.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "mcp/bridge/cli.h"
#include "mcp/bridge/fd.h"
#include "mcp/names.h"
#include "mcp/tools/catalog.h"
#include "support/temp_dir.h"

namespace {

using mcp::bridge::Fd;
using mcp::bridge::Ports;
using nlohmann::json;

// Connecting hands out the bridge's end of one socket pair; the test plays the application on the other.
class OnePair final : public Ports {
public:
    // Both ends exist from the start, so the application's thread can begin to read before the
    // command line connects.
    OnePair() {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        mine = Fd(sv[0]);
        app = Fd(sv[1]);
    }
    Fd mine, app;
    // Moves the bridge's end out, so this serves a single connection. Whether mine still holds a
    // descriptor tells a test if one was made.
    Attempt connect(const std::string&) override { return {Try::Ok, std::move(mine)}; }
    bool alive(const std::string&) override { return false; }
    uint64_t now_us() override { return 0; }
    void sleep_us(uint64_t) override {}
};

struct CliRun {
    // Stays apart from the 0, 1 and 2 the tests expect until run_cli has returned.
    int status = -1;
    std::string out, err;
};

// Runs the command line with `stdin_text` on its input; its output and errors are collected from files.
CliRun run(const std::vector<std::string>& words, Ports& ports, const std::string& dir, const std::string& stdin_text = "") {
    const std::string in = dir + "/in", out = dir + "/out", err = dir + "/err";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(in) << stdin_text;
    // O_TRUNC lets a test run twice in one directory without finding the first run's output in the
    // second.
    Fd fin(::open(in.c_str(), O_RDONLY)), fout(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)),
        ferr(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    // 1234 becomes the first part of the names of saved images, as in 1234-1.png.
    mcp::bridge::CliIo io{fin.get(), fout.get(), ferr.get(), 1234, dir + "/img"};
    mcp::bridge::Env env;
    env.version = "9.9.9";
    CliRun r;
    r.status = mcp::bridge::run_cli(words, env, ports, io);
    auto slurp = [](const std::string& p) { std::stringstream s; s << std::ifstream(p).rdbuf(); return s.str(); };
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

TEST(BridgeCli, UsageAndToolsNeedNoApplication) {
    test_support::TempDir dir;
    OnePair ports;
    CliRun r = run({}, ports, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(mcp::bridge::kCliUsage) + "\n");
    // The extra word after "tools" is ignored; the list comes from the catalogue built in, not
    // from an application.
    r = run({"tools", "x"}, ports, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(json::parse(r.out), mcp::tools::list());
    EXPECT_TRUE(ports.mine) << "no connection was made";
}

TEST(BridgeCli, CallsOnceAndSavesImages) {
    test_support::TempDir dir;
    ASSERT_TRUE(mcp::names::private_dir(dir.path() + "/img"));
    OnePair ports;
    json seen;
    // run_cli waits for the result, so the application needs a thread of its own. It writes seen,
    // which the test reads only after join, so no lock is needed.
    std::thread app([&] {
        mcp::bridge::LineReader reader(ports.app.get(), true);
        // A stream that ends early is read as JSON null. Parsing an empty text would throw, and an
        // exception leaving this thread would end the whole test program.
        seen = json::parse(reader.next().value_or("null"));
        // The one-shot call is more lenient than the loop: it accepts 7 in the greeting, skips
        // progress, and takes the result under id 42 although its call went out with id 1.
        const std::string lines =
            R"({"halvane":7,"version":"any"})" "\n"
            R"({"progress":null,"done":1,"total":null,"message":"skipped"})" "\n"
            R"({"id":42,"result":{"content":[{"text":"t","type":"text"},{"data":"iVBORw==","mimeType":"image/png","type":"image"},)"
            R"({"data":"/9j/","mimeType":"image/jpeg","type":"image"},{"data":"not base64!","type":"image"}],"isError":false}})" "\n";
        ASSERT_TRUE(mcp::bridge::write_all(ports.app.get(), lines));
    });
    // "-" takes the arguments from standard input, here [1], and they are passed on as the array
    // they are.
    const CliRun r = run({"act", "-"}, ports, dir.path(), "[1]");
    app.join();
    EXPECT_EQ(seen["id"], 1);
    EXPECT_EQ(seen["args"], json::array({1}));
    EXPECT_EQ(seen["client"]["name"], "halvane-cli");
    EXPECT_EQ(seen["client"]["version"], "9.9.9");
    EXPECT_TRUE(seen["progress"].is_null());

    EXPECT_EQ(r.status, 0);
    const json printed = json::parse(r.out);
    const std::string img = dir.path() + "/img";
    EXPECT_EQ(printed["content"][0], json({{"text", "t"}, {"type", "text"}}));
    // The image's data is replaced by the path of the file it was saved to, with an ending that
    // follows the mimeType: png for image/png, jpg for image/jpeg.
    EXPECT_EQ(printed["content"][1], json({{"mimeType", "image/png"}, {"path", img + "/1234-1.png"}, {"type", "image_file"}}));
    EXPECT_EQ(printed["content"][2], json({{"mimeType", "image/jpeg"}, {"path", img + "/1234-2.jpg"}, {"type", "image_file"}}));
    EXPECT_EQ(printed["content"][3]["type"], "image") << "data that is not base64 stays";
    struct stat st {};
    ASSERT_EQ(::stat((img + "/1234-1.png").c_str(), &st), 0);
    // Eight base64 characters, two of them padding, make 8 / 4 * 3 - 2 = 4 bytes, so the file
    // holds the decoded data and not the text.
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(r.out.substr(0, 4), "{\n  ") << "indented by two spaces";
}

TEST(BridgeCli, ClosedBeforeAResultFails) {
    test_support::TempDir dir;
    OnePair ports;
    std::thread app([&] {
        // Waits for the call before closing. Closing earlier could make the write fail, and the
        // test is about a stream that ends while the result is awaited.
        mcp::bridge::LineReader reader(ports.app.get(), true);
        (void)reader.next();
        ports.app.reset();
    });
    // The second word is not valid JSON, yet that is not what ends this call: the error is
    // session_closed.
    const CliRun r = run({"list_computers", "not json"}, ports, dir.path());
    app.join();
    // An error result gives status 1 and is printed as JSON on the output, unlike wrong usage,
    // which gives 2 and writes to the error stream.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(json::parse(r.out)["structuredContent"],
              json({{"error", "session_closed"}, {"message", "Halvane closed the connection"}}));
}

}  // namespace
