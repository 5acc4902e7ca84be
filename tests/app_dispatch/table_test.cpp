// The command table against its vector, and the router's exact, case-sensitive, whole-name match.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch/table.h"
#include "support/build_path.h"

namespace {

using namespace app::dispatch;

// Renders a row in the vector's line format: name, where it runs, context, arguments, an arrow and
// the reply. A dash stands for an absent context or an empty argument list, so a row with neither
// reads "name runs - - -> reply". An optional argument ends in a question mark, as in "key:type?".
std::string row_line(const Row& row) {
    std::string out = std::string(row.name) + " " + std::string(runs_text(row.runs)) + " " +
                      (row.context.empty() ? "-" : std::string(row.context)) + " ";
    if (row.args().empty()) out += "-";
    for (size_t i = 0; i < row.args().size(); ++i) {
        const Arg& a = row.args()[i];
        if (i) out += " ";
        out += std::string(a.key) + ":" + std::string(type_text(a.type)) + (a.optional ? "?" : "");
    }
    return out + " -> " + std::string(reply_text(row.reply));
}

TEST(CommandTable, RowsEqualTheVector) {
    std::ifstream in(std::string(HALVANE_VECTORS_DIR) + "/commands.txt");
    ASSERT_TRUE(in) << "tests/vectors/commands.txt";
    std::vector<std::string> want;
    // Blank lines and those starting with # are left out of the comparison. The rest must match in
    // order too, so moving a row means moving its line.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') want.push_back(line);
    std::vector<std::string> got;
    for (const Row& row : rows()) got.push_back(row_line(row));
    EXPECT_EQ(got, want);
    ASSERT_EQ(rows().size(), kCommandCount);
    size_t main_rows = 0;
    // The comparison yields 0 or 1, so the sum is the number of rows that run on main.
    for (const Row& row : rows()) main_rows += row.runs == Runs::main;
    EXPECT_EQ(main_rows, 45u);
}

TEST(CommandTable, EveryNameRoutesToItsOwnRow) {
    std::set<std::string_view> names;
    for (size_t i = 0; i < rows().size(); ++i) {
        const auto index = route(rows()[i].name);
        ASSERT_TRUE(index) << rows()[i].name;
        // Were two rows to share a name, route() could return only one index for it, and the other
        // row would fail here.
        EXPECT_EQ(*index, i);
        names.insert(rows()[i].name);
    }
    EXPECT_EQ(names.size(), kCommandCount) << "names are unique";
}

TEST(CommandTable, NearNamesAreUnknown) {
    struct Case {
        const char* name;
        std::string text;
    };
    // The cases of six and twenty-seven bytes fall just outside the permitted lengths, while
    // "zzzzzzz" has a permitted length and must fail on its content. The NUL case passes its
    // length, 9, explicitly, because a plain C string would end after "quit_app" and match.
    const std::vector<Case> cases = {
        {"capitals", "QUIT_APP"},
        {"one capital", "Quit_app"},
        {"trailing blank", "quit_app "},
        {"six bytes", "quit_a"},
        {"twenty-seven bytes", "engine_assistance_connectxx"},
        {"empty", ""},
        {"embedded NUL", std::string("quit_app\0", 9)},
        {"seven unknown bytes", "zzzzzzz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(route(c.text));
    }
    // Every proper prefix of every name is unknown unless it is itself a command.
    std::set<std::string_view> names;
    for (const Row& row : rows()) names.insert(row.name);
    for (const Row& row : rows()) {
        // Starts at 0 and stops before the full size, so the empty prefix is tried and the whole
        // name is not.
        for (size_t n = 0; n < row.name.size(); ++n) {
            const auto prefix = row.name.substr(0, n);
            if (!names.count(prefix)) {
                EXPECT_FALSE(route(prefix)) << prefix;
            }
        }
    }
}

TEST(CommandTable, NamesSpanSevenToTwentySixBytes) {
    std::set<size_t> lengths;
    for (const Row& row : rows()) lengths.insert(row.name.size());
    // Finding each length in the range, and then exactly as many distinct lengths as the range
    // holds, proves that no name is shorter or longer.
    for (size_t len = kShortestName; len <= kLongestName; ++len)
        EXPECT_TRUE(lengths.count(len)) << len;
    EXPECT_EQ(lengths.size(), kLongestName - kShortestName + 1);
}

}  // namespace
