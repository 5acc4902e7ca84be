// halvane-place-client: sends one request to the file place and prints every line of its answer.
// A development and test tool.
//   halvane-place-client SOCKET state | list C | fetch C i=N|k=N TO
// Exit status: 0 after a final answer, 1 when none came (the reason on standard error), 2 for bad
// arguments or nobody at the socket.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desk/place_client.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: halvane-place-client SOCKET state\n"
                 "       halvane-place-client SOCKET list C\n"
                 "       halvane-place-client SOCKET fetch C i=N|k=N TO\n");
}

std::optional<long long> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0') return std::nullopt;
    return n;
}

// The request line of the arguments after SOCKET.
std::optional<std::string> request(int argc, char** argv) {
    const std::string op = argv[2];
    nlohmann::ordered_json r{{"op", op}};
    if (op == "state" && argc == 3) return r.dump();
    if (argc < 4) return std::nullopt;
    const auto c = number(argv[3]);
    if (!c) return std::nullopt;
    r["c"] = *c;
    if (op == "list" && argc == 4) return r.dump();
    if (op != "fetch" || argc != 6) return std::nullopt;
    const std::string which = argv[4];
    const auto n = number(which.substr(2));
    if (which.size() < 3 || (which[0] != 'i' && which[0] != 'k') || which[1] != '=' || !n) {
        return std::nullopt;
    }
    r[std::string(1, which[0])] = *n;
    r["to"] = argv[5];
    return r.dump();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        usage();
        return 2;
    }
    const auto line = request(argc, argv);
    if (!line) {
        usage();
        return 2;
    }
    const auto asked = desk::place::ask_place(argv[1], *line, [](const std::string& answer) {
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    });
    if (asked == desk::place::Asked::no_place || asked == desk::place::Asked::unreachable) {
        std::fprintf(stderr, "halvane-place-client: %s (%s)\n", desk::place::asked_text(asked),
                     argv[1]);
        return 2;
    }
    if (asked != desk::place::Asked::answered) {
        std::fprintf(stderr, "halvane-place-client: %s\n", desk::place::asked_text(asked));
        return 1;
    }
    return 0;
}
