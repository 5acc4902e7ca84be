#pragma once
// Sign-up and password sign-in against the account service through the client's own transport
// and OPAQUE, as the development tool and the tests run them until the client has these flows.
// The confirmation code of a sign-up comes from wherever the local service mailed it.
#include <functional>
#include <string>

#include "account/api.h"
#include "account/result.h"

namespace device_tool {

// The token set of a new account as the service sent it (read it with account::read_tokens);
// the service's failure, or "network" for what cannot be read. code answers the confirmation code
// the service sent for the address. The device is registered under device_name.
account::Result<nlohmann::json, account::Failure> sign_up(const account::Api& api,
                                                          const std::string& email,
                                                          const std::string& password,
                                                          const std::function<std::string()>& code,
                                                          const std::string& device_name = "test-host");
// The authenticator's answer to a sign-in that asks for it: a code, or a backup code.
struct SecondFactor {
    std::string code;  // none given when empty
    bool backup = false;
};

// The token set of a password sign-in, likewise.
account::Result<nlohmann::json, account::Failure> sign_in(const account::Api& api,
                                                          const std::string& email,
                                                          const std::string& password,
                                                          const std::string& device_name = "test-host",
                                                          const SecondFactor& factor = {});

// The last code mailed to email in the local service's mail file ("address code" lines); empty
// when there is none.
std::string mailed_code(const std::string& mail_file, const std::string& email);

}  // namespace device_tool
