/*
 * Runs one tool call from the command line and prints its result as JSON. The words give the tool
 * name and its JSON arguments; the call goes out as one line over a fresh connection, and the
 * first result line that comes back is the answer. Image blocks in it can be written to files and
 * replaced by their paths before printing. A failed connection or an early end of the stream also
 * becomes a result, so it is printed the same way.
 */
#include "mcp/bridge/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "base/base64.h"
#include "mcp/bridge/fd.h"
#include "mcp/names.h"
#include "mcp/text.h"
#include "mcp/tools/catalog.h"
#include "mcp/tools/result.h"
#include "mcp/wire.h"

namespace mcp::bridge {
namespace {

using nlohmann::json;

// The replace handler matters: by default dump throws on a string that is not valid UTF-8.
std::string pretty(const json& v) { return v.dump(2, ' ', false, json::error_handler_t::replace) + "\n"; }

// Without a second word, or with text that does not parse, the call gets an empty object.
json arguments(const std::vector<std::string>& words, int in) {
    if (words.size() < 2) return json::object();
    const std::string text = words[1] == "-" ? read_all(in) : words[1];
    auto parsed = parse_json(text);
    return parsed ? std::move(parsed->value) : json::object();
}

// The first result line's result, whatever its id; nothing when the stream ends first.
std::optional<json> await_result(int fd) {
    LineReader reader(fd, true);
    while (auto line = reader.next()) {
        // A line that is not UTF-8 ends the wait just as a closed stream does, while a valid line
        // of another kind is skipped.
        if (!valid_utf8(*line)) break;
        wire::AppLine got = wire::from_app(*line);
        if (auto* r = std::get_if<wire::ResultLine>(&got)) return std::move(r->result);
    }
    return std::nullopt;
}

json call(const std::vector<std::string>& words, const Env& env, Ports& ports, int in) {
    // Standard input is read to its end before connecting, so no connection is held open while the
    // arguments are still being typed or piped.
    json args = arguments(words, in);
    Connected c = connect(env, ports);
    if (!c.fd) return std::move(c.failed);
    wire::CallLine line{1, words[0], std::move(args), wire::ClientLine{std::string(wire::kCliName), env.version, own_cwd()},
                        std::nullopt};
    (void)write_all(c.fd.get(), wire::write(line) + "\n");
    auto result = await_result(c.fd.get());
    if (!result) return tools::error(tools::ErrorCode::SessionClosed, "Halvane closed the connection");
    return std::move(*result);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link, and mode 0600
    // keeps a new file readable by its owner only.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    return write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::optional<std::string> cli_image_dir() {
    std::optional<std::string> base;
    // A TMPDIR that is set but empty does not fall back to the default; it gives no directory.
    if (const char* tmp = std::getenv("TMPDIR")) {
        base = tmp;
    } else {
        base = names::temp_dir();
    }
    if (!base || base->empty()) return std::nullopt;
    std::string dir = *base;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // With trailing slashes gone, "/tmp//" gives "/tmp/halvane-cli", and the root, which keeps its
    // slash, gets no second one.
    dir += dir == "/" ? "halvane-cli" : "/halvane-cli";
    if (!names::private_dir(dir)) return std::nullopt;
    // The path is later printed inside JSON, where invalid bytes would be replaced and name
    // another file, so such a directory is refused.
    return lossy_utf8(dir) == dir ? std::optional<std::string>(dir) : std::nullopt;
}

void save_images(json& result, const std::string& dir, uint64_t stamp_ms) {
    if (!result.is_object()) return;
    const auto content = result.find("content");
    if (content == result.end() || !content->is_array()) return;
    for (std::size_t i = 0; i < content->size(); ++i) {
        json& block = (*content)[i];
        // The null default and the comparison as JSON let a missing or non-string type be skipped
        // without throwing.
        if (!block.is_object() || block.value("type", json()) != "image") continue;
        const json mime = block.value("mimeType", json());
        const json data = block.value("data", json());
        auto bytes = base::from_base64(data.is_string() ? data.get_ref<const std::string&>() : std::string());
        if (!bytes) continue;
        // The block's index keeps the images of one result apart: stamp 1700 and the second block
        // give "1700-1.png".
        const std::string path =
            dir + "/" + std::to_string(stamp_ms) + "-" + std::to_string(i) + (mime == "image/png" ? ".png" : ".jpg");
        if (!write_file(path, *bytes)) continue;
        // Replaced only after the write succeeded; otherwise the block keeps its image data.
        block = json{{"mimeType", mime}, {"path", path}, {"type", "image_file"}};
    }
}

int run_cli(const std::vector<std::string>& words, const Env& env, Ports& ports, const CliIo& io) {
    if (words.empty()) {
        (void)write_all(io.err, std::string(kCliUsage) + "\n");
        return 2;
    }
    if (words[0] == "tools") {
        (void)write_all(io.out, pretty(tools::list()));
        return 0;
    }
    json result = call(words, env, ports, io.in);
    // Only a JSON true counts as failure and gives exit code 1; an image that could not be saved
    // does not change the code.
    const bool failed = result.is_object() && result.value("isError", json()) == json(true);
    if (io.image_dir) save_images(result, *io.image_dir, io.stamp_ms);
    (void)write_all(io.out, pretty(result));
    return failed ? 1 : 0;
}

}  // namespace mcp::bridge
