#pragma once
// Semantic versions as update offers carry them: MAJOR.MINOR.PATCH, an optional pre-release after
// "-" and build metadata after "+"; leading "v" characters are dropped on reading.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updates {

struct Version {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
    std::string build;             // kept for the text, ignored in comparisons

    // The normalised text: no leading "v", build metadata kept.
    std::string text() const;
    // Precedence order: numbers first; a pre-release sorts before its release; pre-release
    // identifiers compare numerically when both are numbers, numbers before words.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Nothing for anything that is not a version: empty parts, leading zeros, signs, blanks.
std::optional<Version> parse_version(std::string_view text);

}  // namespace updates
