#pragma once
// The clipboard kinds of an "act" batch.
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "mcp/act/batch.h"

namespace mcp::act {

inline constexpr uint64_t kCopiedWaitMs = 1500;  // a read after a copy of the same batch
inline constexpr auto kWriteLanding = std::chrono::seconds(3);

boost::asio::awaitable<Step> clipboard_read(Runner& runner, const tools::Action& action,
                                            uint64_t clip_marker, bool copied);
boost::asio::awaitable<Step> clipboard_write(Runner& runner, const tools::Action& action);

}  // namespace mcp::act
