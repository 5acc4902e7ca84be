// The viewer's event texts, byte for byte, each read back by a strict JSON reader; the host's
// pointer blob and the "cursor" event made from it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.h"
#include "desk/cursor_blob.h"
#include "desk/viewer_json.h"
#include "platform/image_codec.h"

namespace {

using desk::offer_json;
using desk::save_json;
using desk::send_json;

// Fails on anything but one well-formed JSON value in valid UTF-8.
void parses(const std::string& text) {
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
}

TEST(ViewerJson, SaveAndSendTexts) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {save_json(3, 10, 100, 0, nullptr, nullptr),
         R"({"save":3,"got":10,"total":100,"state":"run","error":0})"},
        {save_json(3, 100, 100, 1, nullptr, "/home/a/x.txt"),
         R"({"save":3,"got":100,"total":100,"state":"done","error":0,"path":"/home/a/x.txt"})"},
        {save_json(-4, 0, 0, -6, nullptr, ""),
         R"({"save":-4,"got":0,"total":0,"state":"cancelled","error":6})"},
        {save_json(5, 1, 2, -23, "drag", nullptr),
         R"({"save":5,"got":1,"total":2,"state":"failed","error":23,"kind":"drag"})"},
        {save_json(5, 18446744073709551615u, 0, 1, "paste", "/a \"b\"\tc\\"),
         R"({"save":5,"got":18446744073709551615,"total":0,"state":"done","error":0,"kind":"paste","path":"/a \"b\"\u0009c\\"})"},
        {send_json(7, 0, 0), R"({"send":7,"got":0,"total":0,"state":"run","error":0})"},
        {send_json(7, 5, 10), R"({"send":7,"got":5,"total":10,"state":"run","error":0})"},
        {send_json(7, 10, 10), R"({"send":7,"got":10,"total":10,"state":"done","error":0})"},
        {desk::dropped_json(3, 10'000'000), R"({"items":3,"size":10000000})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, c.got);
        parses(c.got);
    }
}

TEST(ViewerJson, PasteIdsNeverMeetSaveIds) {
    EXPECT_EQ(0x40000001, desk::paste_save_id(1));
    EXPECT_EQ(0x40000000, desk::paste_save_id(0x40000000));
    EXPECT_EQ(0x7FFFFFFF, desk::paste_save_id(-1));
}

struct TransferOffer {
    std::vector<zn_fx_offer_thing> things;
    zn_fx_offer_info info() const {
        return zn_fx_offer_info{9, 1, 0, 0, nullptr, uint32_t(things.size()), things.data()};
    }
};

TEST(ViewerJson, OfferTexts) {
    const TransferOffer mixed{{{2, 10, "a.png"}, {1, 0, "Fotos"}, {2, 20, "b.png"}}};
    EXPECT_EQ(
        R"({"offer":9,"from":"drag","items":[{"name":"a.png","kind":"picture","size":10},{"name":"Fotos","kind":"folder","size":0},{"name":"b.png","kind":"picture","size":20}]})",
        offer_json(mixed.info(), "drag").value_or("none"));
    const TransferOffer names{{{0, 5, "r\xC3\xA9sum\xC3\xA9 \"1\"\x1f"}, {7, 6, "bad\xFF\xC3"}}};
    const auto text = offer_json(names.info(), "clipboard");
    ASSERT_TRUE(text);
    EXPECT_EQ(
        "{\"offer\":9,\"from\":\"clipboard\",\"items\":[{\"name\":\"r\xC3\xA9sum\xC3\xA9 "
        "\\\"1\\\"\\u001f\",\"kind\":\"file\",\"size\":5},{\"name\":"
        "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\","
        "\"kind\":\"file\",\"size\":6}]}",
        *text);
    parses(*text);
    EXPECT_FALSE(offer_json(TransferOffer{{{2, 1, "a.png"}, {2, 1, "b.png"}}}.info(), "drag"));
    EXPECT_FALSE(offer_json(TransferOffer{}.info(), "drag"));
    EXPECT_FALSE(nlohmann::json::accept("\"\xFF\""));  // the reader is strict about UTF-8
}

std::vector<uint8_t> cursor_blob(int w, int h, int x, int y, size_t pixels_bytes) {
    std::vector<uint8_t> b = {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                              uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8)};
    for (size_t i = 0; i < pixels_bytes; ++i) b.push_back(uint8_t(i * 7));
    return b;
}

TEST(CursorBlob, TheFormatsRules) {
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
        bool taken, hidden;
    };
    const Case cases[] = {
        {"4x3 with its pixels", cursor_blob(4, 3, 3, 2, 48), true, false},
        {"128 wide", cursor_blob(128, 1, 0, 0, 512), true, false},
        {"129 wide", cursor_blob(129, 10, 0, 0, 129 * 40), false, false},
        {"0x0 hides", cursor_blob(0, 0, 5, 5, 0), true, true},
        {"0 high hides", cursor_blob(16, 0, 0, 0, 0), true, true},
        {"hot spot outside", cursor_blob(4, 3, 4, 0, 48), false, false},
        {"a pixel short", cursor_blob(4, 3, 0, 0, 44), false, false},
        {"a pixel more", cursor_blob(4, 3, 0, 0, 52), false, false},
        {"short header", {1, 0, 1, 0, 0}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = desk::parse_cursor_blob(c.blob.data(), c.blob.size());
        ASSERT_EQ(c.taken, got.has_value());
        if (!got) continue;
        EXPECT_EQ(c.hidden, got->hidden);
        if (c.hidden) {
            EXPECT_EQ("none", desk::cursor_event_text(*got).value_or(""));
            EXPECT_EQ(1, got->image.width);
            EXPECT_EQ(std::vector<uint8_t>(4, 0), got->image.bgra);
        }
    }
}

TEST(CursorBlob, TheEventCarriesTheHotSpotAndThePixelsAsPng) {
    const auto blob = cursor_blob(4, 3, 3, 2, 48);
    const auto cursor = desk::parse_cursor_blob(blob.data(), blob.size());
    ASSERT_TRUE(cursor);
    const std::string text = desk::cursor_event_text(*cursor).value_or("");
    const std::string prefix = "3 2 data:image/png;base64,";
    ASSERT_EQ(prefix, text.substr(0, prefix.size()));
    const auto png = base::from_base64(text.substr(prefix.size()));
    ASSERT_TRUE(png);
    platform::DecodedImage image;
    ASSERT_TRUE(platform::decode_image(*png, 1000, &image));
    EXPECT_EQ(4, image.width);
    EXPECT_EQ(3, image.height);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin() + 8, blob.end()), image.bgra);
}

}  // namespace
