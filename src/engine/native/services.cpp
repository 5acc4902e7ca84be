// The services' keychain, with the system's as the fallback.
#include "engine/native/services.h"

namespace engine {

account::keychain::SecretAccess& keychain_of(const Services* services) {
    static account::keychain::OsAccess system;
    return services && services->keychain ? *services->keychain : system;
}

}  // namespace engine
