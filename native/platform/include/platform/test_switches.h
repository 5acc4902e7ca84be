#pragma once
// Test switches: ZENTRA_* environment variables that bypass a check, fake a fact or redirect a
// pasteboard or folder for tests. They exist only in test builds (the CMake option
// HALVANE_TEST_SWITCHES, on wherever the tests are built); in any other build every switch reads
// as unset, so that no environment can change what the program does.

namespace platform {

// True when this build reads test switches.
bool test_switches_compiled();

// The switch's value when it is set (an empty value counts as set), else nullptr. Always nullptr
// outside test builds. The text is the environment's: read it before the environment changes.
const char* test_switch(const char* name);

// Set at all, even to the empty text.
bool test_switch_set(const char* name);

// Set and not empty.
bool test_switch_given(const char* name);

}  // namespace platform
