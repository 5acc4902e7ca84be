// read-store: each store's reader, then its writer, as the host runs them.
#include "read_store.h"

#include <cstdio>

#include "engine/blocked.h"
#include "engine/grants.h"
#include "engine/host_settings.h"
#include "engine/native/store_write.h"
#include "engine/owner_binding.h"
#include "engine/pairs.h"
#include "mcp/names.h"

namespace tool {
namespace {

// Returns the success status so that callers can print and return in one statement.
int print(const std::string& text) {
    std::printf("%s\n", text.c_str());
    return 0;
}

// A missing file is the empty store; an invalid one is refused.
int device_grants(const engine::StoreText& file) {
    // Both branches give a result that is either a store or an error, so the missing file goes
    // through the same steps as a parsed one.
    const auto store = file.state == engine::StoreText::State::missing
                           ? engine::grants::Grants()
                           : engine::grants::Grants::from_text(file.bytes);
    // A parse error is carried over into text, so the one test below covers both a file that could
    // not be read as grants and a store that could not be written out.
    const auto text = store.ok() ? store.value().to_text() : engine::Error{store.error()};
    if (!text.ok()) {
        std::fprintf(stderr, "%s\n", text.error().c_str());
        return 1;
    }
    return print(text.value());
}

}  // namespace

// Each kind is parsed and then serialised again, so the output is the store's own form of the text
// and not a copy of the file.
int read_store(const std::string& kind, const std::string& path) {
    // Settings go first because read_path opens the file itself; the read and the unreadable test
    // below serve only the other kinds.
    if (kind == "settings")
        return print(engine::host_settings::to_text(engine::host_settings::as_saved(
            engine::host_settings::read_path(path).settings, mcp::names::kBundleId)));
    const auto file = engine::read_store(path);
    if (file.state == engine::StoreText::State::unreadable) {
        std::fprintf(stderr, "halvane-binding: cannot read %s: %s\n", path.c_str(),
                     file.error.c_str());
        return 1;
    }
    // Pairs and blocks have no separate case for a missing file: whatever bytes the read left go
    // to the parser, and no error is tested for.
    if (kind == "pairs") return print(engine::pairs::Pairs::from_text(file.bytes).to_text());
    if (kind == "blocked") return print(engine::blocked::Blocks::from_text(file.bytes).to_text());
    if (kind == "device-grants") return device_grants(file);
    // A missing owner-bindings file counts as version 1 with nothing in it.
    const auto bindings = file.state == engine::StoreText::State::missing
                              ? engine::owner_binding::Bindings()
                              : engine::owner_binding::Bindings::from_text(file.bytes);
    // The last kind needs no name test, as main lets only the known kinds through. As with device
    // grants, a parse error and a write error both end up in text.
    const auto text = bindings.ok() ? bindings.value().to_text() : engine::Error{bindings.error()};
    if (!text.ok()) {
        std::fprintf(stderr, "%s\n", text.error().c_str());
        return 1;
    }
    return print(text.value());
}

}  // namespace tool
