#pragma once
// The reply object every account command answers with, in success and failure alike: the
// result's members with "ok": true, or "ok": false with "error" and, when set, "retryAfterS",
// "version" and "device". Members are in ascending byte order of their names.
#include <string>

#include <nlohmann/json.hpp>

#include "account/failure.h"
#include "account/result.h"

namespace account::reply {

// {"error":code,"ok":false} plus the failure's optional fields.
nlohmann::json fail(Failure failure);

// The result's members when it is an object (a member "ok" is overwritten), else no member;
// then "ok": true.
nlohmann::json success(nlohmann::json result);

// A command without a result: exactly {"ok":true}.
nlohmann::json done();

template <typename T>
nlohmann::json reply(Result<T, Failure> outcome) {
    if (!outcome.ok()) return fail(outcome.error());
    nlohmann::json value;
    try {
        value = std::move(outcome).value();
    } catch (const nlohmann::json::exception&) {
        value = nullptr;  // a result that cannot be turned into JSON sends no member
    }
    return success(std::move(value));
}

// The compact text of a reply: nlohmann's default object keeps its members sorted by name.
std::string text(const nlohmann::json& reply);

}  // namespace account::reply
