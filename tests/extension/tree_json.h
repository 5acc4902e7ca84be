/*
 * Builds the JSON objects for one top item and one listed entry of an answer, with defaults so
 * that a test spells out only the fields it cares about.
 */
#pragma once
// The place's answers as the extension's tests write them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace exttest {

inline nlohmann::json top(uint32_t k, const std::string& name, const char* kind = "file",
                          uint64_t size = 3) {
    return {{"k", k}, {"name", name}, {"kind", kind}, {"size", size}};
}
inline nlohmann::json entry(uint32_t i, const std::string& path, const char* kind = "file",
                            uint64_t size = 4, uint64_t mtime = 5000) {
    return {{"i", i}, {"path", path}, {"kind", kind}, {"size", size}, {"mtime", mtime}};
}

}  // namespace exttest
