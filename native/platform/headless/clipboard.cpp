// The in-memory clipboard of the tests.
#include "platform/headless/clipboard.h"

#include <utility>

namespace platform::headless {

// The change count is captured now and compared in answer, so a read overtaken by a write or copy
// ends in nullopt. done never runs inside this call: it waits in held_ or goes through main_. The
// jobs hold this, so the clipboard has to outlive them.
void MemoryClipboard::read(bool files_too, std::function<void(std::optional<ClipContents>)> done) {
    const int64_t at = count_;
    if (hold_reads) {
        held_.push_back([this, files_too, at, done = std::move(done)]() mutable {
            answer(files_too, at, std::move(done));
        });
        return;
    }
    main_.post_main([this, files_too, at, done = std::move(done)]() mutable {
        answer(files_too, at, std::move(done));
    });
}

void MemoryClipboard::answer(bool files_too, int64_t at,
                             std::function<void(std::optional<ClipContents>)> done) {
    if (count_ != at) {
        done(std::nullopt);
        return;
    }
    // Filtering works on a copy, so contents_ stays whole for later reads. Without files_too both
    // files and picture go; with it, files win over a picture.
    ClipContents got = contents_;
    if (!files_too) {
        got.files.clear();
        got.picture.reset();
    } else if (!got.files.empty()) {
        got.picture.reset();
    }
    done(std::move(got));
}

void MemoryClipboard::finish_reads() {
    // The held jobs keep the count from their own read, so a write made while they were held still
    // turns them into nullopt.
    auto held = std::move(held_);
    held_.clear();
    for (auto& h : held) main_.post_main(std::move(h));
}

bool MemoryClipboard::write(ClipContents contents, PicturePull promise) {
    // Refused attempts count here too, but leave count_ alone, so reads under way stay valid.
    ++writes_;
    if (!accept_writes) return false;
    contents_ = std::move(contents);
    promise_ = std::move(promise);
    ++count_;
    return true;
}

bool MemoryClipboard::put_text(const std::string& text) {
    ClipContents c;
    c.text = text;
    return write(std::move(c), nullptr);
}

bool MemoryClipboard::clear() {
    return write({}, nullptr);
}

bool MemoryClipboard::put_files(const std::vector<std::string>& paths, const std::string& text) {
    ClipContents c;
    // Paths are taken as given, with no lookup; copy_files instead drops those for which
    // clip_file_at finds nothing.
    for (const auto& p : paths) c.files.push_back(ClipFile{p, false, 0});
    if (!text.empty()) c.text = text;
    return write(std::move(c), nullptr);
}

bool MemoryClipboard::put_picture(PicturePull pull, const std::string& text) {
    ClipContents c;
    if (!text.empty()) c.text = text;
    // The picture stays a promise outside contents_, so read doesn't report it; paste_picture
    // calls the pull.
    return write(std::move(c), std::move(pull));
}

void MemoryClipboard::copy_text(const std::string& text, bool concealed) {
    // The copy methods bypass write: accept_writes can't refuse them and writes_ doesn't move, yet
    // count_ does, which voids reads under way.
    contents_ = {};
    contents_.text = text;
    contents_.concealed = concealed;
    promise_ = nullptr;
    ++count_;
}

void MemoryClipboard::copy_files(const std::vector<std::string>& paths, const std::string& text) {
    contents_ = {};
    for (const auto& p : paths) {
        if (auto f = clip_file_at(p)) contents_.files.push_back(*f);
    }
    if (!text.empty()) contents_.text = text;
    promise_ = nullptr;
    ++count_;
}

void MemoryClipboard::copy_picture(std::vector<uint8_t> bytes, bool png, const std::string& text) {
    contents_ = {};
    contents_.picture = ClipPicture{std::move(bytes), png};
    if (!text.empty()) contents_.text = text;
    promise_ = nullptr;
    ++count_;
}

std::vector<std::string> MemoryClipboard::files() const {
    std::vector<std::string> out;
    for (const auto& f : contents_.files) out.push_back(f.path);
    return out;
}

std::vector<uint8_t> MemoryClipboard::paste_picture() {
    return promise_ ? promise_() : std::vector<uint8_t>{};
}

}  // namespace platform::headless
