#pragma once
// A fresh home for one installer test: its own configuration folder, a program path, an agent kit
// holding one skill file, and no tool anywhere unless the test puts one in ~/.local/bin.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mcp/install/env.h"
#include "mcp/install/install.h"
#include "support/temp_dir.h"

namespace install_test {

namespace fs = std::filesystem;
using namespace mcp::install;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void put(const fs::path& p, const std::string& text, unsigned mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
}

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

struct Home {
    test_support::TempDir dir{"halvane-install"};
    fs::path root = dir.path();
    fs::path home = root / "home";
    Env env;

    explicit Home(const std::string& bin_name = "brellix-desktop") {
        fs::create_directories(home);
        env = env_for(home, home / ".config", root / "prefix" / "bin" / bin_name);
        put(env.kit / "skills" / "halvane" / "SKILL.md", "---\nname: halvane\n---\n");
        // Only the home's own folders: the machine's tools must not count.
        env.dirs.resize(5);
        env.shell = root / "no-shell";
        env.shell_limit = std::chrono::milliseconds(2000);
        env.tool_limit = std::chrono::milliseconds(2000);
    }

    // A fake tool in ~/.local/bin; it runs `body` under /bin/sh.
    fs::path tool(const std::string& name, const std::string& body) {
        const auto path = home / ".local" / "bin" / name;
        put(path, "#!/bin/sh\n" + body + "\n", 0755);
        return path;
    }

    template <class T>
    static const T& ok(const Outcome<T>& out) {
        if (const auto* f = std::get_if<Fault>(&out)) ADD_FAILURE() << f->text;
        return std::get<T>(out);
    }
    template <class T>
    static std::string fault(const Outcome<T>& out) {
        const auto* f = std::get_if<Fault>(&out);
        return f ? f->text : std::string("(no fault)");
    }
};

}  // namespace install_test
