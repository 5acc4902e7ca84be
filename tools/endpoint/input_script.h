#pragma once
// The viewer's input script (--input-script): "click:X,Y key:USAGE text:TEXT scroll:DY", words
// separated by blanks. A click presses and releases the left button at a picture pixel, a key
// presses and releases a HID usage, a text types each character, a scroll moves by lines.
#include <optional>
#include <string>
#include <vector>

#include "zn/zn.h"

namespace tool {

// nullopt when a word does not read.
std::optional<std::vector<InputEvent>> parse_input_script(const std::string& script);

// Sends the events as the queue's room allows, waits until the host acknowledged them (or 10 s
// passed) and prints "input sent=N next=N acked=N". False when they were not all acknowledged.
bool send_input_script(zn_ep* ep, const std::vector<InputEvent>& events);

}  // namespace tool
