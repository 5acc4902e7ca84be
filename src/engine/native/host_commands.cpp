// engine_host_start and the host side's small commands.
#include "engine/native/host_commands.h"

#include <sodium.h>

#include "desk/zh.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/folders.h"
#include "engine/native/host_start.h"
#include "engine/native/now.h"
#include "engine/native/store_write.h"
#include "view/dial.h"

namespace engine {
namespace {

// The settings as stored; a damaged file is kept aside before the running host saves over it.
host_settings::Settings stored_settings(const std::string& folder) {
    host_settings::Read read = host_settings::read_file(folder);
    if (read.found == host_settings::Found::damaged) {
        (void)keep_aside(folder + "/" + std::string(host_settings::kFileName), read.text,
                         unix_now());
    }
    return read.settings;
}

// Every state other than present reads as no password, so a failed keychain read looks the same to
// the caller as an item that was never stored.
std::optional<SecretText> stored_password(const Services* services) {
    const account::SecretRead read = keychain_of(services).read(kPasswordItem);
    if (read.state() != account::SecretRead::State::present) return std::nullopt;
    return SecretText(read.value());
}

}  // namespace

Result<nlohmann::json> engine_host_start(Binding& b) {
    const bool assisting = assistance::active(b.engine);
    auto slot = b.engine.host.lock();
    if (assisting) {
        // While assistance is active, only a host started for it may answer with its status. An
        // ordinary host in the slot, or an empty slot, gives "assistance-starting".
        if (*slot && (*slot)->shared->assistance) return to_json((*slot)->shared->status());
        return Error{"assistance-starting"};
    }
    // A repeated start answers the running host's status. The slot stays locked from the look to
    // the end of launch_host, so two starts at once cannot both find it empty.
    if (*slot) return to_json((*slot)->shared->status());
    auto client = b.services ? b.services->client() : nullptr;
    if (!client || !client->signed_in()) return Error{"signed_out"};
    auto folder = state_dir(b.app.folders(), "host");
    if (!folder) return Error{folder.error()};
    const host_settings::Settings settings = stored_settings(folder.value());
    return launch_host(b, *slot, folder.value(), settings, stored_password(b.services.get()),
                       nullptr);
}

std::optional<std::string> engine_end_session(Engine& engine) {
    auto slot = engine.host.lock();
    if (!*slot) return std::string(kHostNotStarted);
    // Called with the slot still locked, so the host cannot be taken out of it while its handle is
    // in use.
    zh_end_session((*slot)->handle);
    return std::nullopt;
}

std::optional<std::string> engine_ask_permission(shell::AppHandle& app, std::string_view kind) {
    // The answer only says whether the request could be posted to the main thread; what the user
    // decides is not reported here.
    if (kind == "accessibility") return app.post([] { zh_ask_control(); });
    if (kind == "screen_recording") return app.post([] { (void)zh_ask_capture(); });
    return std::string("unknown permission");
}

Result<nlohmann::json> engine_pair_address(std::string_view secret) {
    auto bytes = dial::bytes32(secret);
    if (!bytes) return Error{"bad secret"};
    const dial::PairAddress a = dial::pair_address(*bytes, unix_now());
    // The decoded secret is wiped as soon as the address is derived; only the address and its
    // rotation time go out.
    sodium_memzero(bytes->data(), bytes->size());
    return nlohmann::json{{"address", a.address}, {"rotates_at", a.rotates_at}};
}

std::vector<uint8_t> own_wallpaper(const WallpaperFill& fill) {
    std::vector<uint8_t> buffer(kWallpaperBytes, 0);
    const size_t n =
        fill ? fill(buffer.data(), buffer.size()) : zh_own_wallpaper(buffer.data(), buffer.size());
    // The length is tested before the bytes, so the JPEG start marker is looked for only when at
    // least three bytes were written. A fill that answers more than the capacity, such as 60001,
    // counts as a picture that does not fit.
    if (n < 3 || n > kWallpaperBytes || buffer[0] != 0xff || buffer[1] != 0xd8 || buffer[2] != 0xff)
        return {};
    // Cuts off the unused zero bytes, so the vector's size is the length of the picture.
    buffer.resize(n);
    return buffer;
}

}  // namespace engine
