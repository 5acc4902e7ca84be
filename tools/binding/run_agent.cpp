// The agent port's operations driven from JSON lines: arguments by name, pictures answered by
// their size, byte count and SHA-256 rather than their bytes.
#include "run_agent.h"

#include <sodium.h>

#include <functional>
#include <map>

#include "base/hex.h"
#include "engine/native/agent_port.h"
#include "engine/native/view_end.h"

namespace tool {
namespace {

using engine::Result;
using nlohmann::json;
namespace port = engine::agent_port;

using Slot = std::function<std::optional<json>(engine::Engine&, const std::string&, const json&)>;

// Reads one named argument. An absent or null one gives the fallback, which is zero, false or
// empty unless the caller passes another. A value of the wrong type makes get throw, and
// agent_command turns that into "bad-args".
template <class T>
T arg(const json& args, const char* name, T fallback = T{}) {
    const auto it = args.find(name);
    if (it == args.end() || it->is_null()) return fallback;
    return it->get<T>();
}

// Answers 64 lower-level digest digits as text, two for each of the 32 bytes, so a test can
// compare pictures without receiving them.
std::string sha256_hex(const std::vector<uint8_t>& bytes) {
    std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return base::to_hex(digest);
}

// The fields passed as json may be null where an operation has no such value, so each picture
// answer has the same set of keys. The byte count and the hash are both taken from the bytes given
// here.
json picture(const std::vector<uint8_t>& bytes, json mime, int32_t width, int32_t height,
             json pic_width, json pic_height, json seq) {
    return {{"mime", std::move(mime)},
            {"width", width},
            {"height", height},
            {"pic_width", std::move(pic_width)},
            {"pic_height", std::move(pic_height)},
            {"seq", std::move(seq)},
            {"bytes", bytes.size()},
            {"sha256", sha256_hex(bytes)}};
}

// No image becomes JSON null, which is still a successful answer. An image has no mime or seq to
// report, so those are null, and the picture's own size is given only when with_picture is set.
json image(const std::optional<port::Image>& i, bool with_picture) {
    if (!i) return nullptr;
    return picture(i->bytes, nullptr, i->width, i->height,
                   with_picture ? json(i->picture_width) : json(nullptr),
                   with_picture ? json(i->picture_height) : json(nullptr), nullptr);
}

// An outer none stays none; a value becomes its JSON.
template <class T, class F>
std::optional<json> map(const std::optional<T>& v, F&& f) {
    // agent_command reports this none as kNoSuchSession. An inner none is different: f receives it
    // and can turn it into null, which counts as success.
    if (!v) return std::nullopt;
    return json(f(*v));
}

// For values that convert to JSON directly and need no reshaping.
template <class T>
std::optional<json> plain(const std::optional<T>& v) {
    return map(v, [](const T& x) { return json(x); });
}

// For operations that answer only whether they found their target. The nullptr builds an optional
// that holds a JSON null, not an empty optional: true gives the answer null, and false gives the
// none that becomes kNoSuchSession.
std::optional<json> done(bool found) {
    return found ? std::optional<json>(nullptr) : std::nullopt;
}

// Fields left out of the JSON are 0, so a caller names only those its event type uses: {"type": 5,
// "dx": 10} gives a move with dy 0 and no button.
InputEvent event_of(const json& e) {
    InputEvent out{};
    out.type = arg<uint32_t>(e, "type");
    out.x = arg<uint32_t>(e, "x");
    out.y = arg<uint32_t>(e, "y");
    out.button = arg<uint32_t>(e, "button");
    out.down = arg<uint32_t>(e, "down");
    out.dx = arg<int32_t>(e, "dx");
    out.dy = arg<int32_t>(e, "dy");
    out.key = arg<uint32_t>(e, "key");
    out.code = arg<uint32_t>(e, "code");
    return out;
}

// The result has two layers: the outer none goes through map untouched, while a capture that is
// none inside becomes null.
std::optional<json> capture(engine::Engine& e, const std::string& id, const json& a) {
    std::optional<port::Corners> region;
    // Only an array of exactly four is taken as a region; any other shape is ignored and the call
    // goes on without one. An element that does not convert throws, which ends as "bad-args".
    if (const auto r = a.find("region"); r != a.end() && r->is_array() && r->size() == 4)
        region = port::Corners{(*r)[0], (*r)[1], (*r)[2], (*r)[3]};
    return map(port::capture(e, id, region, arg<uint32_t>(a, "max_side"),
                             arg<uint8_t>(a, "quality"), arg<bool>(a, "jpeg")),
               [](const std::optional<port::Capture>& c) -> json {
                   if (!c) return nullptr;
                   return picture(c->bytes, c->mime, c->width, c->height, c->picture_width,
                                  c->picture_height, c->seq);
               });
}

std::optional<json> clip(engine::Engine& e, const std::string& id, const json&) {
    return map(port::clip(e, id), [](const port::Clip& c) {
        return json{{"text", c.text},
                    {"seq", c.seq},
                    {"agent_set", c.agent_set},
                    {"kind", c.kind},
                    {"offer", c.offer}};
    });
}

// The operations by name, without the "agent_" prefix. Each entry gives none for an unknown
// session, and a JSON value, possibly null, otherwise. The table is built on the first call, which
// the language makes thread-safe, and is only read after that.
const std::map<std::string, Slot>& slots() {
    static const std::map<std::string, Slot> table = {
        {"offer",
         [](engine::Engine& e, const std::string& id, const json& a) {
             return plain(port::offer(
                 e, id,
                 {arg<std::vector<std::string>>(a, "paths"), arg<bool>(a, "picture"),
                  arg<uint32_t>(a, "how"), arg<uint32_t>(a, "x"), arg<uint32_t>(a, "y")}));
         }},
        {"clip_text",
         [](engine::Engine& e, const std::string& id, const json& a) {
             return plain(port::clip_text(e, id, arg<std::string>(a, "text")));
         }},
        {"thumb",
         [](engine::Engine& e, const std::string& id, const json& a) {
             // Thumbs are answered without the picture's size, so pic_width and pic_height are
             // null; gray passes true and fills them in.
             return map(port::thumb(e, id, arg<uint32_t>(a, "n")),
                        [](const auto& i) { return image(i, false); });
         }},
        {"input",
         [](engine::Engine& e, const std::string& id, const json& a) {
             // Without an "event" the empty object is read, which gives an event with every field
             // 0 and not an error.
             return plain(port::input(e, id, event_of(a.value("event", json::object()))));
         }},
        {"clip_pending", [](engine::Engine& e, const std::string& id,
                            const json&) { return plain(port::clip_pending(e, id)); }},
        {"input_acked", [](engine::Engine& e, const std::string& id,
                           const json&) { return plain(port::input_acked(e, id)); }},
        {"input_next", [](engine::Engine& e, const std::string& id,
                          const json&) { return plain(port::input_next(e, id)); }},
        {"clip", clip},
        {"gray",
         [](engine::Engine& e, const std::string& id, const json& a) {
             return map(port::gray(e, id, arg<int32_t>(a, "x"), arg<int32_t>(a, "y"),
                                   arg<int32_t>(a, "width"), arg<int32_t>(a, "height"),
                                   arg<uint32_t>(a, "n")),
                        [](const auto& i) { return image(i, true); });
         }},
        {"capture", capture},
        {"save",
         [](engine::Engine& e, const std::string& id, const json& a) {
             return plain(
                 port::save(e, id, arg<int32_t>(a, "offer"), arg<std::string>(a, "folder")));
         }},
        {"set_agent",
         [](engine::Engine& e, const std::string& id, const json& a) {
             return done(port::set_agent(e, id, arg<bool>(a, "on"), arg<bool>(a, "overlay")));
         }},
        {"withdraw",
         [](engine::Engine& e, const std::string& id, const json& a) {
             return done(port::withdraw(e, id, arg<int32_t>(a, "offer")));
         }},
        {"control",
         [](engine::Engine& e, const std::string& id, const json& a) {
             return done(
                 port::control(e, id, arg<std::string>(a, "name"), arg<std::string>(a, "value")));
         }},
        {"picture_seq", [](engine::Engine& e, const std::string& id,
                           const json&) { return plain(port::picture_seq(e, id)); }},
        {"resend_layout", [](engine::Engine& e, const std::string& id,
                             const json&) { return done(port::resend_layout(e, id)); }},
        {"clip_said",
         [](engine::Engine& e, const std::string& id, const json&) {
             // The outer none is an unknown session; a none inside is answered as null.
             return map(port::clip_said(e, id),
                        [](const auto& said) { return said ? json(*said) : json(nullptr); });
         }},
        {"cancel_save",
         [](engine::Engine& e, const std::string& id, const json& a) {
             return done(port::cancel_save(e, id, arg<int32_t>(a, "save")));
         }},
        {"set_activity",
         [](engine::Engine& e, const std::string& id, const json& a) -> std::optional<json> {
             // No result is looked at here, so this entry answers null for any id and never gives
             // kNoSuchSession.
             port::set_view_agent_activity(e, id, arg<bool>(a, "active"));
             return json(nullptr);
         }},
    };
    return table;
}

}  // namespace

// None means that the name is not an agent operation, which leaves the caller free to answer for
// it. Once the name is known the answer is always a result: the operation's value, "bad-args" or
// kNoSuchSession.
std::optional<Result<json>> agent_command(engine::Binding& b, const std::string& name,
                                          const json& args) {
    constexpr std::string_view kPrefix = "agent_";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    // Drops the six characters of the prefix, so "agent_clip" looks up "clip".
    const auto slot = slots().find(name.substr(kPrefix.size()));
    if (slot == slots().end()) return std::nullopt;
    const auto id = args.find("id");
    // The id is required for every operation, so it is tested once here. It must be a string;
    // arguments that are not an object have no id and fail the same way.
    if (id == args.end() || !id->is_string()) return Result<json>(engine::Error{"bad-args"});
    // The argument readers throw on a wrong type from deep inside the entries, so one catch here
    // covers the whole table. Only JSON errors are caught; other exceptions pass on to the caller.
    try {
        auto out = slot->second(b.engine, id->get<std::string>(), args);
        if (!out) return Result<json>(engine::Error{std::string(engine::kNoSuchSession)});
        return Result<json>(std::move(*out));
    } catch (const json::exception&) {
        return Result<json>(engine::Error{"bad-args"});
    }
}

}  // namespace tool
