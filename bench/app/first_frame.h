#pragma once
// Times a program's start to its first picture on the X server: from exec to the first frame of
// more than one colour of its window with role "main". Kept apart from the toolkit's headers,
// which Xlib's macros break.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// This process's environment with HOME and XDG_* in fresh folders under `root`, and the services
// on a loopback port nothing listens on, so that every start is a first one and reaches no
// network.
std::vector<std::string> fresh_environment(const std::filesystem::path& root);

// Starts a secrets service on the session bus with its keyrings under `root` and a throwaway
// password, as a desktop session has one unlocked, so that the program's keychain reads neither
// wait for one to be activated nor reach the user's own keyrings. False when none could start.
bool start_keyring(const std::filesystem::path& root);

class FrameWatch {
  public:
    FrameWatch();
    ~FrameWatch();
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    // False without a display.
    bool ok() const { return display_ != nullptr; }
    // Starts `argv` with `env`, waits up to a minute for its first frame and ends it again;
    // the milliseconds, or nothing when no frame came.
    std::optional<double> first_frame_ms(const std::vector<std::string>& argv,
                                         const std::vector<std::string>& env);

  private:
    void* display_ = nullptr;
};
