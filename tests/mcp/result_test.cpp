/*
 * Pins the exact JSON that tool results are made of, by dumping each value and comparing bytes.
 * Text and image blocks go into result() as the content array, while error() builds a complete
 * failed result from a code and a message. Keys are expected in sorted order, whatever order they
 * were given in.
 */
#include "mcp/tools/result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using namespace mcp::tools;

TEST(ToolResult, FailedResultBytes) {
    EXPECT_EQ(error(ErrorCode::SessionClosed, "no such session of yours: open_session first").dump(),
              R"({"content":[{"text":"session_closed: no such session of yours: open_session first","type":"text"}],)"
              R"("isError":true,"structuredContent":{"error":"session_closed",)"
              R"("message":"no such session of yours: open_session first"}})");
}

TEST(ToolResult, AlwaysCarriesItsThreeKeys) {
    // Empty content and null structured data still get their keys.
    EXPECT_EQ(result({}, nullptr, false).dump(), R"({"content":[],"isError":false,"structuredContent":null})");
    json::array_t blocks{text_block("Screenshot 2x1 of 4x2. Coordinates: pixels of this image.")};
    EXPECT_EQ(result(blocks, json{{"b", 1}, {"a", "/x"}}, true).dump(),
              R"({"content":[{"text":"Screenshot 2x1 of 4x2. Coordinates: pixels of this image.","type":"text"}],)"
              R"("isError":true,"structuredContent":{"a":"/x","b":1}})");
}

TEST(ToolResult, TextIsWrittenAsUtf8WithoutEscapingSlashOrCyrillic) {
    EXPECT_EQ(text_block("корзина/Trash \"x\"").dump(), R"({"text":"корзина/Trash \"x\"","type":"text"})");
}

TEST(ToolResult, ImageBlockIsStandardPaddedBase64) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* data;
    };
    // The lengths cover each padding: one byte gives "==", two give "=", three give none. The last
    // case yields "+" and "/", which the URL-safe alphabet would replace with "-" and "_".
    const Case cases[] = {
        {{}, ""},
        {{'f'}, "Zg=="},
        {{'f', 'o'}, "Zm8="},
        {{'f', 'o', 'o'}, "Zm9v"},
        {{0xfb, 0xff, 0xfe}, "+//+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(image_block(c.bytes, "image/jpeg").dump(),
                  std::string(R"({"data":")") + c.data + R"(","mimeType":"image/jpeg","type":"image"})");
    }
    // A long picture stays on one line.
    const std::vector<uint8_t> big(3000, 0x41);
    const std::string data = image_block(big, "image/png")["data"];
    // 3000 bytes are 1000 groups of three, each written as four characters, so no padding is
    // added.
    EXPECT_EQ(data.size(), 4000u);
    EXPECT_EQ(data.find('\n'), std::string::npos);
}

TEST(ToolResult, ErrorCodeNamesInTheirFixedOrder) {
    EXPECT_EQ(name(ErrorCode::Disabled), "disabled");
    EXPECT_EQ(name(ErrorCode::RateLimited), "rate_limited");
    // Pins the number as well as the name, so a code inserted earlier in the list is noticed here.
    EXPECT_EQ(static_cast<int>(ErrorCode::RateLimited), 22);
    EXPECT_EQ(name(ErrorCode::FieldNotEmpty), "field_not_empty");
    EXPECT_EQ(static_cast<int>(ErrorCode::SessionClosed), 32);
    EXPECT_EQ(name(ErrorCode::BadRequest), "bad_request");
    // A new code changes this count.
    EXPECT_EQ(kErrorCodeNames.size(), 34u);
}

}  // namespace
