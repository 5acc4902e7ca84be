#pragma once
// Fields for the typed-text tests: a one-line "edit" showing its whole text.
#include <cstdint>
#include <string>

#include "mcp/field.h"
#include "mcp/utf16.h"

namespace typedtest {

inline mcp::field::Field edit(const std::string& value, uint64_t caret, uint64_t selected = 0) {
    mcp::field::Field f;
    f.role = "edit";
    f.name = "Name";
    f.value = value;
    f.selection = std::pair{caret, selected};
    f.length = mcp::utf16_length(value);
    f.from = 0;
    return f;
}

// The same field showing only `value`, which begins at `from` of a text `length` long.
inline mcp::field::Field window(const std::string& value, uint64_t from, uint64_t length,
                                uint64_t caret, uint64_t selected = 0) {
    mcp::field::Field f = edit(value, caret, selected);
    f.cut = true;
    f.from = from;
    f.length = length;
    return f;
}

}  // namespace typedtest
