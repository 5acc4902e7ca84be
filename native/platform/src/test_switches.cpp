// The test-switch reader: the environment in test builds, nothing anywhere else.
#include "platform/test_switches.h"

#include <cstdlib>

namespace platform {

bool test_switches_compiled() {
#ifdef HALVANE_TEST_SWITCHES
    return true;
#else
    return false;
#endif
}

const char* test_switch(const char* name) {
#ifdef HALVANE_TEST_SWITCHES
    return name != nullptr ? std::getenv(name) : nullptr;
#else
    (void)name;
    return nullptr;
#endif
}

bool test_switch_set(const char* name) {
    return test_switch(name) != nullptr;
}

bool test_switch_given(const char* name) {
    const char* v = test_switch(name);
    return v != nullptr && *v != '\0';
}

}  // namespace platform
