// Layout ids and languages of XKB groups.
#include "xkb_layout_text.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <unicode/uloc.h>
#include <xkbcommon/xkbregistry.h>

#include <cstring>
#include <map>

namespace platform {
namespace {

// Turns the layout and variant lists of an X display into layout ids, and ids into languages.
// xkb_display_layout_ids cuts a root window property into its zero-terminated fields and hands the
// third and fourth to xkb_layout_ids, which pairs them by position. xkb_layout_language looks an
// id up in the table that registry() fills on first use; both sides must spell ids alike, the name
// and then the variant in parentheses. Empty pieces are kept when a list is split, so that
// positions stay aligned: ",nodeadkeys" gives "" and "nodeadkeys".
std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t comma = list.find(',', at);
        out.emplace_back(list.substr(at, comma == std::string_view::npos ? comma : comma - at));
        if (comma == std::string_view::npos) return out;
        at = comma + 1;
    }
}

// "eng" → "en": the shortest form ICU knows for the code.
std::string canonical_language(const char* iso639) {
    char out[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_canonicalize(iso639, out, sizeof out, &status);
    // A code that ICU rejects or turns into nothing is kept as it came.
    if (U_FAILURE(status) || out[0] == '\0') return iso639;
    return out;
}

std::string id_of(rxkb_layout* l) {
    const char* variant = rxkb_layout_get_variant(l);
    std::string id = rxkb_layout_get_name(l);
    if (variant != nullptr && variant[0] != '\0') id += std::string("(") + variant + ")";
    return id;
}

// Every layout id the registry knows, with its language; built once (parsing the registry
// takes a while).
const std::map<std::string, std::string>& registry() {
    // The initialiser runs once even when several threads arrive together. If the context or the
    // parse fails, the table stays empty for the rest of the process.
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        rxkb_context* ctx = rxkb_context_new(RXKB_CONTEXT_NO_FLAGS);
        if (ctx == nullptr) return t;
        if (rxkb_context_parse_default_ruleset(ctx)) {
            for (rxkb_layout* l = rxkb_layout_first(ctx); l != nullptr; l = rxkb_layout_next(l)) {
                // A layout without a language gets no entry, which is what sends its lookup on to
                // the plain layout name.
                rxkb_iso639_code* code = rxkb_layout_get_iso639_first(l);
                if (code != nullptr)
                    t.emplace(id_of(l), canonical_language(rxkb_iso639_code_get_code(code)));
            }
        }
        rxkb_context_unref(ctx);
        return t;
    }();
    return table;
}

}  // namespace

std::vector<std::string> xkb_layout_ids(std::string_view layouts, std::string_view variants) {
    std::vector<std::string> ids;
    if (layouts.empty()) return ids;
    const auto names = split(layouts);
    const auto kinds = split(variants);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string id = names[i];
        // The variant list may be shorter than the layout list; layouts past its end get no
        // parentheses.
        if (i < kinds.size() && !kinds[i].empty()) id += "(" + kinds[i] + ")";
        ids.push_back(std::move(id));
    }
    return ids;
}

std::vector<std::string> xkb_display_layout_ids(Display* dpy) {
    // True asks for an existing atom only: None means that nobody on this display has ever named
    // the property.
    const Atom names = XInternAtom(dpy, "_XKB_RULES_NAMES", True);
    if (names == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts units of four bytes, so at most 16384 bytes are read. A property of
    // another type comes back with a count of zero and yields no fields.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), names, 0, 4096, False, XA_STRING, &type,
                           &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return {};
    }
    // Rules, model, layouts, variants and options, each ending in a zero byte.
    std::vector<std::string> fields;
    const auto* text = reinterpret_cast<const char*>(data);
    // strnlen keeps a last field without its zero byte inside the data. An empty field still takes
    // its place, so "us,de" stays at index 2 even when the model before it is empty.
    for (unsigned long at = 0; at < count && fields.size() < 5;) {
        const std::string field(text + at, ::strnlen(text + at, count - at));
        at += field.size() + 1;
        fields.push_back(field);
    }
    XFree(data);
    if (fields.size() < 3) return {};
    return xkb_layout_ids(fields[2], fields.size() > 3 ? fields[3] : "");
}

std::string xkb_layout_language(const std::string& id) {
    const auto& table = registry();
    auto it = table.find(id);
    // "de(nodeadkeys)" is tried again as "de". Without a parenthesis find gives npos and the whole
    // id is looked up once more, with the same result.
    if (it == table.end()) it = table.find(id.substr(0, id.find('(')));
    return it == table.end() ? "" : it->second;
}

std::string xkb_layout_text(const std::string& id) {
    return xkb_layout_language(id) + " " + id;
}

int xkb_current_group(Display* dpy) {
    XkbStateRec state{};
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) return -1;
    return state.group;
}

}  // namespace platform
