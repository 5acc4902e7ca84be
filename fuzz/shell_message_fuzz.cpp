// The shell's readers of page and launcher input on any bytes: a page's command message gets
// exactly one well-formed reply, the opener never lets a host with a user part or port through,
// and an autostart Exec line reads back the arguments it was written from.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/opener_scope.h"
#include "app/shell/autostart.h"
#include "app/shell/bridge.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    shell::Bridge bridge([](const std::string&, std::string) {},
                         [] { return std::vector<std::string>{"main", "pill"}; });
    bridge.set_handler([](shell::Invocation& call) {
        if (call.channel("onProgress")) call.channel("onProgress")->send(call.args);
        call.resolver.resolve(call.args);
        return true;
    });
    for (const char* label : {"main", "pill"}) {
        int replies = 0;
        bridge.on_message(label, text, [&](std::string reply) {
            ++replies;
            const auto r = nlohmann::json::parse(reply, nullptr, false);
            CHECK(r.is_object() && r["ok"].is_boolean());
        });
        CHECK(replies == 1);
    }

    if (const auto url = config::parse_https_url(text)) {
        CHECK(!url->host.empty());
        CHECK(url->host.find_first_of("@:/\\%") == std::string::npos);
        CHECK(url->path.starts_with('/'));
    }
    (void)config::opener_allows(text);
    (void)shell::parse_desktop_exec(text);

    // Arguments split at NUL bytes (an argument never holds one) survive the Exec line.
    std::vector<std::string> args{""};
    for (const char c : text) {
        if (c) {
            args.back().push_back(c);
        } else {
            args.emplace_back();
        }
    }
    const auto back = shell::parse_desktop_exec(shell::desktop_exec_value(args));
    CHECK(back && *back == args);
    return 0;
}
