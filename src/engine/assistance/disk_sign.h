#pragma once
// The signer remote help hands to the account library: an engine identity kept in a state folder
// signs the message (the identity is made there first when missing).
#include <span>

#include "account/assistance.h"

namespace engine::assistance {

// The 64-byte Ed25519 signature, or "native-proof" when the engine cannot sign (a message of 1 to
// 4096 bytes, a folder it can read or create).
account::Result<account::assistance::Signature, account::Failure> disk_sign(const char* folder,
                                                                            std::span<const uint8_t> message);

}  // namespace engine::assistance
