// The viewer's sound object on a scripted decoder and a headless device: what it plays, what it
// only counts, and that nothing is pulled after the device gives up or the player stops.
#include <gtest/gtest.h>

#include <algorithm>

#include "desk/sound_player.h"
#include "platform/headless/sound_decoder.h"
#include "platform/headless/sound_output.h"

namespace {

using platform::headless::HeadlessSoundOutput;
using platform::headless::ScriptedSoundDecoder;
using platform::headless::tone_packet;

constexpr int16_t kLevel = 1000;
constexpr uint64_t kStepUs = 10'000;

struct Rig {
    HeadlessSoundOutput* device = nullptr;
    std::unique_ptr<desk::SoundPlayer> player;

    Rig(bool decoder, bool output, bool silent) {
        auto out = output ? std::make_unique<HeadlessSoundOutput>() : nullptr;
        // Without a decoder the player has nothing to play and lets the device go at once.
        device = decoder ? out.get() : nullptr;
        player = std::make_unique<desk::SoundPlayer>(
            decoder ? std::make_unique<ScriptedSoundDecoder>() : nullptr, std::move(out), silent);
    }
    // Packets arrive every 10 ms and the device pulls every 10 ms, 100 ms behind.
    void play(uint32_t packets) {
        const auto p = tone_packet(kLevel);
        for (uint32_t i = 0; i < packets; ++i) {
            player->put(i + 1, i * kStepUs, p.data(), p.size());
            if (device != nullptr && i >= 10) device->pull_at(i * kStepUs);
        }
    }
    bool heard() const {
        const auto& s = device->played();
        return std::find(s.begin(), s.end(), kLevel) != s.end();
    }
};

TEST(SoundPlayer, PlaysOrOnlyCounts) {
    struct Case {
        const char* name;
        bool decoder, output, silent;
        bool plays, heard;
    };
    const Case cases[] = {
        {"decoder and device", true, true, false, true, true},
        {"silent switch: the device runs, nothing is heard", true, true, true, true, false},
        {"no device", true, false, false, false, false},
        {"no decoder", false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.decoder, c.output, c.silent);
        rig.play(40);
        EXPECT_EQ(40u, rig.player->packets());
        EXPECT_EQ(c.plays, rig.player->can_play());
        EXPECT_EQ(c.plays, rig.player->decoded() > 0);
        if (rig.device == nullptr) continue;
        EXPECT_EQ(c.plays, !rig.device->played().empty());
        if (c.plays) {
            EXPECT_EQ(c.heard, rig.heard());
        }
    }
}

TEST(SoundPlayer, NothingIsPulledAfterTheDeviceGivesUpOrThePlayerStops) {
    {
        Rig rig(true, true, false);
        rig.play(20);
        rig.device->give_up("gone");
        EXPECT_FALSE(rig.player->can_play());
        EXPECT_FALSE(rig.device->pull_at(300'000));
        rig.play(5);  // later packets still count and start nothing
        EXPECT_EQ(25u, rig.player->packets());
        EXPECT_FALSE(rig.device->pull_at(400'000));
    }
    {
        Rig rig(true, true, false);
        rig.play(20);
        rig.player->stop();
        rig.play(5);
        EXPECT_EQ(25u, rig.player->packets());
        EXPECT_FALSE(rig.device->pull_at(400'000));
    }
}

}  // namespace
