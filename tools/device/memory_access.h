#pragma once
// A secret store that lives in memory only and dies with the process: nothing is written
// anywhere. Values are wiped when they are replaced, removed or dropped.
#include <map>
#include <mutex>
#include <string>

#include "account/keychain.h"

namespace device_tool {

class MemoryAccess final : public account::keychain::SecretAccess {
  public:
    ~MemoryAccess() override;
    account::SecretRead read(std::string_view name) override;
    account::SecretWrite write(std::string_view name, std::string_view value) override;
    account::SecretWrite remove(std::string_view name) override;

  private:
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> items_;
};

}  // namespace device_tool
