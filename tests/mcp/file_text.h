#pragma once
// Whole-file reads and writes for tests that look at what a module left on disk.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

inline void put(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string get(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
