#include "mcp/utf8.h"

#include "base/utf8.h"

namespace mcp {

bool valid_utf8(std::string_view text) { return base::valid_utf8(text); }

std::string lossy_utf8(std::string_view text) { return base::lossy_utf8(text); }

}  // namespace mcp
