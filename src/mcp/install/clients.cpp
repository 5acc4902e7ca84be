// The five clients: where each keeps its configuration, how our entry gets there, and what a
// connect or disconnect changes.
#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "mcp/install/install.h"
#include "mcp/utf8.h"

namespace mcp::install {
namespace {

// name_of indexes this array with the numeric value of Client, so the order here must follow the
// enum's.
constexpr const char* kNames[] = {"claude-code", "claude-desktop", "codex", "cursor", "openclaw"};

std::string text_of(const fs::path& p) { return lossy_utf8(p.string()); }
std::string bin_text(const Env& env) { return lossy_utf8(env.bin.string()); }

// Looks at the path itself without following a link, so a dangling link still counts as present.
// Any error, such as a parent that cannot be read, counts as absent.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

fs::path desktop_dir(const Env& env) { return env.config / "Claude"; }
fs::path desktop_file(const Env& env) { return desktop_dir(env) / "claude_desktop_config.json"; }
fs::path codex_file(const Env& env) { return env.home / ".codex" / "config.toml"; }
fs::path cursor_file(const Env& env) { return env.home / ".cursor" / "mcp.json"; }
fs::path shared_skill(const Env& env) { return env.home / ".agents" / "skills" / kServer; }
fs::path claude_skill(const Env& env) { return env.home / ".claude" / "skills" / kServer; }
fs::path skill_source(const Env& env) { return env.kit / "skills" / kServer; }

// The file's text holds our name between double quotes.
bool names_us(const fs::path& file) {
    // A file that is missing or cannot be opened means not connected. The content is searched as
    // plain text and not parsed, so malformed JSON gives an answer too.
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    return !in.bad() && text.str().find(fmt::format("\"{}\"", kServer)) != std::string::npos;
}

// The hints are command lines for a shell, which is why the program path goes through quoted().
// They spell out the same commands as the argument lists claude_add, claude_remove, openclaw_set
// and openclaw_unset, so the two forms must change together.
std::string claude_add_hint(const Env& env) {
    return fmt::format("claude mcp add --scope user {} -- {} --mcp", kServer, quoted(bin_text(env)));
}
std::string claude_remove_hint() { return fmt::format("claude mcp remove --scope user {}", kServer); }
std::string openclaw_set_hint(const Env& env) {
    return fmt::format("openclaw mcp set {} {}", kServer,
                       quoted(entry(bin_text(env)).dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace)));
}
std::string openclaw_unset_hint() { return fmt::format("openclaw mcp unset {}", kServer); }
std::vector<std::string> claude_remove() { return {"mcp", "remove", "--scope", "user", kServer}; }
std::vector<std::string> openclaw_unset() { return {"mcp", "unset", kServer}; }

// The new content of a JSON client's file, or why there is none.
Outcome<std::string> json_change(const fs::path& file, bool with, const Env& env) {
    // Nothing is written here: the result is the whole new text of the file. A null entry pointer
    // asks json_after for removal, a set one for our entry to be put in.
    auto text = read_config(file);
    if (auto* fault = std::get_if<Fault>(&text)) return *fault;
    const auto e = entry(bin_text(env));
    return json_after(std::get<std::optional<std::string>>(text), text_of(file), with ? &e : nullptr);
}

// The TOML counterpart of json_change: it hands over just the program's path, and an empty
// optional stands for removal.
Outcome<std::string> toml_change(const fs::path& file, bool with, const Env& env) {
    auto text = read_config(file);
    if (auto* fault = std::get_if<Fault>(&text)) return *fault;
    return toml_after(std::get<std::optional<std::string>>(text), text_of(file),
                      with ? std::optional<std::string>(bin_text(env)) : std::nullopt);
}

// Puts the file change in front of `rest`, because write_planned takes the head of the list as the
// file to write. For Codex the list becomes the file change, then the skill change. A fault in
// `after` replaces the whole list.
Outcome<std::vector<Change>> file_then(const fs::path& file, const Outcome<std::string>& after,
                                       std::vector<Change> rest) {
    if (auto* fault = std::get_if<Fault>(&after)) return *fault;
    rest.insert(rest.begin(), FileChange{text_of(file), std::get<std::string>(after)});
    return rest;
}

// Once Codex, Cursor and OpenClaw have all let go, the skill folder they share goes too.
std::optional<Change> drop_shared_skill(const Env& env) {
    // connected() reads the configuration from disk again, so a client's own entry must be gone
    // before this is called; otherwise that client itself would keep the folder alive.
    for (Client c : {Client::codex, Client::cursor, Client::openclaw})
        if (connected(env, c)) return std::nullopt;
    std::error_code ec;
    fs::remove_all(shared_skill(env), ec);
    return SkillChange{text_of(shared_skill(env))};
}

// Writes the file change at the head of a plan.
std::optional<std::string> write_planned(const std::vector<Change>& changes) {
    // std::get throws if the head is another kind of change, so this fits only plans built by
    // file_then.
    const auto& file = std::get<FileChange>(changes.front());
    return backup_and_write(fs::path(file.path), file.after);
}

}  // namespace

const char* name_of(Client client) { return kNames[static_cast<int>(client)]; }

std::optional<Client> client_of(std::string_view text) {
    for (Client c : kClients)
        if (text == name_of(c)) return c;
    return std::nullopt;
}

// Wraps the text in single quotes for a POSIX shell. A single quote cannot be escaped inside them,
// so each one closes the quotes, adds an escaped quote and opens them again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

nlohmann::json entry(const std::string& bin) {
    return nlohmann::json{{"args", nlohmann::json::array({"--mcp"})}, {"command", bin}};
}

// The "--" ends the options of claude itself, so that "--mcp" is kept as an argument of our
// program.
std::vector<std::string> claude_add(const std::string& bin) {
    return {"mcp", "add", "--scope", "user", kServer, "--", bin, "--mcp"};
}

// The entry travels as one compact JSON argument, such as {"args":["--mcp"],"command":"/opt/x"}.
// With the replace handler, dump substitutes invalid UTF-8 where it would otherwise throw.
std::vector<std::string> openclaw_set(const std::string& bin) {
    return {"mcp", "set", kServer,
            entry(bin).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// Tests the raw path, since bin_text has already replaced any bad bytes. The message can then show
// the replaced form.
std::optional<std::string> bin_fault(const Env& env) {
    if (valid_utf8(env.bin.string())) return std::nullopt;
    return fmt::format("The path of this program is not UTF-8: {}", bin_text(env));
}

// Claude Code and OpenClaw count as found only through their command-line program, Claude Desktop
// only through its configuration folder. For Codex and Cursor either sign is enough.
bool found(const Env& env, Client client) {
    switch (client) {
        case Client::claude_code: return find_cli(env, "claude").has_value();
        case Client::claude_desktop: return present(desktop_dir(env));
        case Client::codex: return find_cli(env, "codex") || present(env.home / ".codex");
        case Client::cursor:
            return present(env.config / "Cursor") || find_cli(env, "cursor") ||
                   present(env.home / ".cursor");
        case Client::openclaw: return find_cli(env, "openclaw").has_value();
    }
    return false;
}

bool connected(const Env& env, Client client) {
    switch (client) {
        case Client::claude_code: return names_us(env.home / ".claude.json");
        case Client::claude_desktop: return names_us(desktop_file(env));
        case Client::codex: {
            // Codex keeps TOML, so its text goes to toml_connected and not through the quoted-name
            // search. A read fault and an empty optional both count as not connected.
            auto text = read_config(codex_file(env));
            const auto* got = std::get_if<std::optional<std::string>>(&text);
            return got && *got && toml_connected(**got);
        }
        case Client::cursor: return names_us(cursor_file(env));
        case Client::openclaw: return names_us(env.home / ".openclaw" / "openclaw.json");
    }
    return false;
}

std::vector<Target> targets(const Env& env) {
    std::vector<Target> list;
    for (Client c : kClients) list.push_back({c, found(env, c), connected(env, c)});
    return list;
}

// Works out what a connect would change without carrying it out; apply starts from the same list.
// The path check comes first so that no configuration or command is built from a path with
// replaced bytes.
Outcome<std::vector<Change>> plan(const Env& env, Client client) {
    if (auto fault = bin_fault(env)) return Fault{*fault};
    const std::string bin = bin_text(env);
    switch (client) {
        case Client::claude_code:
            return std::vector<Change>{CommandChange{"claude", claude_add(bin)},
                                       SkillChange{text_of(claude_skill(env))}};
        case Client::claude_desktop:
            return file_then(desktop_file(env), json_change(desktop_file(env), true, env), {});
        case Client::codex:
            return file_then(codex_file(env), toml_change(codex_file(env), true, env),
                             {SkillChange{text_of(shared_skill(env))}});
        case Client::cursor:
            return file_then(cursor_file(env), json_change(cursor_file(env), true, env),
                             {SkillChange{text_of(shared_skill(env))}});
        case Client::openclaw:
            return std::vector<Change>{CommandChange{"openclaw", openclaw_set(bin)},
                                       SkillChange{text_of(shared_skill(env))}};
    }
    // Reached only by a value outside the enum, as each client returns from its own case.
    return Fault{"unknown client"};
}

// Carries out the plan and returns it as the record of what changed. The configuration or command
// goes first and the skill folder is copied only if that succeeded, so a client that refused the
// entry gets no skill. If the copy fails, the fault is returned while the entry stays in place.
Outcome<std::vector<Change>> apply(const Env& env, Client client) {
    auto planned = plan(env, client);
    if (std::holds_alternative<Fault>(planned)) return planned;
    const auto& changes = std::get<std::vector<Change>>(planned);
    const std::string bin = bin_text(env);
    std::optional<std::string> fault;
    switch (client) {
        case Client::claude_desktop: fault = write_planned(changes); break;
        case Client::codex:
        case Client::cursor:
            fault = write_planned(changes);
            if (!fault) fault = copy_dir(skill_source(env), shared_skill(env));
            break;
        case Client::openclaw:
            fault = run(env, "openclaw", openclaw_set(bin), openclaw_set_hint(env));
            if (!fault) fault = copy_dir(skill_source(env), shared_skill(env));
            break;
        case Client::claude_code:
            fault = run(env, "claude", claude_add(bin), claude_add_hint(env));
            if (!fault) fault = copy_dir(skill_source(env), claude_skill(env));
            break;
    }
    if (fault) return Fault{*fault};
    return planned;
}

// Builds its list as it goes instead of starting from plan(). There is no bin_fault check, because
// removal puts no program path anywhere and so works for a path that is not UTF-8.
Outcome<std::vector<Change>> remove(const Env& env, Client client) {
    std::vector<Change> changes;
    // Must run after the client's own entry has been removed, because drop_shared_skill asks all
    // three sharing clients again. The skill change is listed only when none of them is still
    // connected.
    auto then_shared = [&]() -> Outcome<std::vector<Change>> {
        if (auto skill = drop_shared_skill(env)) changes.push_back(*skill);
        return changes;
    };
    // Returns a fault text, or nothing on success. The change is listed before the write, which
    // does no harm on failure: each caller then returns the fault and drops the list.
    auto file = [&](const fs::path& path, const Outcome<std::string>& after) -> std::optional<std::string> {
        if (auto* f = std::get_if<Fault>(&after)) return f->text;
        changes.push_back(FileChange{text_of(path), std::get<std::string>(after)});
        return backup_and_write(path, std::get<std::string>(after));
    };
    switch (client) {
        case Client::claude_desktop:
            if (auto f = file(desktop_file(env), json_change(desktop_file(env), false, env))) return Fault{*f};
            return changes;
        case Client::codex:
            if (auto f = file(codex_file(env), toml_change(codex_file(env), false, env))) return Fault{*f};
            return then_shared();
        case Client::cursor:
            if (auto f = file(cursor_file(env), json_change(cursor_file(env), false, env))) return Fault{*f};
            return then_shared();
        case Client::openclaw:
            if (auto f = run(env, "openclaw", openclaw_unset(), openclaw_unset_hint())) return Fault{*f};
            changes.push_back(CommandChange{"openclaw", openclaw_unset()});
            return then_shared();
        case Client::claude_code: {
            if (auto f = run(env, "claude", claude_remove(), claude_remove_hint())) return Fault{*f};
            std::error_code ec;
            // This folder belongs to Claude Code alone, so no other client is asked before it
            // goes. A folder that does not exist is no error for remove_all.
            fs::remove_all(claude_skill(env), ec);
            changes.push_back(CommandChange{"claude", claude_remove()});
            changes.push_back(SkillChange{text_of(claude_skill(env))});
            return changes;
        }
    }
    return Fault{"unknown client"};
}

// Gives the JSON to paste by hand into a client's configuration: our entry under its name inside
// "mcpServers", indented by two spaces.
Outcome<std::string> snippet(const Env& env) {
    if (auto fault = bin_fault(env)) return Fault{*fault};
    nlohmann::json doc{{"mcpServers", {{kServer, entry(bin_text(env))}}}};
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ordered_json keeps the keys in the order written here, where plain json would sort them by name.
nlohmann::ordered_json to_json(const Target& t) {
    return {{"client", name_of(t.client)}, {"found", t.found}, {"connected", t.connected}};
}

// "kind" tells a reader which other keys to expect: "path" and "after" for a file, "program" and
// "args" for a command, "to" for a skill. A new alternative in Change needs its own branch, since
// the last one takes whatever is left as a SkillChange and std::get would throw.
nlohmann::ordered_json to_json(const Change& c) {
    nlohmann::ordered_json out;
    if (const auto* f = std::get_if<FileChange>(&c)) {
        out["kind"] = "file";
        out["path"] = f->path;
        out["after"] = f->after;
    } else if (const auto* cmd = std::get_if<CommandChange>(&c)) {
        out["kind"] = "command";
        out["program"] = cmd->program;
        out["args"] = cmd->args;
    } else {
        out["kind"] = "skill";
        out["to"] = std::get<SkillChange>(c).to;
    }
    return out;
}

nlohmann::ordered_json to_json(const std::vector<Change>& list) {
    // Starting from array() makes an empty list come out as [] and not as null.
    auto out = nlohmann::ordered_json::array();
    for (const auto& c : list) out.push_back(to_json(c));
    return out;
}

}  // namespace mcp::install
