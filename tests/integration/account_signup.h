#pragma once
// Sign-up and password sign-in against the local account service through the client's own
// transport and OPAQUE, as the sign-in commands will run them.
#include <string>

#include <nlohmann/json.hpp>

#include "account/api.h"
#include "account_process.h"

namespace itest {

// The token set of a new account, or null when a step failed.
nlohmann::json sign_up(const account::Api& api, const AccountProcess& service, const std::string& email,
                       const std::string& password);
// The token set of a password sign-in, or null.
nlohmann::json sign_in(const account::Api& api, const std::string& email, const std::string& password);

}  // namespace itest
