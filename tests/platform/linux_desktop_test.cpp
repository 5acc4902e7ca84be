// The Linux desktop facts that need no display: the battery in /sys, GNOME's wallpaper setting
// (on GSettings' key-file store), the pictures made from files, and an accessibility tree that is
// not there.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/accessibility.h"
#include "platform/image_codec.h"
#include "platform/linux_desktop.h"
#include "platform/pictures.h"
#include "platform/uri_list.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Ends the text with a newline, as the kernel's own files in /sys do, so the reader has to cope
// with "Battery" followed by a line break.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

TEST(LinuxDesktop, OnlyABatteryOfTheSystemMakesALaptop) {
    struct Supply {
        const char* name;
        const char* type;
        const char* scope;  // nullptr: no scope file
    };
    struct Case {
        const char* name;
        std::vector<Supply> supplies;
        bool laptop;
    };
    const Case cases[] = {
        {"a desktop on mains", {{"AC", "Mains", nullptr}}, false},
        {"a wireless mouse's battery", {{"AC", "Mains", nullptr}, {"hidpp_battery_0", "Battery", "Device"}}, false},
        {"a laptop's battery", {{"AC", "Mains", nullptr}, {"BAT0", "Battery", nullptr}}, true},
        {"a battery that says it is the system's", {{"BAT1", "Battery", "System"}}, true},
        {"no supplies at all", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        // Made up front so that the case without supplies reads an existing, empty folder; the
        // missing folder is checked separately after the loop.
        fs::create_directories(dir.path());
        for (const auto& s : c.supplies) {
            write(fs::path(dir.path()) / s.name / "type", s.type);
            // Without a scope file the battery counts as the system's own, as the BAT0 case
            // expects; "Device" rules it out.
            if (s.scope) write(fs::path(dir.path()) / s.name / "scope", s.scope);
        }
        EXPECT_EQ(platform::own_battery(dir.path()), c.laptop);
    }
    EXPECT_FALSE(platform::own_battery("/nonexistent/power_supply"));
}

TEST(LinuxDesktop, TheWallpaperIsGnomesPictureForTheColourScheme) {
    test_support::TempDir dir;
    // GSettings takes its store once per process: the key-file store in a folder of this test.
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    // The key-file store lives below the user's configuration folder, so this keeps the test from
    // changing real desktop settings.
    setenv("XDG_CONFIG_HOME", dir.sub("config").c_str(), 1);
    // The space in the name has to be escaped in the URI and restored when the setting is turned
    // back into a path. The files hold plain text, as only their paths are compared.
    const std::string light = dir.sub("light one.png"), dark = dir.sub("dark.jpg");
    std::ofstream(light) << "light";
    std::ofstream(dark) << "dark!";
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // g_settings_new aborts the process when a schema is missing, so it is looked up first and the
    // test skipped if it is not there.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.background", TRUE) : nullptr;
    if (schema == nullptr) GTEST_SKIP() << "GNOME's settings schemas are not installed";
    g_settings_schema_unref(schema);
    GSettings* bg = g_settings_new("org.gnome.desktop.background");
    GSettings* ui = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_string(bg, "picture-uri", platform::file_uri(light).c_str());
    g_settings_set_string(bg, "picture-uri-dark", platform::file_uri(dark).c_str());
    g_settings_set_string(ui, "color-scheme", "default");
    // Writes out pending changes before gnome_wallpaper reads the settings; the later syncs do the
    // same.
    g_settings_sync();
    auto got = platform::gnome_wallpaper();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->path, light);

    g_settings_set_string(ui, "color-scheme", "prefer-dark");
    g_settings_sync();
    got = platform::gnome_wallpaper();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->path, dark);

    // The dark scheme is still set and the light picture still exists, so an empty result shows
    // there is no falling back to the light one.
    g_settings_set_string(bg, "picture-uri-dark", "file:///nowhere/at/all.png");
    g_settings_sync();
    EXPECT_FALSE(platform::gnome_wallpaper()) << "a picture that is not there";
    g_object_unref(bg);
    g_object_unref(ui);
}

TEST(LinuxDesktop, PicturesBecomePngAndSmallJpegs) {
    auto pictures = platform::linux_pictures();
    // A one-pixel BMP, blue.
    const std::vector<uint8_t> bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0,
                                      0,   0,   1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0,
                                      0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};
    // The header puts the pixels at offset 54: three bytes, blue first, and one byte of padding to
    // bring the row to four, 58 in all.
    const auto png = pictures->to_png(bmp);
    ASSERT_TRUE(png);
    EXPECT_EQ(platform::image_format(*png), platform::ImageFormat::kPng);
    platform::DecodedImage decoded;
    ASSERT_TRUE(platform::decode_image(*png, 4, &decoded));
    EXPECT_EQ(decoded.bgra[0], 255) << "blue stays blue";
    EXPECT_FALSE(pictures->to_png({'n', 'o', 'p', 'e'}));

    // A noisy picture: quality decides its size, and a limit nothing meets gives nothing.
    test_support::TempDir dir;
    std::vector<uint8_t> noise(300 * 200 * 4);
    // The product is formed before the shift and the cast keeps its bits 24 to 31: i = 1 gives 158
    // and i = 2 gives 60. Neighbouring bytes jump about, which JPEG compresses badly, so quality
    // has a clear effect on size.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 2654435761u >> 24);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(platform::encode_jpeg(noise.data(), 300, 200, 1200, platform::PixelLayout::kRgba, 95, &jpeg));
    const std::string path = dir.sub("noise.jpg");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    // A last argument of 0 sets no size limit, and this result is the yardstick for the limits
    // below.
    const auto any = pictures->file_to_jpeg(path, 640, 0);
    ASSERT_TRUE(any);
    platform::ImageSize size;
    ASSERT_TRUE(platform::image_size(*any, &size));
    EXPECT_EQ(size.width, 300) << "never made bigger";
    // One byte less than the unlimited result, so the same encoding cannot be returned again and a
    // smaller one has to be found.
    const auto small = pictures->file_to_jpeg(path, 640, any->size() - 1);
    ASSERT_TRUE(small) << "a lower quality fits";
    EXPECT_LT(small->size(), any->size());
    // A JPEG's tables alone take more than 100 bytes, so no quality can meet this limit.
    EXPECT_FALSE(pictures->file_to_jpeg(path, 640, 100));
    EXPECT_FALSE(pictures->file_to_jpeg(dir.sub("missing.jpg"), 640, 0));
}

TEST(LinuxDesktop, WithoutASessionBusNothingIsUnderThePointer) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because the pointer from getenv may no longer be valid once the variable is removed.
    const std::string saved = bus ? bus : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::linux_accessibility()->element_at(10, 10, 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "no wait for a bus";
    // Put back only if it was set before, so later tests in this process find the environment as
    // it was; an unset variable stays unset instead of becoming empty.
    if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
