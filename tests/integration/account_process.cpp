/*
 * Answers questions about a running account service from what it leaves behind: confirmation codes
 * come from mail.txt in its state folder, request counts from the lines it prints.
 */
#include "account_process.h"

#include <algorithm>

#include "password_steps.h"
#include "support/build_path.h"

namespace itest {

AccountProcess::AccountProcess(const std::string& state_dir, std::vector<std::string> extra)
    : service_(HALVANE_ACCOUNT_BIN, state_dir, std::move(extra)), state_dir_(state_dir) {}

std::string AccountProcess::mailed_code(const std::string& email) const {
    return device_tool::mailed_code(state_dir_ + "/mail.txt", email);
}

int AccountProcess::requests(const std::string& request, int at_least,
                             std::chrono::milliseconds limit) const {
    const std::string whole = "request " + request;
    // The space stops longer paths from matching: "GET /v1/me" counts "request GET /v1/me 200" but
    // not "request GET /v1/menu 200".
    const std::string prefix = whole + " ";
    const auto count = [&](const std::vector<std::string>& lines) {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l == whole || l.rfind(prefix, 0) == 0;
        }));
    };
    (void)service_.wait_lines([&](const auto& lines) { return count(lines) >= at_least; }, limit);
    // Counted afresh, so a passed deadline returns the smaller number.
    return count(service_.lines());
}

}  // namespace itest
