#pragma once
// The command table: every command the pages may invoke, with where it runs, the shared state it
// takes, its arguments in reading order and the kind of its reply, and the router that finds a
// row by name without hashing or allocating.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace app::dispatch {

enum class Runs : uint8_t { main, runtime };

enum class ArgType : uint8_t { text, flag, integer, number, array, object, any, channel };

// The kind of a successful answer; `body` when the body's own module gives its shape.
enum class Reply : uint8_t {
    null_value,
    boolean,
    integer,
    string,
    array,
    object,
    value,
    reply_object,
    body
};

struct Arg {
    std::string_view key;
    ArgType type = ArgType::text;
    bool optional = false;
};

inline constexpr size_t kMaxArgs = 7;

struct Row {
    constexpr Row(std::string_view n, Runs r, std::string_view ctx, std::initializer_list<Arg> a,
                  Reply rep)
        : name(n), runs(r), context(ctx), arg_count(static_cast<uint8_t>(a.size())), reply(rep) {
        size_t i = 0;
        for (const Arg& arg : a) args_[i++] = arg;
    }

    std::string_view name;
    Runs runs;
    // The context items in reading order: H application, W calling window, A account state,
    // U updates state, E engine state, M agent-server state.
    std::string_view context;
    uint8_t arg_count;
    Reply reply;

    constexpr std::span<const Arg> args() const { return {args_.data(), arg_count}; }

  private:
    std::array<Arg, kMaxArgs> args_{};
};

inline constexpr size_t kCommandCount = 133;
inline constexpr size_t kShortestName = 7;
inline constexpr size_t kLongestName = 26;

// Every row, grouped by family.
std::span<const Row> rows();

// The row's index in rows(), or none for a name that is no command. Exact and case-sensitive.
std::optional<size_t> route(std::string_view name);

// "main"/"runtime", the type's table word ("string", "boolean", ...) and the reply's.
std::string_view runs_text(Runs runs);
std::string_view type_text(ArgType type);
std::string_view reply_text(Reply reply);

}  // namespace app::dispatch
