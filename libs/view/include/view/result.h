#pragma once
// Results of the view library: a value, or a short failure code for the caller to pass on.
#include <string>
#include <variant>

namespace view {

struct Failure {
    std::string code;
    bool operator==(const Failure&) const = default;
};

template <class T>
using Result = std::variant<T, Failure>;

}  // namespace view
