/*
 * Cuts a stream of byte chunks into lines. append collects a chunk, take is then called until it
 * returns nothing, and rest hands over an unfinished tail at the end. Consumed bytes stay in front
 * of start_ until a later append erases them; scanned_ counts from start_, so it survives that
 * erase unchanged.
 */
#include "mcp/lines.h"

namespace mcp {

void LineBuffer::append(std::string_view bytes) {
    // Drop consumed lines only now and then, so that many short lines cost no repeated moves.
    if (start_ > 0 && start_ >= pending_.size() / 2) {
        pending_.erase(0, start_);
        start_ = 0;
    }
    pending_.append(bytes);
}

std::optional<std::string> LineBuffer::take() {
    // Resumes behind the bytes already searched, so a long line arriving in many chunks is not
    // searched again from its beginning.
    const std::size_t nl = pending_.find('\n', start_ + scanned_);
    if (nl == std::string::npos) {
        scanned_ = pending_.size() - start_;
        return std::nullopt;
    }
    std::size_t end = nl;
    // end > start_ keeps the look-back inside this line when the line is empty.
    if (drop_cr_ && end > start_ && pending_[end - 1] == '\r') --end;
    std::string line = pending_.substr(start_, end - start_);
    start_ = nl + 1;
    scanned_ = 0;
    return line;
}

std::optional<std::string> LineBuffer::rest() {
    std::optional<std::string> last;
    if (start_ < pending_.size()) last = pending_.substr(start_);
    pending_.clear();
    start_ = 0;
    scanned_ = 0;
    return last;
}

}  // namespace mcp
