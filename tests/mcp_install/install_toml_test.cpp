// Our entry in Codex's TOML configuration: a text edit that leaves everything else as it was.
// Python's own TOML reader checks each result independently of toml++.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "mcp/install/install.h"
#include "support/temp_dir.h"

namespace {

using namespace mcp::install;

constexpr const char* kBin = "/opt/h/bin/brellix-desktop";
// The exact bytes of a freshly written section with LF line ends; the tests search for it or
// compare against it whole.
constexpr const char* kSection =
    "[mcp_servers.halvane]\ncommand = \"/opt/h/bin/brellix-desktop\"\nargs = [\"--mcp\"]\n";

struct Case {
    const char* what;
    std::string text;
};

// Each text is edited twice, once to put our entry in and once to take it out, so a row must be
// valid TOML that both edits accept. Refusals are tested separately below.
const Case kCases[] = {
    {"empty file", ""},
    {"no final newline", "model = \"o3\""},
    {"other servers and sub-tables",
     "# mine\nmodel = \"o3\"\n\n[mcp_servers.a]\ncommand = \"a\"\n\n[mcp_servers.a.env]\nK = \"v\"\n\n"
     "# about profiles\n[profiles.x]\nmodel = \"y\"\n"},
    {"our old section with sub-tables and arrays",
     "[mcp_servers]\n\n[mcp_servers.halvane]\ncommand = \"old\"\nenv = { A = \"1\" }\n"
     "[mcp_servers.halvane.more]\nx = 1\n[[mcp_servers.halvane.list]]\ny = 2\n\n# keep me\n"
     "[other]\nz = 3\n"},
    {"dotted root keys", "mcp_servers.halvane.command = \"old\"\nmcp_servers.b.command = \"b\"\n[t]\nq = 1\n"},
    {"dotted keys under the header",
     "[mcp_servers]\nhalvane.command = \"old\"\nhalvane.args = [\n  \"x\",\n]\nb.command = \"b\"\n"},
    {"inline entry", "[mcp_servers]\nhalvane = { command = \"old\", args = [] }\nb = { command = \"b\" }\n"},
    {"a multi-line string holding a header",
     "[mcp_servers.a]\ncommand = \"a\"\nnote = \"\"\"\n[x]\n# not a comment\"\"\"\n\n[z]\nk = 1\n"},
    {"CRLF", "# c\r\n[mcp_servers.a]\r\ncommand = \"a\"\r\n\r\n[mcp_servers.halvane]\r\ncommand = \"o\"\r\n"},
    {"BOM", "\xEF\xBB\xBF[mcp_servers.halvane]\ncommand = \"o\"\n[p]\nv = \"\xC3\xA9\"\n"},
    {"not-a-number stays", "x = nan\n[mcp_servers.b]\ncommand = \"b\"\n"},
    {"Cyrillic and Greek where white space may stand", "# \xD0\x9F\xD1\x80\xD0\xB8\n[mcp_servers.b]\ncommand = \"\xCE\x9C\"\n"},
    {"CJK punctuation and Hiragana where white space may stand",
     "# \xE3\x80\x81\xE3\x81\x82\xE2\xBB\xBF\n[mcp_servers.b]\ncommand = \"\xE3\x80\x82\"\n"},
    {"presentation forms and variation selectors", "# \xE2\x9D\xA4\xEF\xB8\x8F\nx = \"a\xEF\xBB\xBC" "b\"\n"},
};

// Setting passes the program path, removal passes nullopt. A refusal comes back with the prefix
// "FAULT ", which the tests look for at the start of the result.
std::string edited(const std::string& text, bool with) {
    const auto out = toml_after(text, "/c.toml", with ? std::optional<std::string>(kBin) : std::nullopt);
    if (const auto* f = std::get_if<Fault>(&out)) return "FAULT " + f->text;
    return std::get<std::string>(out);
}

TEST(InstallToml, PythonReadsEveryResultAsTheOldDocumentWithOnlyOurEntryChanged) {
    test_support::TempDir dir("halvane-toml");
    int n = 0;
    for (const auto& c : kCases)
        for (bool with : {true, false}) {
            // Both edits start from the original text, so the removal is not simply undoing the
            // insertion before it.
            const std::string out = edited(c.text, with);
            ASSERT_EQ(out.rfind("FAULT", 0), std::string::npos) << c.what << ": " << out;
            // Each pair of row and edit gets its own number: the first row writes 0.* with our
            // entry and 1.* without, the second row 2.* and 3.*.
            const std::string base = dir.path() + "/" + std::to_string(n++);
            // Binary mode keeps the CR and BOM bytes of the rows as they are. Each stream is a
            // temporary that closes at the end of its statement, so the files are complete before
            // Python opens them.
            std::ofstream(base + ".in", std::ios::binary) << c.text;
            std::ofstream(base + ".out", std::ios::binary) << out;
            std::ofstream(base + ".with") << (with ? "1" : "0");
            // Our section is added whole; nothing of the old entry stays.
            if (with && c.text.find('\r') == std::string::npos)
                EXPECT_NE(out.find(kSection), std::string::npos) << c.what;
            // The connection check has to agree with the edit: true after setting, false after
            // removal, whatever form the old entry had.
            EXPECT_TRUE(with == toml_connected(out)) << c.what;
        }
    const std::string script = dir.path() + "/check.py";
    // norm() drops our entry from both documents, and mcp_servers too if that leaves it empty. So
    // for the empty file, a new table holding only our entry still compares equal to the old {}.
    // same() also compares types, since Python takes 1, 1.0 and True as equal, and it pairs NaN
    // with NaN, which never equals itself. The utf-8-sig encoding strips a BOM before tomllib sees
    // the text.
    std::ofstream(script) << R"(import sys, tomllib, glob, math
def norm(d):
    s = d.get("mcp_servers")
    if isinstance(s, dict):
        s.pop("halvane", None)
        if not s: d.pop("mcp_servers")
    return d
def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b): return True
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) == type(b) and a == b
bad = 0
for base in sorted(glob.glob(sys.argv[1] + "/*.in")):
    base = base[:-3]
    old = tomllib.loads(open(base + ".in", encoding="utf-8-sig").read())
    new = tomllib.loads(open(base + ".out", encoding="utf-8-sig").read())
    ours = new.get("mcp_servers", {}).get("halvane")
    want = {"command": "/opt/h/bin/brellix-desktop", "args": ["--mcp"]} if open(base + ".with").read() == "1" else None
    if not same(norm(old), norm(new)) or ours != want:
        print("differs:", base); bad += 1
sys.exit(1 if bad else 0)
)";
    const std::string command = "/usr/bin/python3 " + script + " " + dir.path();
    // The script exits with 1 after printing the number of every pair that differs. A python3 that
    // is absent or lacks tomllib fails this check as well.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(InstallToml, KeepsTheBytesItDoesNotTouch) {
    EXPECT_EQ(edited("", true), kSection);
    EXPECT_EQ(edited("", false), "");
    // The last line gets the newline it lacked, then one blank line sets our section apart; the
    // empty file above gets no blank line.
    EXPECT_EQ(edited("model = \"o3\"", true), std::string("model = \"o3\"\n\n") + kSection);
    // The section goes behind the other server's table and ahead of "# next", so that comment
    // stays attached to the [x] it describes.
    EXPECT_EQ(edited("# top\n[mcp_servers.a]\ncommand = \"a\"\n\n# next\n[x]\ny = 1\n", true),
              std::string("# top\n[mcp_servers.a]\ncommand = \"a\"\n\n") + kSection +
                  "\n# next\n[x]\ny = 1\n");
    // Removal ends with the last line of our section; the blank line and the comment behind it
    // belong to what follows and stay.
    EXPECT_EQ(edited("[mcp_servers.halvane]\ncommand = \"o\"\n\n# next\n[x]\ny = 1\n", false),
              "\n# next\n[x]\ny = 1\n");
    // The added lines take the CRLF ends the file already uses, so it does not end up with mixed
    // line ends.
    EXPECT_EQ(edited("a = 1\r\n", true),
              "a = 1\r\n\r\n[mcp_servers.halvane]\r\ncommand = \"/opt/h/bin/brellix-desktop\"\r\n"
              "args = [\"--mcp\"]\r\n");
}

TEST(InstallToml, RefusesWhatItCannotEdit) {
    EXPECT_EQ(edited("= broken", true), "FAULT /c.toml is not TOML: edit it by hand");
    // TOML does not let a later header extend an inline table, so a [mcp_servers.halvane] section
    // could not be added to this document. It is refused although it parses.
    EXPECT_EQ(edited("mcp_servers = { halvane = { command = \"x\" } }\n", true),
              "FAULT mcp_servers is not a table");
    EXPECT_EQ(edited("mcp_servers = 3\n", false), "FAULT mcp_servers is not a table");
    // An inline table that holds our entry still counts as connected.
    EXPECT_TRUE(toml_connected("mcp_servers = { halvane = { command = \"x\" } }\n"));
    // Only a key counts as our entry; the same word as a value of another server does not.
    EXPECT_FALSE(toml_connected("[mcp_servers.b]\ncommand = \"halvane\"\n"));
}

}  // namespace
