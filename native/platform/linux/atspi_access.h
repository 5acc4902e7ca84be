#pragma once
// What the AT-SPI facility's jobs share: references, texts, states, errors, and finding an
// application's window by its process id. Every call runs on the facility's thread, with its
// time-out already set.
#include <atspi/atspi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gobject_ptr.h"
#include "platform/accessibility.h"

namespace platform::atspi {

using Ref = GObjectPtr<AtspiAccessible>;

// Takes a GError: true when it was the application not answering in time. Clears it.
bool no_answer(GError*& error);
// A text libatspi handed over (freed here); "" for null.
std::string take_text(gchar* text);
// A number as the shortest decimal text ("50", "0.25").
std::string number_text(double v);

class States {
  public:
    explicit States(AtspiAccessible* a);
    ~States();
    States(const States&) = delete;
    States& operator=(const States&) = delete;
    bool has(AtspiStateType s) const;
    // Whether the application told its states: a live element always has some, and libatspi
    // hands back an empty set, without an error, for one that did not answer.
    bool told() const;

  private:
    AtspiStateSet* set_;
};

// The application whose process id is pid, and its active window (else its first window).
// Nothing when there is none; *hung is set when the application did not answer.
Ref window_of_pid(int pid, bool* hung);

// The jobs the facility runs (atspi_field.cpp, atspi_tree.cpp).
std::optional<FocusedField> focused_field_now(int pid, int call_ms);
WindowWalk walk_window_now(int pid, const std::function<int(ElementTree&)>& walk);

}  // namespace platform::atspi
