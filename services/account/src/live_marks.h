#pragma once
// The live marks of the account service: per account and opaque slot, which device holds the
// slot, under which lease, since when and whether an AI agent drives the session. A mark that is
// not renewed for 30 seconds lapses. Kept in memory only: a mark lives for seconds, and a restart
// only makes the holders renew. Not thread-safe: the service calls it under its own lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "account/live.h"

namespace acctsvc {

inline constexpr uint64_t kLiveLapseS = 30;

// The device a request came from, as marks name it.
struct LiveDevice {
    std::string id;
    std::string name;
    std::string platform;
};

class LiveMarks {
  public:
    // Holds or renews the slot for the device. A slot that another device holds under a mark
    // that has not lapsed is refused: that device's name is answered.
    std::optional<std::string> hold(const std::string& account, const std::string& slot,
                                    const LiveDevice& device, bool agent, const std::string& lease,
                                    uint64_t now_s);
    // Ends the mark held under this lease; another lease changes nothing.
    void release(const std::string& account, const std::string& slot, const std::string& lease);
    // The account's marks that have not lapsed, in slot order, "mine" for the given device.
    // Drops every mark of the account (it is deleted).
    void forget(const std::string& account) { marks_.erase(account); }
    std::vector<account::live::Mark> list(const std::string& account, const std::string& device_id,
                                          uint64_t now_s);

  private:
    struct Held {
        LiveDevice device;
        bool agent = false;
        std::string lease;
        uint64_t since_s = 0;
        uint64_t renewed_s = 0;
    };
    // Drops the account's lapsed marks.
    void lapse(const std::string& account, uint64_t now_s);

    std::map<std::string, std::map<std::string, Held>> marks_;  // account -> slot -> mark
};

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_text(uint64_t unix_s);

}  // namespace acctsvc
