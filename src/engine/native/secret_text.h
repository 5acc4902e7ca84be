#pragma once
// The engine's secret texts are the base library's.
#include "base/secret_text.h"

namespace engine {

using SecretText = base::SecretText;

}  // namespace engine
