// Reading a command's arguments by its row.
#include "app/dispatch/args.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/dispatch/arg_text.h"

namespace app::dispatch {
namespace {

// The object must hold exactly one member with a non-negative integer id: {"__channel__": 7}
// passes, while -1, 7.0 or a second member beside it fails.
bool is_channel(const nlohmann::json& v) {
    if (!v.is_object() || v.size() != 1) return false;
    const auto id = v.find("__channel__");
    return id != v.end() && id->is_number_unsigned();
}

// The mismatch description of a value against its type, or none when it is of that type.
std::optional<std::string> type_error(const nlohmann::json& v, ArgType type) {
    switch (type) {
        case ArgType::text:
            if (!v.is_string()) return mismatch(v, Expected::string);
            break;
        case ArgType::flag:
            if (!v.is_boolean()) return mismatch(v, Expected::boolean);
            break;
        case ArgType::integer:
            // True for signed and unsigned storage alike, but not for a float, so 3 passes and 3.0
            // is refused.
            if (!v.is_number_integer()) return mismatch(v, Expected::integer);
            // The JSON library stores large positive integers as unsigned, and reading one as
            // int64_t would wrap to a negative number. 9223372036854775807 passes;
            // 9223372036854775808 is refused here, so Args::integer can convert without a range
            // check.
            if (v.is_number_unsigned() &&
                v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
                return "invalid value: integer `" + v.dump() + "`, expected i64";
            break;
        case ArgType::number:
            // Integers count as numbers too: 3 passes and is read as 3.0.
            if (!v.is_number()) return mismatch(v, Expected::number);
            break;
        case ArgType::array:
            if (!v.is_array()) return mismatch(v, Expected::sequence);
            break;
        case ArgType::object:
            if (!v.is_object()) return mismatch(v, Expected::map);
            break;
        case ArgType::any: break;
        case ArgType::channel:
            if (!is_channel(v)) return mismatch(v, "a channel");
            break;
    }
    return std::nullopt;
}

// The length goes with each pointer because a string_view need not end in a null character.
[[noreturn]] void misuse(std::string_view command, std::string_view key) {
    std::fprintf(stderr, "command %.*s reads `%.*s`, which its row does not give that type\n",
                 int(command.size()), command.data(), int(key.size()), key.data());
    std::abort();
}

}  // namespace

// Stops at the first error in row order, so a payload with several faults reports one of them. A
// payload that is not an object is treated as having no members: it passes when the row has only
// optional arguments and otherwise fails on the first required key.
std::optional<std::string> check_args(const Row& row, const nlohmann::json& payload) {
    for (const Arg& arg : row.args()) {
        const auto it = payload.is_object() ? payload.find(arg.key) : payload.end();
        // The comparison with end() has to come first, since the null test dereferences the
        // iterator.
        const bool absent = it == payload.end() || (arg.optional && it->is_null());
        if (absent) {
            if (arg.optional) continue;
            return missing_key(row.name, arg.key);
        }
        // A required one sent as null fails its type check; `any` takes null as its value.
        if (auto bad = type_error(*it, arg.type)) return invalid_args(row.name, arg.key, *bad);
    }
    return std::nullopt;
}

// Each break leads to the abort below: the row gives the key another type, or a required argument
// is absent, which check_args would have refused. A key the row lacks gets there by running out of
// the loop. The returned pointer leads into the call's own arguments, so it holds only while they
// exist and the member is not removed.
nlohmann::json* Args::member(std::string_view key, ArgType type) {
    for (const Arg& arg : row_.args()) {
        if (arg.key != key) continue;
        if (arg.type != type) break;
        const auto it = call_.args.find(key);
        if (it == call_.args.end() || (arg.optional && it->is_null())) {
            if (!arg.optional) break;
            return nullptr;
        }
        return &*it;
    }
    misuse(row_.name, key);
}

// Turns the null of an optional argument that was not given into an abort, so optional arguments
// belong to the opt_ accessors or need given() asked first.
nlohmann::json& Args::required(std::string_view key, ArgType type) {
    nlohmann::json* m = member(key, type);
    if (m == nullptr) misuse(row_.name, key);
    return *m;
}

std::string& Args::text(std::string_view key) {
    return required(key, ArgType::text).get_ref<std::string&>();
}

// Returns a copy, unlike text(): moving or wiping the result leaves the string in the call's
// arguments untouched.
std::optional<std::string> Args::opt_text(std::string_view key) {
    const auto* m = member(key, ArgType::text);
    if (m == nullptr) return std::nullopt;
    return m->get<std::string>();
}

bool Args::flag(std::string_view key) {
    return required(key, ArgType::flag).get<bool>();
}

std::optional<bool> Args::opt_flag(std::string_view key) {
    const auto* m = member(key, ArgType::flag);
    if (m == nullptr) return std::nullopt;
    return m->get<bool>();
}

int64_t Args::integer(std::string_view key) {
    return required(key, ArgType::integer).get<int64_t>();
}

double Args::number(std::string_view key) {
    return required(key, ArgType::number).get<double>();
}

std::optional<double> Args::opt_number(std::string_view key) {
    const auto* m = member(key, ArgType::number);
    if (m == nullptr) return std::nullopt;
    return m->get<double>();
}

nlohmann::json& Args::array(std::string_view key) {
    return required(key, ArgType::array);
}

nlohmann::json& Args::object(std::string_view key) {
    return required(key, ArgType::object);
}

const nlohmann::json* Args::opt_object(std::string_view key) {
    return member(key, ArgType::object);
}

nlohmann::json& Args::any(std::string_view key) {
    return required(key, ArgType::any);
}

// The required() call is made for its check alone; the channel itself is looked up by key in the
// invocation.
std::shared_ptr<shell::Channel> Args::channel(std::string_view key) {
    required(key, ArgType::channel);
    return call_.channel(key);
}

// Compares the key but not the type, so it works for an argument of any type. A null counts as not
// given, even for a required `any` argument, where any() would still return it.
bool Args::given(std::string_view key) {
    for (const Arg& arg : row_.args()) {
        if (arg.key != key) continue;
        const auto it = call_.args.find(key);
        return it != call_.args.end() && !it->is_null();
    }
    misuse(row_.name, key);
}

}  // namespace app::dispatch
