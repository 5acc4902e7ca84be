// The backup-codes export: checks the text before any dialog, then asks and writes on the
// blocking pool, which waits while the dialog is open.
#include "app/dispatch/export_bodies.h"

#include "app/security_export.h"

namespace app::dispatch {

boost::asio::awaitable<Result> save_security_text(Call call) {
    auto args = call.args();
    const auto file_text = security_export::content(args.text("kind"), args.text("text"));
    if (!file_text) co_return engine::Error{std::string(security_export::kInvalid)};
    auto outcome = security_export::Outcome::failed;
    try {
        outcome = co_await call.blocking([&call, &file_text] {
            return security_export::save(call.app(), call.label(), *file_text);
        });
    } catch (const std::exception&) {
        // The job did not complete: the file may not have been written.
    }
    switch (outcome) {
        case security_export::Outcome::saved:
            co_return nlohmann::json("saved");
        case security_export::Outcome::cancelled:
            co_return nlohmann::json("cancelled");
        case security_export::Outcome::failed:
            break;
    }
    co_return engine::Error{"save-failed"};
}

}  // namespace app::dispatch
