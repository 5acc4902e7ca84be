#pragma once
// A window's pixels as the X server shows them, their flatness, and their PNG file.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xshot {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows of width * 3 bytes
};

// The window's contents now, the part on the screen; nothing when it cannot be read (not
// viewable, gone, off the screen).
std::optional<Picture> grab(Display* display, Window window);

// Margins of the picture that are the toolkit's own frame (shadow, resize border), not content.
struct Margins {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// The frame a client-side decorated window declares (_GTK_FRAME_EXTENTS, under a compositor);
// else the outer rings of one colour each, up to eight (GTK's border without a compositor).
Margins frame_extents(Display* display, Window window, const Picture& picture);

// True when every pixel inside the margins has the same colour.
bool flat(const Picture& picture, Margins frame = {});

// False when the file cannot be written.
bool write_png(const Picture& picture, const std::string& file);

}  // namespace xshot
