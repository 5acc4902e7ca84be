// The in-memory secret store of the development tool.
#include "memory_access.h"

namespace device_tool {

MemoryAccess::~MemoryAccess() {
    for (auto& [name, value] : items_) account::wipe(value);
}

account::SecretRead MemoryAccess::read(std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(name);
    if (it == items_.end()) return account::SecretRead::absent();
    return account::SecretRead::present(it->second);
}

account::SecretWrite MemoryAccess::write(std::string_view name, std::string_view value) {
    std::lock_guard lock(mutex_);
    // A new name gets an empty slot here, so first write and replacement share one path. The old
    // text is wiped before assign, which may move to new memory and free the old unwiped.
    std::string& slot = items_[std::string(name)];
    account::wipe(slot);
    slot.assign(value);
    return {};
}

account::SecretWrite MemoryAccess::remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(name);
    if (it != items_.end()) {
        // Must precede erase, which would free the memory with the text still in it.
        account::wipe(it->second);
        items_.erase(it);
    }
    return {};
}

}  // namespace device_tool
