/*
 * Overwrites secret texts in place, on request or at destruction.
 */
#include "account/secrets.h"

#include <sodium.h>

namespace account {

SecretRead::~SecretRead() {
    wipe(text_);
}

void wipe(std::string& text) {
    sodium_memzero(text.data(), text.size());
}

}  // namespace account
