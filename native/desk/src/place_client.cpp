// One request to the place and its answer lines, under a deadline, a cancellation check at every
// wake and a cap on the answer's size.
#include "desk/place_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace desk::place {
namespace {

using Clock = std::chrono::steady_clock;

// A connected socket, or the reason there is none.
int connect_to(const std::string& path, Asked* why) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its closing zero byte, so one exactly as long as sun_path is
    // refused too, not cut short.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        *why = Asked::unreachable;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    *why = Asked::no_place;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the process. A short send just goes round again with the rest.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool is_fetch(std::string_view request) {
    // The kind is read from the request itself; one that is not a JSON object counts as no fetch.
    const auto r = answer_object(request);
    return r && r->value("op", nlohmann::json()) == "fetch";
}

// Reads the connection's lines until a final answer, the end, the deadline or the cancellation.
class Exchange {
  public:
    Exchange(int fd, bool fetch, const AskRules& rules, Clock::time_point sent)
        : fd_(fd), fetch_(fetch), rules_(rules) {
        // A fetch has no deadline, as a large file may take any time; it ends by its final answer,
        // a broken connection or cancellation. A negative deadline_ms means none for other
        // requests too.
        if (!fetch && rules.deadline_ms >= 0) {
            deadline_ = sent + std::chrono::milliseconds(rules.deadline_ms);
        }
    }

    Asked run(const std::function<void(const std::string&)>& on_line, nlohmann::json* reply) {
        for (;;) {
            // Lines already received are used up before the checks below, so an answer that came
            // in together with the deadline still counts.
            while (auto line = reader_.next()) {
                auto answer = answer_object(*line);
                if (!answer) return fetch_ ? ended() : Asked::unanswered;
                on_line(*line);
                // Other requests end with their first line. A fetch passes its progress lines to
                // on_line and goes on until one has "done" or "error"; an error also returns
                // answered, and the caller finds it in reply.
                if (!fetch_ || final_answer(*answer)) {
                    if (reply != nullptr) *reply = std::move(*answer);
                    return Asked::answered;
                }
            }
            // Checked before every poll, so a cancellation or a passed deadline is noticed at most
            // about wake_ms late.
            if (cancelled()) return Asked::cancelled;
            if (deadline_ && Clock::now() >= *deadline_) return Asked::unanswered;
            pollfd p{fd_, POLLIN, 0};
            // A signal (EINTR) is a wake like the time-out: both go back to the checks.
            if (::poll(&p, 1, rules_.wake_ms) <= 0) continue;
            const ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
            if (n < 0 && errno == EINTR) continue;
            // A closed connection, a receive error and an answer above the cap end alike; a last
            // line without its newline is dropped.
            if (n <= 0 || !reader_.add(buf_, static_cast<size_t>(n))) return ended();
        }
    }

  private:
    bool cancelled() const { return rules_.cancelled && rules_.cancelled(); }
    Asked ended() const {
        if (!fetch_) return Asked::unanswered;
        // A fetch that breaks off after the user cancelled is reported as cancelled, not as a
        // fault of the transfer.
        return cancelled() ? Asked::cancelled : Asked::broke_off;
    }

    int fd_;
    bool fetch_;
    // Held by reference, so the caller's rules must outlive the exchange.
    const AskRules& rules_;
    std::optional<Clock::time_point> deadline_;
    LineReader reader_;
    char buf_[kReadPiece];
};

}  // namespace

bool LineReader::add(const char* data, size_t n) {
    if (start_ > 0 && start_ == buf_.size()) {
        buf_.clear();
        start_ = scanned_ = 0;
    }
    buf_.append(data, n);
    // The cap counts only bytes not yet taken as lines, so a long fetch may send any number of
    // short progress lines.
    return pending() <= kMaxReply;
}

std::optional<std::string> LineReader::next() {
    // The search resumes where the last one stopped: after "ab", the piece "c\n" is searched from
    // offset 2, so a long line in many pieces is not scanned anew each time.
    const size_t lf = buf_.find('\n', start_ + scanned_);
    if (lf == std::string::npos) {
        scanned_ = pending();
        return std::nullopt;
    }
    std::string line = buf_.substr(start_, lf - start_);
    start_ = lf + 1;
    scanned_ = 0;
    // Keeps the buffer from growing with the lines already taken.
    if (start_ >= kReadPiece && start_ * 2 >= buf_.size()) {
        buf_.erase(0, start_);
        start_ = 0;
    }
    return line;
}

std::optional<nlohmann::json> answer_object(std::string_view line) {
    // With exceptions off, bad JSON yields a discarded value, which is no object and is refused
    // below.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return j;
}

bool final_answer(const nlohmann::json& answer) {
    return answer.contains("done") || answer.contains("error");
}

Asked ask_place(const std::string& socket, std::string_view request,
                const std::function<void(const std::string& line)>& on_line,
                const AskRules& rules, nlohmann::json* reply) {
    Asked why = Asked::no_place;
    const int fd = connect_to(socket, &why);
    if (fd < 0) return why;
    const bool fetch = is_fetch(request);
    // Stands when the request cannot be sent in full.
    Asked result = fetch ? Asked::broke_off : Asked::unanswered;
    if (send_all(fd, std::string(request) + "\n")) {
        // The deadline runs from here, after connecting and sending. The read buffer is a member,
        // so it lives on the heap with the object.
        auto exchange = std::make_unique<Exchange>(fd, fetch, rules, Clock::now());
        result = exchange->run(on_line, reply);
    } else if (fetch && rules.cancelled && rules.cancelled()) {
        result = Asked::cancelled;
    }
    ::close(fd);
    return result;
}

const char* asked_text(Asked how) {
    switch (how) {
        case Asked::answered:
            return "answered";
        case Asked::unanswered:
            return "Halvane did not answer.";
        case Asked::broke_off:
            return "The transfer from the other computer broke off.";
        case Asked::cancelled:
            return "cancelled";
        case Asked::no_place:
            return "Halvane is not running: the files copied on the other computer are not "
                   "available.";
        case Asked::unreachable:
            return "Halvane cannot be reached.";
    }
    return "?";
}

}  // namespace desk::place
