#pragma once
// Links the agent server into this computer's AI clients and unlinks it again. Keeps no state
// itself: each call rereads the clients' files, and those files and folders are all there is to
// record the install. Every function blocks; an error is a text shown as is.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp::install {

namespace fs = std::filesystem;

// The name of our entry in every client's configuration.
inline constexpr const char* kServer = "halvane";

// The known clients, in the client list's order.
enum class Client { claude_code, claude_desktop, codex, cursor, openclaw };
inline constexpr Client kClients[] = {Client::claude_code, Client::claude_desktop, Client::codex,
                                      Client::cursor, Client::openclaw};
const char* name_of(Client client);
// The client of a value text; nothing for any other text.
std::optional<Client> client_of(std::string_view text);

// What one call works with.
struct Env {
    fs::path home;
    fs::path config;  // $XDG_CONFIG_HOME, else ~/.config
    fs::path bin;     // what the clients start
    fs::path kit;     // the agent kit among the program's resources
    std::vector<fs::path> dirs;  // where a client's tool is looked for first
    fs::path shell;              // the login shell that finds a tool elsewhere
    std::chrono::milliseconds shell_limit{5000};
    std::chrono::milliseconds tool_limit{60000};
};

// A client's state as the settings page shows it.
struct Target {
    Client client;
    bool found = false;
    bool connected = false;
};
nlohmann::ordered_json to_json(const Target& t);

// A single change made (or to be made) by a connect or disconnect.
struct FileChange {
    std::string path;
    std::string after;
};
struct CommandChange {
    std::string program;
    std::vector<std::string> args;
};
struct SkillChange {
    std::string to;
};
using Change = std::variant<FileChange, CommandChange, SkillChange>;
nlohmann::ordered_json to_json(const Change& c);
nlohmann::ordered_json to_json(const std::vector<Change>& list);

// An error text, shown to the user as it is.
struct Fault {
    std::string text;
};
template <class T>
using Outcome = std::variant<T, Fault>;

bool found(const Env& env, Client client);
bool connected(const Env& env, Client client);
Outcome<std::vector<Change>> plan(const Env& env, Client client);
Outcome<std::vector<Change>> apply(const Env& env, Client client);
Outcome<std::vector<Change>> remove(const Env& env, Client client);
std::vector<Target> targets(const Env& env);
// The configuration text for any other MCP client; the error when bin is not UTF-8.
Outcome<std::string> snippet(const Env& env);

// The server entry: {"args": ["--mcp"], "command": bin}.
nlohmann::json entry(const std::string& bin);
// The error text when bin cannot be written into a client's configuration.
std::optional<std::string> bin_fault(const Env& env);

// New contents of a JSON configuration holding (entry given) or lacking our entry. `text` is the
// file's contents, nothing when the file is absent; `path` names it in errors.
Outcome<std::string> json_after(const std::optional<std::string>& text, const std::string& path,
                                const nlohmann::json* entry);
// The same for the TOML configuration; `bin` given means insert, nothing means remove.
Outcome<std::string> toml_after(const std::optional<std::string>& text, const std::string& path,
                                const std::optional<std::string>& bin);
// Whether a TOML text holds our entry under mcp_servers.
bool toml_connected(const std::string& text);

// The file's contents; nothing when it does not exist; the error text when it cannot be read.
Outcome<std::optional<std::string>> read_config(const fs::path& file);
// Keeps the old file as "{file}.halvane.bak", then replaces the file in one rename.
std::optional<std::string> backup_and_write(const fs::path& file, const std::string& content);
std::optional<std::string> copy_dir(const fs::path& from, const fs::path& to);

// A client's tool: in `dirs`, else where the login shell finds it.
std::optional<fs::path> find_cli(const Env& env, const std::string& name);
// Runs the tool; its error, with the terminal hint, when it cannot be found, fails or hangs.
std::optional<std::string> run(const Env& env, const std::string& name,
                               const std::vector<std::string>& args, const std::string& hint);

std::vector<std::string> claude_add(const std::string& bin);
std::vector<std::string> openclaw_set(const std::string& bin);
// bin between apostrophes for a shell command line.
std::string quoted(const std::string& text);

}  // namespace mcp::install
