// Check, download and install over the two slots.
#include "app/updates/updater.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "app/config.h"
#include "app/updates/install.h"
#include "app/updates/install_id.h"
#include "app/updates/minisign.h"
#include "base/base64.h"
#include "platform/test_switches.h"

namespace updates {
namespace {

namespace fs = std::filesystem;
using engine::Error;

// Carries an update from check through download to install, with app::Updates holding what passes
// between the steps. check replaces the pending offer, download works on a copy of it and puts the
// archive into the ready slot once verify has accepted it, and install takes it out of there. Each
// slot has its own mutex, held only while the slot is read or changed, not during network or disk
// work. The steps take their surroundings from a Settings, which current fills for the running
// program.
constexpr std::string_view kNotConfigured = "the updater is not configured";

std::optional<std::string> base64_text(const std::string& b64) {
    const auto bytes = base::from_base64(b64);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// With the error code overload a failure gives an empty path instead of an exception; layout_root
// then finds no layout.
fs::path running_file() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

// ROOT when `exe` is ROOT/versions/VERSION/bin/brellix-desktop.
std::optional<std::string> layout_root(const fs::path& exe) {
    // From /opt/x/versions/1.4.0/bin/brellix-desktop the parents are bin, 1.4.0 and versions, and
    // the root is /opt/x. The name of the version folder is not tested.
    const fs::path bin = exe.parent_path(), version = bin.parent_path(),
                   versions = version.parent_path();
    if (exe.filename() != "brellix-desktop" || bin.filename() != "bin" ||
        versions.filename() != "versions")
        return std::nullopt;
    return versions.parent_path().string();
}

// The signature check, then the signed version against the offered one.
std::optional<std::string> verify(const Settings& s, const Offer& offer,
                                  const std::vector<uint8_t>& archive) {
    // Returns nothing on success, else the error text. A missing key, bad base64 and an unreadable
    // key file all end in the same message below.
    const auto key_text = s.pubkey ? base64_text(*s.pubkey) : std::nullopt;
    const auto key = key_text ? minisign::read_public_key(*key_text) : std::nullopt;
    if (!key) return "the updater's public key cannot be read";
    const auto sig_text = base64_text(offer.signature);
    const auto sig = sig_text ? minisign::read_signature(*sig_text) : std::nullopt;
    if (!sig) return "the update's signature cannot be read";
    if (auto error = minisign::verify(*key, *sig, archive)) return error;
    // The offered version comes from the reply, not from the signature. Without this comparison an
    // older archive with a valid signature could be installed under a newer number.
    const auto signed_version = minisign::comment_field(sig->trusted_comment, "version");
    if (!signed_version) return "the signature names no version";
    const auto parsed = parse_version(*signed_version);
    std::string_view bare = *signed_version;
    while (!bare.empty() && bare.front() == 'v') bare.remove_prefix(1);
    // Versions are compared by value, so a signed "v1.2.0" matches an offered "1.2.0".
    const bool same = parsed ? *parsed == offer.version : bare == offer.version.text();
    if (!same) return "the signature was made for another version";
    return std::nullopt;
}

}  // namespace

Settings current(const std::string& data_dir) {
    Settings s;
    s.base = config::api_url();
    s.pubkey = config::updater_pubkey();
    if (const char* key = platform::test_switch("ZENTRA_UPDATER_PUBKEY")) s.pubkey = key;
    s.data_dir = data_dir;
    s.version = std::string(config::kVersion);
    const fs::path exe = running_file();
    s.root = layout_root(exe);
    // Replaces only the root; the folder test below still looks at the folder of the running file.
    if (const char* root = platform::test_switch("ZENTRA_UPDATER_ROOT")) s.root = root;
    // If the running file could not be read, the path is empty and access fails, so the folder
    // counts as not writable.
    s.program_folder_writable = ::access(exe.parent_path().c_str(), W_OK) == 0;
    s.transfer.user_agent = "halvane-updater/" + s.version;
    // A steady clock, so that setting the system time does not upset the spacing of progress
    // messages.
    s.transfer.now_ms = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    return s;
}

nlohmann::json config(const Settings& s) {
    // No administrator prompt here: a folder the user cannot write is the system packages' to update.
    if (!s.program_folder_writable) return "native-os-repository";
    // The root is tested before it is dereferenced. Updates are on only with a writable root, a
    // non-empty key and a base URL together.
    return s.root && ::access(s.root->c_str(), W_OK) == 0 && s.pubkey && !s.pubkey->empty() &&
           s.base.has_value();
}

engine::Result<nlohmann::json> check(app::Updates& u, const Settings& s,
                                     const std::string& channel) {
    // config can also return a string, so the comparison with true refuses that as well as false.
    if (config(s) != true) return Error{std::string(kNotConfigured)};
    // The channel goes into the URL unescaped, so only these two words may pass.
    if (channel != "beta" && channel != "stable") return Error{"unknown channel"};
    const auto id = install_id(s.data_dir);
    if (!id) return Error{id.error()};
    // For version 1.4.0 on beta the path is /v1/app/update/linux/x86_64/1.4.0?channel=beta,
    // followed by the install id.
    const std::string url = *s.base + "/v1/app/update/" + std::string(kTarget) + "/" +
                            std::string(kArch) + "/" + s.version + "?channel=" + channel +
                            "&install=" + id.value();
    const auto reply = get_offer(url, s.transfer);
    if (!reply) return Error{reply.error()};
    std::optional<Offer> offer;
    // A 204 leaves `offer` empty, which clears the pending offer below and answers null.
    if (reply.value().status != 204) {
        if (reply.value().status < 200 || reply.value().status > 299)
            return Error{"the update check failed with status " +
                         std::to_string(reply.value().status)};
        auto read = read_offer(reply.value().body);
        if (!read) return Error{read.error()};
        const auto running = parse_version(s.version);
        // An equal or older version counts as no offer. If the running version cannot be parsed
        // there is nothing to compare with, and the offer is accepted.
        if (!running || read.value().version > *running) offer = std::move(read).value();
    }
    // Built before `offer` is moved into the pending slot. The error returns above leave an
    // earlier pending offer in place.
    nlohmann::json answer = offer ? found(*offer) : nlohmann::json(nullptr);
    std::lock_guard hold(u.pending_mutex);
    u.pending = std::move(offer);
    return answer;
}

engine::Result<nlohmann::json> download(app::Updates& u, const Settings& s,
                                        const std::function<void(Progress)>& on_progress) {
    std::optional<Offer> offer;
    {
        std::lock_guard hold(u.pending_mutex);
        // A copy, so the mutex is free during the download. A check in the meantime may replace
        // the pending offer, but this download goes on with its own.
        offer = u.pending;
    }
    if (!offer) return Error{"nothing to download"};
    const uint64_t size = size_bytes(offer->raw);
    // The offered size is itself the cap: with 5,000,000 offered, one byte more ends the download.
    // Without a size the cap is 256 MiB.
    auto archive = fetch(*offer, size ? size : kDefaultCapBytes, s.transfer, on_progress);
    if (!archive) return Error{archive.error()};
    if (auto error = verify(s, *offer, archive.value())) return Error{*error};
    std::lock_guard hold(u.ready_mutex);
    // Replaces an archive that is already waiting. The pending offer stays, so the download can be
    // repeated.
    u.ready.emplace(std::move(*offer), std::move(archive).value());
    return nlohmann::json(nullptr);
}

std::optional<std::string> install(app::Updates& u, const Settings& s) {
    std::optional<std::pair<Offer, std::vector<uint8_t>>> taken;
    {
        std::lock_guard hold(u.ready_mutex);
        // Swapping with an empty value lets one caller have the archive and a second find nothing.
        // It is not put back when the install fails, so another try needs a new download.
        taken.swap(u.ready);
    }
    if (!taken) return "nothing to install";
    if (!s.root) return std::string(kNotConfigured);
    return install_archive(*s.root, taken->first.version.text(), taken->second);
}

// The running file lies under versions/VERSION, so starting it again would bring back the same
// version. In a layout the path therefore goes through "current".
std::string launch_path() {
    const fs::path exe = running_file();
    if (const char* root = platform::test_switch("ZENTRA_UPDATER_ROOT"))
        return std::string(root) + "/current/" + std::string(kProgram);
    if (const auto root = layout_root(exe)) return *root + "/current/" + std::string(kProgram);
    return exe.string();
}

}  // namespace updates
