#pragma once
// The pages' side of the shell without any toolkit: reads a page's command message, checks the
// calling window's permissions, hands the call to its handler with a resolver, and writes the
// texts of events and channel messages for the pages. The GTK layer and the fake share it.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/invocation.h"

namespace shell {

class Bridge {
  public:
    // Hands a text to one window's page (the transport hops to the main thread). Any thread.
    using Deliver = std::function<void(const std::string& label, std::string text)>;
    // The labels of the windows now open. Any thread.
    using Labels = std::function<std::vector<std::string>()>;
    // Takes an invocation and answers it, now or later; false declines it ("not found").
    using Handler = std::function<bool(Invocation&)>;

    Bridge(Deliver deliver, Labels labels);

    // Set before the first page runs.
    void set_handler(Handler application_commands);
    void add_builtin(std::string name, Handler handler);

    // A page's message {"cmd": name, "args": {…}} from window `label`; the answer goes to
    // `reply`, once.
    void on_message(const std::string& label, std::string_view text, ReplySink reply);

    // Events to every window, or to one.
    void emit(std::string_view event, const nlohmann::json& payload);
    void emit_to(const std::string& label, std::string_view event, const nlohmann::json& payload);

  private:
    void dispatch(Invocation& call);
    bool page_emit(Invocation& call, bool to_one);

    Deliver deliver_;
    Labels labels_;
    Handler handler_;
    std::map<std::string, Handler, std::less<>> builtins_;
};

}  // namespace shell
