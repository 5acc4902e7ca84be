#pragma once
// An in-memory clipboard for tests: the test copies as another program would, pastes what the
// bridge wrote, and decides when reads finish.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/executor.h"

namespace platform::headless {

class MemoryClipboard final : public Clipboard {
  public:
    // Reads finish through `main`'s main-thread hop.
    explicit MemoryClipboard(Executor& main) : main_(main) {}

    int64_t change_count() override { return count_; }
    void read(bool files_too, std::function<void(std::optional<ClipContents>)> done) override;
    bool put_text(const std::string& text) override;
    bool clear() override;
    bool put_files(const std::vector<std::string>& paths, const std::string& text) override;
    bool put_picture(PicturePull pull, const std::string& text) override;

    // Another program copies (the count rises).
    void copy_text(const std::string& text, bool concealed = false);
    void copy_files(const std::vector<std::string>& paths, const std::string& text = "");
    void copy_picture(std::vector<uint8_t> bytes, bool png, const std::string& text = "");

    // What is there now.
    const std::optional<std::string>& text() const { return contents_.text; }
    std::vector<std::string> files() const;
    bool promised() const { return static_cast<bool>(promise_); }
    // Pastes the promised picture: runs its pull (on the caller's thread).
    std::vector<uint8_t> paste_picture();
    // How many writes the bridge made, and what the next one does: false makes it fail.
    int writes() const { return writes_; }
    bool accept_writes = true;
    // Set: reads wait for finish_reads() (the count may move meanwhile).
    bool hold_reads = false;
    void finish_reads();

  private:
    bool write(ClipContents contents, PicturePull promise);
    void answer(bool files_too, int64_t at, std::function<void(std::optional<ClipContents>)> done);

    Executor& main_;
    int64_t count_ = 0;
    int writes_ = 0;
    ClipContents contents_;
    PicturePull promise_;
    std::vector<std::function<void()>> held_;
};

}  // namespace platform::headless
