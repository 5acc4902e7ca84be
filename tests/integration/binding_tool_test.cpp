// halvane-binding as a child process: store files read back as the host writes them, and host
// tickets checked from standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/hex.h"
#include "engine/host_ticket.h"
#include "support/build_path.h"
#include "support/temp_dir.h"

namespace {

namespace ht = engine::host_ticket;

// The result of one child process. A status of -1 means that it did not exit by itself, for
// example because a signal ended it.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tool with args, standard input from a file (or /dev/null), both outputs kept.
Outcome run(const test_support::TempDir& dir, std::vector<std::string> args,
            const std::string& input = "/dev/null") {
    // The outputs go to files and not to pipes, so the child cannot block on a full pipe while the
    // parent waits. Each run in the same folder reuses both files.
    const std::string out = dir.sub("out"), err = dir.sub("err");
    const pid_t pid = fork();
    if (pid == 0) {
        const int in_fd = ::open(input.c_str(), O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 marks a failed redirection and 127 below a failed execv, which keeps both apart from
        // the statuses 0, 1 and 2 the tests expect. _exit leaves without flushing stdio buffers
        // copied from the parent or running its exit handlers.
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // The program path becomes argv[0]. It must be inserted before the pointers are collected,
        // since inserting moves the strings and would leave earlier pointers stale.
        args.insert(args.begin(), HALVANE_BINDING_BIN);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // The files are read only after the child has ended; before that they could hold part of the
    // output.
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(out), read_all(err)};
}

// The temporary stream closes at the end of the statement, so the text is in the file before a
// following run opens it.
void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each case stores a text, runs read-store on it and compares the exact output. Damaged pairs or
// settings fall back to defaults with status 0, whereas refused owner-bindings or device-grants
// print nothing and end with status 1.
TEST(BindingTool, ReadStorePrintsWhatTheHostWouldWriteBack) {
    test_support::TempDir dir("halvane-binding");
    // Letter case is part of the test: pairs keep the upper-case secret, owner-bindings turn key
    // and secret to lower case, and device-grants refuse an upper-case host key.
    const std::string secret(64, 'A'), pk(64, 'b'), key(64, 'C');
    // The closing brace is left off so that a case can append members. The first case adds x to
    // one copy and repeats the pair, and expects a single pair without x.
    const std::string pair =
        "{\"id\":\"p-k\",\"key\":\"k\",\"viewer_pk\":\"" + pk + "\",\"secret\":\"" + secret +
        "\",\"name\":\"n\",\"device\":\"d\",\"since\":\"2025-01-01T00:00:00Z\"";
    struct Case {
        const char* name;
        const char* kind;
        std::string text;
        int status;
        std::string out;
        // Text that standard error must contain; when empty, standard error has to be empty too.
        std::string err_has;
    };
    const Case cases[] = {
        {"pairs: one key twice", "pairs", "[" + pair + ",\"x\":1}," + pair + "}]", 0,
         "[" + pair + "}]\n", ""},
        {"pairs: damaged reads empty", "pairs", "[{]", 0, "[]\n", ""},
        {"blocked: optional members written", "blocked",
         "[{\"id\":\"b-k\",\"key\":\"k\",\"viewer_pk\":\"" + pk +
             "\",\"device\":\"d\",\"since\":\"s\"}]",
         0,
         "[{\"id\":\"b-k\",\"key\":\"k\",\"viewer_pk\":\"" + pk +
             "\",\"account\":null,\"device\":\"d\",\"since\":\"s\",\"reported\":false}]\n",
         ""},
        {"owner-bindings: lower-cased", "owner-bindings",
         "{\"entries\":[{\"kind\":\"owner-discovery-v1\",\"account_id\":\"ann\",\"host_key\":\"" +
             key + "\",\"secret\":\"" + secret + "\"}],\"version\":1}",
         0,
         "{\"version\":1,\"entries\":[{\"kind\":\"owner-discovery-v1\",\"account_id\":\"ann\","
         "\"host_key\":\"" +
             std::string(64, 'c') + "\",\"secret\":\"" + std::string(64, 'a') +
             "\"}],\"active_by_host\":{}}\n",
         ""},
        {"owner-bindings: version 2 refused", "owner-bindings", "{\"version\":2,\"entries\":[]}", 1,
         "", "invalid-owner-bindings\n"},
        {"settings: damaged", "settings", "{}", 0,
         "{\"accept_requests\":false,\"known_viewers\":[],\"allow_agents\":true}\n",
         "settings damaged (accept_requests is missing): requests off until switched on"},
        {"settings: mode kept", "settings", "{\"accept_requests\":true,\"address_mode\":\"fixed\"}",
         0,
         "{\"accept_requests\":true,\"known_viewers\":[],\"address_mode\":\"fixed\",\"allow_"
         "agents\":true}\n",
         ""},
        {"settings: an unknown mode is written back as the mode the host runs in", "settings",
         "{\"accept_requests\":true,\"address_mode\":\"Fixed\"}", 0,
         "{\"accept_requests\":true,\"known_viewers\":[],\"address_mode\":\"rotating\","
         "\"allow_agents\":true}\n",
         ""},
        {"device-grants: members in order, lenient revision dropped", "device-grants",
         R"({"policy_revision":-1,"entries":[{"enabled":true,"revision":2,"rights":{"files":true,)"
         R"("clipboard":true,"input":false},"client_key":")" +
             pk + R"(","host_key":")" + pk + R"(","owner":"ann"}],"version":1})",
         0,
         R"({"version":1,"entries":[{"owner":"ann","host_key":")" + pk + R"(","client_key":")" +
             pk +
             R"(","rights":{"input":false,"clipboard":true,"files":true},"revision":2,)"
             R"("enabled":true,"name":"","device":"","since":""}]})"
             "\n",
         ""},
        {"device-grants: upper-case key refused", "device-grants",
         R"({"version":1,"entries":[{"owner":"ann","host_key":")" + key + R"(","client_key":")" +
             pk +
             R"(","rights":{"input":false,"clipboard":true,"files":true},"revision":2,)"
             R"("enabled":true}]})",
         1, "", "invalid-device-grants\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(dir.sub("store.json"), c.text);
        const Outcome r = run(dir, {"read-store", c.kind, dir.sub("store.json")});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.err_has.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        }
    }
    // A folder is given where a file is expected, so reading fails. The output is the same as for
    // damaged settings, but the message says unreadable.
    const Outcome unreadable = run(dir, {"read-store", "settings", dir.path()});
    EXPECT_EQ(unreadable.out,
              "{\"accept_requests\":false,\"known_viewers\":[],\"allow_agents\":true}\n");
    EXPECT_NE(unreadable.err.find("settings unreadable ("), std::string::npos) << unreadable.err;
    // An unknown kind of store gives status 2, distinct from the 1 of a refused store.
    EXPECT_EQ(run(dir, {"read-store", "grants", dir.sub("store.json")}).status, 2);
}

TEST(BindingTool, CheckTicketNamesTheRequester) {
    test_support::TempDir dir("halvane-binding");
    std::array<uint8_t, 32> pk{}, seed{};
    std::array<uint8_t, 64> sk{};
    // A fixed seed yields the same key pair on every run.
    seed.fill(9);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    ht::Fields f;
    f.kid = ht::key_id(pk);
    f.host_id = 555000111;
    f.viewer_pk.fill(4);
    f.flags = 3;
    f.age_days = 12;
    f.name = "ann";
    // The ticket holds from 1000 to 1300. The cases ask at 1100, inside that span, and at 1421,
    // which is 121 past its end.
    f.not_before = 1000;
    f.not_after = 1300;
    const auto ticket = ht::make(f, sk);
    write(dir.sub("ticket"), std::string(ticket.begin(), ticket.end()));

    uint8_t digest[32];
    // The key id is worked out here from the first 8 bytes of the public key's SHA-256, separately
    // from key_id. The argument is thus 16 hex digits, a colon and 64 hex digits, and the
    // identified case passes only if both ways agree.
    crypto_hash_sha256(digest, pk.data(), pk.size());
    const std::string key =
        base::to_hex(std::span<const uint8_t>(digest, 8)) + ":" + base::to_hex(pk);
    // The right public key under a different id: the answer is unknown-key and not invalid, so the
    // id decides which key is tried.
    const std::string other_key = "0001020304050607:" + base::to_hex(pk);
    const std::string viewer = base::to_hex(f.viewer_pk);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    // Each refusal changes one thing from the identified case: the key id, the host id (555000112
    // for 555000111) or the time. The last case also puts --now first, so the options may come in
    // another order.
    const Case cases[] = {
        {"identified",
         {"--host-id", "555000111", "--viewer-key", viewer, "--now", "1100", "--key", key},
         "identified ann 12 1\n"},
        {"no key with its id",
         {"--host-id", "555000111", "--viewer-key", viewer, "--now", "1100", "--key", other_key},
         "unknown-key\n"},
        {"another host",
         {"--host-id", "555000112", "--viewer-key", viewer, "--now", "1100", "--key", key},
         "invalid\n"},
        {"expired",
         {"--now", "1421", "--host-id", "555000111", "--viewer-key", viewer, "--key", key},
         "invalid\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        args.insert(args.begin(), "check-ticket");
        const Outcome r = run(dir, args, dir.sub("ticket"));
        // A refused ticket still ends with status 0; the verdict is in the printed line.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
    // A host id that is no number is a usage error: status 2 and nothing on standard output,
    // unlike a refused ticket.
    const Outcome bad =
        run(dir, {"check-ticket", "--host-id", "x", "--viewer-key", viewer, "--now", "1"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
}

}  // namespace
