// Offers of the clipboard bridge: copied files, folders and pictures, dragged and dropped files.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "clip_core.h"

namespace desk::clip {
namespace {

// A picture's bytes until the peer pulls them.
struct PictureArg {
    std::vector<uint8_t> bytes;
    bool convert = false;
    std::shared_ptr<platform::Pictures> pictures;
};

int make_png(void* arg, uint8_t** data, size_t* length) {
    auto* a = static_cast<PictureArg*>(arg);
    std::vector<uint8_t> png;
    if (!a->convert) {
        png = a->bytes;
    } else {
        auto made = a->pictures ? a->pictures->to_png(a->bytes) : std::nullopt;
        if (!made) return -1;
        png = std::move(*made);
    }
    *data = static_cast<uint8_t*>(std::malloc(png.empty() ? 1 : png.size()));
    if (*data == nullptr) return -1;
    std::memcpy(*data, png.data(), png.size());
    *length = png.size();
    return 0;
}

void release_picture(void* arg) {
    delete static_cast<PictureArg*>(arg);
}

// The last component of a path in composed (NFC) form, as file names travel.
std::string nfc_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
    if (U_FAILURE(err)) return last;
    icu::UnicodeString composed = nfc->normalize(icu::UnicodeString::fromUTF8(last), err);
    if (U_FAILURE(err)) return last;
    std::string out;
    composed.toUTF8String(out);
    return out;
}

std::shared_ptr<platform::Pictures> process_pictures() {
    return process_platform().pictures;
}

}  // namespace

void things_from_files(const std::vector<platform::ClipFile>& files, size_t limit, Things& out) {
    for (const auto& f : files) {
        if (out.items.size() >= limit) break;
        Things::Item item;
        item.kind = f.folder ? ZN_FX_FOLDER : ZN_FX_FILE;
        item.path = f.path;
        item.name = nfc_name(f.path);
        item.size = f.folder ? 0 : f.size;
        out.items.push_back(std::move(item));
        if (f.folder) {
            ++out.folders;
        } else {
            ++out.files;
            out.bytes += f.size;
        }
    }
}

void add_picture(Things& out, std::vector<uint8_t> bytes, bool convert,
                 std::shared_ptr<platform::Pictures> pictures) {
    Things::Item item;
    item.kind = ZN_FX_PICTURE;
    item.name = "image.png";
    item.size = bytes.size();
    item.make = make_png;
    item.arg = new PictureArg{std::move(bytes), convert, std::move(pictures)};
    item.release = release_picture;
    out.items.push_back(std::move(item));
}

uint32_t offer_and_announce(zn_ep* ep, Things& things, int how, const std::string& text, int x,
                            int y) {
    std::vector<zn_fx_thing> list;
    for (auto& item : things.items) {
        zn_fx_thing t{};
        t.kind = item.kind;
        t.path = item.path.empty() ? nullptr : item.path.c_str();
        t.name = item.name.c_str();
        t.size = item.size;
        t.make = item.make;
        t.arg = item.arg;
        t.release = item.release;
        item.arg = nullptr;  // the engine's now
        list.push_back(t);
    }
    if (list.empty() || ep == nullptr) {
        for (auto& t : list) {
            if (t.release) t.release(t.arg);
        }
        return 0;
    }
    const uint32_t id = zn_fx_offer(ep, list.data(), static_cast<int>(list.size()));
    if (id == 0) return 0;
    if (zn_fx_announce(ep, id, how, text.c_str(), x, y) != 0) {
        zn_fx_withdraw(ep, id);
        return 0;
    }
    return id;
}

}  // namespace desk::clip

using namespace desk::clip;

extern "C" int clip_fx_files(zn_ep* ep, const char* const* paths, int count, int how, int x, int y,
                             int* out_count, uint64_t* out_bytes) {
    std::vector<platform::ClipFile> files;
    for (int i = 0; paths != nullptr && i < count && files.size() < kMaxThings; ++i) {
        if (paths[i] == nullptr) continue;
        if (auto f = platform::clip_file_at(paths[i])) files.push_back(*f);
    }
    Things things;
    things_from_files(files, kMaxThings, things);
    if (out_count) *out_count = static_cast<int>(things.items.size());
    if (out_bytes) *out_bytes = things.bytes;
    if (things.items.empty()) return -1;
    const uint32_t id = offer_and_announce(ep, things, how, "", x, y);
    const char* what = how == 3   ? "dragged out of the picture"
                       : how == 1 ? "copied there"
                                  : "dropped on the picture";
    zn_log("clip", "%d file(s), %d folder(s), %.1f MB %s: announced, the other side pulls them%s",
           things.files, things.folders, static_cast<double>(things.bytes) / (1 << 20), what,
           id != 0 ? "" : ": not taken");
    return id != 0 ? 0 : -1;
}

extern "C" int clip_fx_picture(zn_ep* ep, const char* path, uint32_t* out_offer) {
    if (path == nullptr) return -1;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    if (!in.eof() && in.fail()) return -1;
    if (bytes.empty()) return -1;
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
    const bool png = bytes.size() >= 9 && std::memcmp(bytes.data(), kPng, sizeof kPng) == 0;
    const size_t n = bytes.size();
    Things things;
    add_picture(things, std::move(bytes), !png, process_pictures());
    const uint32_t id = offer_and_announce(ep, things, 1, "", 0, 0);
    if (id == 0) return -1;
    if (out_offer) *out_offer = id;
    zn_log("clip", "a picture of %lu bytes to the other computer: announced, nothing sent yet",
           static_cast<unsigned long>(n));
    return 0;
}
