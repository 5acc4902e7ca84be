// The URL opener's scope, decided on the parsed address.
#include "app/opener_scope.h"

#include <gtest/gtest.h>

namespace {

// The scheme must be https and the host must match exactly apart from case, with no user part,
// foreign port or trailing dot. The donation host allows just the path `/card`, with or without a
// query. Backslashes, blanks, line breaks, an encoded host and dot segments, plain or encoded, are
// refused.
TEST(OpenerScope, Addresses) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://halvane.app/", true},
        {"https://halvane.app", true},
        {"https://HALVANE.app/help/start?x=1#top", true},
        {"HTTPS://halvane.app/a", true},
        {"https://donate.halvane.app/card", true},
        {"https://donate.halvane.app/card?amount=5", true},
        {"https://donate.halvane.app/cards", false},
        {"https://donate.halvane.app/", false},
        {"http://halvane.app/", false},
        {"https://halvane.app.evil.test/", false},
        {"https://evil.test/halvane.app/", false},
        {"https://user@halvane.app/", false},
        {"https://evil.test\\@halvane.app/", false},
        {"https://halvane.app:444/", false},
        {"https://halvane.app./", false},
        {"https://[::1]/", false},
        {"https://halvane.app/a b", false},
        {"https://halvane.app/\n", false},
        {"https://halvane%2eapp/", false},
        {"https://halvane.app/../x", false},
        {"https://donate.halvane.app/card/%2E%2E/x", false},
        {"x-apple.systempreferences:com.apple.preference.security", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"https://", false},
        {"https:///halvane.app", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(config::opener_allows(c.url), c.allowed);
    }
}

// Host and path are treated differently: the host is lowered for comparison, while the path keeps
// its case and loses the query and fragment.
TEST(OpenerScope, ParseSplitsHostAndPath) {
    const auto u = config::parse_https_url("https://Halvane.App/Docs/Page?q#f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host, "halvane.app");
    EXPECT_EQ(u->path, "/Docs/Page");
}

}  // namespace
