#pragma once
// The account state's synchronous commands: the address-book owner check and the download links.
#include "app/dispatch/call.h"

namespace app::dispatch {

Result book_check_owner(Call& call);
Result download_links(Call& call);

}  // namespace app::dispatch
