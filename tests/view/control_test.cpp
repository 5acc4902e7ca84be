/*
 * Checks the exact text of the pairing payload and which control keys are forwarded, with near
 * misses that must be refused.
 */
#include "view/control.h"

#include <gtest/gtest.h>

namespace {

TEST(Control, PairPayloadIsCompactJsonInKeyOrder) {
    dial::Bytes32 secret, key;
    secret.fill(0xab);
    key.fill(0x01);
    std::string key_hex, secret_hex;
    for (int i = 0; i < 32; ++i) {
        key_hex += "01";
        secret_hex += "ab";
    }
    // The name's quotes are escaped and its Cyrillic letters stay as UTF-8. The keys come out
    // alphabetically, not in argument order.
    EXPECT_EQ(control::pair_payload("Офис \"2\"", secret, key),
              "{\"host_key\":\"" + key_hex + "\",\"name\":\"Офис \\\"2\\\"\",\"secret\":\"" + secret_hex + "\"}");
    // An empty name yields no payload at all, rather than JSON with an empty name.
    EXPECT_EQ(control::pair_payload("", secret, key), "");
}

TEST(Control, ForwardedKeys) {
    const char* yes[] = {"os",       "pad",      "size",       "idle",        "input",       "mouse",   "files",
                         "front",    "sound",    "device",     "cursor",      "version",     "address", "dropped",
                         "displays", "elevated", "transfer",   "clipboard",   "mouse-lock",  "view-state",
                         "cards-seen", "game-front", "agent-state", "game-action", "ctrl-alt-del"};
    EXPECT_EQ(std::size(yes), 25u);
    for (const char* k : yes) EXPECT_TRUE(control::forwarded(k)) << k;
    // Matching is exact: a different case, a shortened key, a trailing space or a newline is
    // enough to fail.
    for (const char* k : {"Mouse", "mouse-loc", "pair", "", "os ", "ctrl-alt-del\n"}) EXPECT_FALSE(control::forwarded(k)) << k;
}

}  // namespace
