/*
 * Runs the sign-up and sign-in steps of device_tool and turns a failure into JSON null. For
 * sign-up the mailed code is looked up by a callback, when the steps ask for it.
 */
#include "account_signup.h"

#include "password_steps.h"

namespace itest {

nlohmann::json sign_up(const account::Api& api, const AccountProcess& service,
                       const std::string& email, const std::string& password) {
    auto tokens =
        device_tool::sign_up(api, email, password, [&] { return service.mailed_code(email); });
    return tokens ? tokens.value() : nlohmann::json(nullptr);
}

nlohmann::json sign_in(const account::Api& api, const std::string& email,
                       const std::string& password) {
    auto tokens = device_tool::sign_in(api, email, password);
    return tokens ? tokens.value() : nlohmann::json(nullptr);
}

}  // namespace itest
