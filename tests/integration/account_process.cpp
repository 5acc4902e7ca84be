#include "account_process.h"

#include <fstream>
#include <sstream>

namespace itest {

AccountProcess::AccountProcess(const std::string& state_dir, std::vector<std::string> extra)
    : service_(HALVANE_ACCOUNT_BIN, state_dir, std::move(extra)), state_dir_(state_dir) {}

std::string AccountProcess::mailed_code(const std::string& email) const {
    std::ifstream in(state_dir_ + "/mail.txt");
    std::string line, code;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string who, what;
        if (words >> who >> what && who == email) code = what;
    }
    return code;
}

}  // namespace itest
