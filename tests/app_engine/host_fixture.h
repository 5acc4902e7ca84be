#pragma once
// A host for the binding's tests: the engine state, a recording application, a keychain kept in
// memory, and the native host on the headless platform with its real endpoint, registering at
// BRELLIX_RV when a test sets it (nowhere useful otherwise).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "desk/host_platform.h"
#include "engine/native/host_start.h"
#include "fake_app.h"
#include "memory_keychain.h"
#include "platform/thread_executor.h"
#include "support/temp_dir.h"

namespace apptest {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class HostFixture : public ::testing::Test {
  protected:
    HostFixture()
        : dir_("halvane-host"),
          app(folders_under(dir_.path())),
          engine(base::SystemClock::instance()),
          folder(dir_.path() + "/host") {
        static const auto executor = std::make_shared<platform::ThreadExecutor>();
        desk::set_platform_factory([] {
            return desk::headless_host_platform(executor, [](platform::Job job) { job(); });
        });
        std::filesystem::create_directories(folder);
        services->keychain = keychain;
    }
    ~HostFixture() override { engine::stop_host(engine); }

    engine::Result<nlohmann::json> launch(const engine::host_settings::Settings& settings = {},
                                          std::optional<std::string> password = std::nullopt) {
        std::optional<engine::SecretText> pw;
        if (password) pw.emplace(*password);
        auto slot = engine.host.lock();
        return engine::launch_host(binding, *slot, folder, settings, std::move(pw), nullptr);
    }
    // The running host's record (the test fails without one).
    engine::HostShared& shared() {
        auto slot = engine.host.lock();
        if (!*slot) throw std::runtime_error("no host");
        return *(*slot)->shared;
    }
    // The payloads of the events of that name, in order.
    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const auto& [n, payload] : app.recorded_events()) {
            if (n == name) out.push_back(payload);
        }
        return out;
    }

  private:
    test_support::TempDir dir_;

  protected:
    FakeApp app;
    engine::Engine engine;
    std::string folder;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<engine::Services> services = std::make_shared<engine::Services>();
    engine::Binding binding{app, engine, services};
};

}  // namespace apptest
