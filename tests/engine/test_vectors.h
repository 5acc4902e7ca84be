#pragma once
// Reading golden vectors from tests/vectors/.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/hex.h"
#include "support/build_path.h"

namespace testvec {

inline std::string path(const std::string& file) {
    return std::string(HALVANE_SOURCE_DIR) + "/tests/vectors/" + file;
}

// The lines of a vector file, without blank lines and '#' comments.
inline std::vector<std::string> lines(const std::string& file) {
    std::ifstream in(path(file));
    EXPECT_TRUE(in.good()) << "cannot open " << path(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
}

// "name = value" lines as a map.
class Named {
  public:
    explicit Named(const std::string& file) {
        for (const auto& line : lines(file)) {
            const auto eq = line.find(" = ");
            if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 3);
        }
    }
    std::string text(const std::string& name) const {
        const auto it = values_.find(name);
        EXPECT_NE(it, values_.end()) << "no vector " << name;
        return it == values_.end() ? std::string() : it->second;
    }
    std::vector<uint8_t> bytes(const std::string& name) const {
        const auto v = base::from_hex(text(name));
        EXPECT_TRUE(v.has_value()) << name << " is not hex";
        return v.value_or(std::vector<uint8_t>{});
    }

  private:
    std::map<std::string, std::string> values_;
};

}  // namespace testvec
