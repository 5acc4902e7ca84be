#pragma once
// Typing characters with XTest. A character that a key of the current layout gives at its first
// or shifted level is typed with that key (and Shift); any other is bound to a spare key code for
// the moment. Programs read the key map lazily, so a binding is left alone for 100 ms after its
// use and a press follows its binding by 5 ms; spare key codes are reused least recently used
// first, and unbound at the end.
#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace platform {

class CharTyper {
  public:
    explicit CharTyper(Display* dpy);
    ~CharTyper();
    CharTyper(const CharTyper&) = delete;
    CharTyper& operator=(const CharTyper&) = delete;

    // Presses and releases the character (a Unicode scalar). Blocks for the waits above.
    void type(uint32_t code);
    // Unbinds every spare key code that is bound, once its last use is 100 ms old.
    void unbind_all();
    // Key codes bound right now (for tests and the final check).
    int bound() const;

  private:
    struct Spare {
        KeyCode code = 0;
        unsigned long keysym = 0;  // 0: unbound
        uint64_t used_us = 0;
    };

    bool load_keymap();
    // The key code and whether it needs Shift, for a key of the current layout that gives keysym.
    bool layout_key(unsigned long keysym, KeyCode* code, bool* shift);
    KeyCode spare_for(unsigned long keysym);
    void bind(Spare& s, unsigned long keysym);
    void wait_unused(const Spare& s);

    Display* dpy_;
    xkb_context* ctx_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    int device_ = -1;
    int per_code_ = 0;  // key syms per key code in the core map
    std::vector<Spare> spares_;
};

}  // namespace platform
