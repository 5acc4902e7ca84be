// The element tree's rules: the request, the gate, the limits, which elements become nodes, and
// the text.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent_text.h"
#include "agent_tree.h"

namespace desk {
namespace {

// A decimal int with an optional sign at p; advances p.
bool read_int(const char*& p, int32_t* out) {
    // strtol gets the text with its sign, and p moves only on success.
    const char* start = p;
    if (*p == '-' || *p == '+') ++p;
    // strtol would skip leading blanks; asking for a digit here refuses them.
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(start, &end, 10);
    // long may be wider than 32 bits, so a number can pass strtol and still not fit.
    if (errno != 0 || n < INT32_MIN || n > INT32_MAX) return false;
    *out = static_cast<int32_t>(n);
    p = end;
    return true;
}

// Maps a screen position into the picture and clamps it to 0..pixels. Near edges round down and
// far edges up, so a thin element keeps a pixel: on a 1920 wide display with a 960 wide picture,
// 101 to 201 becomes 50 to 101.
int32_t to_pixel(double v, double origin, double size, int32_t pixels, bool up) {
    if (size <= 0) return 0;
    const double scaled = (v - origin) * pixels / size;
    // The small margin absorbs floating-point error; otherwise 100.0000001 would round up to 101.
    const double r = up ? std::ceil(scaled - 0.000001) : std::floor(scaled + 0.000001);
    if (!(r > 0)) return 0;  // also NaN
    return r > pixels ? pixels : static_cast<int32_t>(r);
}

// The index is the bit number, so the order must follow the kNode values: "password" is word 6,
// and 1 << 6 is kNodePassword. kMarkWords follows the kMark values in the same way.
const char* const kFlagWords[] = {"focused",  "selected",  "checked",  "mixed",
                                  "expanded", "collapsed", "password", "cut"};
const char* const kMarkWords[] = {"nodes", "visits", "time", "size", "depth"};

// Far edges are exclusive, so rectangles that only touch do not overlap.
bool overlaps(const int32_t* a, const int32_t* b) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// Nodes are stored in the order of the walk, so children need not follow their parent; each call
// scans the list for its parent's children and descends after each line. at_add gives a node only
// a parent stored before it, so the recursion ends.
void emit(const at_tree* t, int32_t parent, char* buf, size_t cap, size_t* len, bool* full) {
    char line[512];
    for (int32_t i = 0; i < t->count && !*full; ++i) {
        if (t->nodes[i].parent != parent) continue;
        const size_t n = node_line(&t->nodes[i], line);
        // Lines go in whole or not at all, and full stops the outer calls too.
        if (*len + n > cap) {
            *full = true;
            return;
        }
        std::memcpy(buf + *len, line, n);
        *len += n;
        emit(t, i, buf, cap, len, full);
    }
}

}  // namespace

int at_request(const char* value, char* id, int32_t* region, int32_t* has_region) {
    const char* p = value;
    size_t digits = 0;
    while (p[digits] >= '0' && p[digits] <= '9') ++digits;
    // The digits must be followed by a blank or the end, so "12x" is refused. With the terminator,
    // id needs 24 bytes.
    if (digits < 1 || digits > 23 || (p[digits] != '\0' && p[digits] != ' ')) return 0;
    std::memcpy(id, p, digits);
    id[digits] = '\0';
    p += digits;
    while (*p == ' ') ++p;
    *has_region = 0;
    if (*p == '\0') return 1;
    int32_t r[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != ',') return 0;
        if (!read_int(p, &r[i])) return 0;
    }
    // Nothing may follow the fourth number, and region is written only once everything has passed:
    // "7 0,0,100,50" gives id "7" and that rectangle.
    if (*p != '\0' || r[0] >= r[2] || r[1] >= r[3]) return 0;
    std::memcpy(region, r, sizeof r);
    *has_region = 1;
    return 1;
}

// The first reason that holds is given, in the order off, paused, blocked.
const char* at_gate(const ah_state* s, uint64_t now_us) {
    if (!ah_active(s)) return "off";
    if (now_us < s->paused_until) return "paused";
    if (s->blocked) return "blocked";
    return nullptr;
}

// Old nodes are not wiped; a count of 0 puts them out of reach. now_us must come from the clock
// that at_more is later given.
void at_begin(at_tree* t, const at_geometry& geometry, const int32_t* region, uint64_t now_us) {
    t->geometry = geometry;
    t->has_region = region != nullptr;
    if (region != nullptr) std::memcpy(t->region, region, sizeof t->region);
    t->deadline = now_us + kTreeTimeUs;
    t->visits = 0;
    t->count = 0;
    t->marks = 0;
    t->total = 0;
}

bool at_more(at_tree* t, uint64_t now_us) {
    if (t->count >= kTreeNodes) t->marks |= kMarkNodes;
    if (t->visits >= kTreeVisits) t->marks |= kMarkVisits;
    if (now_us >= t->deadline) {
        t->marks |= kMarkTime;
        return false;
    }
    // Marks set elsewhere, by at_add or at_too_deep, end the walk here as well.
    return t->marks == 0;
}

void at_too_deep(at_tree* t) {
    t->marks |= kMarkDepth;
}

bool acts(const char* role) {
    static const char* const kActs[] = {"button",   "edit",        "document",   "combobox",
                                        "checkbox", "radiobutton", "hyperlink",  "menuitem",
                                        "tabitem",  "listitem",    "treeitem",   "slider",
                                        "spinner",  "dataitem",    "splitbutton"};
    for (const char* r : kActs) {
        if (std::strcmp(role, r) == 0) return true;
    }
    return false;
}

int32_t at_add(at_tree* t, int32_t parent, const at_info* info) {
    // Counted before any test, so elements that are unreadable or not kept use up the visit limit
    // too.
    ++t->visits;
    if (info == nullptr || t->marks != 0) return parent;
    const at_geometry& g = t->geometry;
    at_node n;
    n.rect[0] = to_pixel(info->x, g.origin_x, g.width, g.picture_width, false);
    n.rect[1] = to_pixel(info->y, g.origin_y, g.height, g.picture_height, false);
    n.rect[2] = to_pixel(info->x + info->width, g.origin_x, g.width, g.picture_width, true);
    n.rect[3] = to_pixel(info->y + info->height, g.origin_y, g.height, g.picture_height, true);
    // An element outside the picture has both edges clamped to the same side and ends up empty.
    // Returning parent lets its children attach to the nearest kept ancestor.
    if (n.rect[0] >= n.rect[2] || n.rect[1] >= n.rect[3]) return parent;
    if (t->has_region && !overlaps(n.rect, t->region)) return parent;
    ah_cut(n.role, sizeof n.role, info->role[0] ? info->role : "custom");
    for (char* p = n.role; *p != '\0'; ++p) {
        // A blank or tab in the role would disturb the line's tab-separated columns.
        if (static_cast<unsigned char>(*p) <= 0x20) *p = '_';
    }
    // The cut flag is decided below, so one from the caller is dropped.
    n.flags = info->flags & ~kNodeCut;
    esc(n.name, sizeof n.name, info->name);
    // For a password the value is not even copied, so n.value keeps its empty default. Only a cut
    // value sets kNodeCut; a cut name does not.
    if (!(n.flags & kNodePassword) && esc(n.value, sizeof n.value, info->value)) {
        n.flags |= kNodeCut;
    }
    if (std::strcmp(n.value, n.name) == 0) n.value[0] = '\0';
    const int32_t states =
        kNodeFocused | kNodeSelected | kNodeChecked | kNodeMixed | kNodeExpanded | kNodeCollapsed;
    // Without name, value or state, only roles that can be acted on are kept. kNodePassword is not
    // among the states and keeps nothing by itself.
    if (!n.name[0] && !n.value[0] && !(n.flags & states) && !acts(n.role)) return parent;
    if (parent >= 0 && parent < t->count) {
        // The deepest node kept therefore has depth 31.
        if (t->nodes[parent].depth > 30) {
            at_too_deep(t);
            return parent;
        }
        n.parent = parent;
        n.depth = t->nodes[parent].depth + 1;
    }
    char line[512];
    const size_t len = node_line(&n, line);
    // The line is built only to learn its length. Keeping the total within kTreeNodeBytes leaves
    // 49,152 - 48,640 = 512 bytes of kTreeTextBytes, enough for the header's 511 at most.
    if (t->count < kTreeNodes && t->total + len < kTreeNodeBytes + 1) {
        t->nodes[t->count] = n;
        t->total += len;
        return t->count++;
    }
    // Once a mark is set, later calls return early, so no smaller element slips in after the
    // limit.
    t->marks |= t->count >= kTreeNodes ? kMarkNodes : kMarkSize;
    return parent;
}

size_t node_line(const at_node* n, char* buf) {
    char flags[96];
    ah_words(kFlagWords, 8, n->flags, flags, sizeof flags);
    const int len =
        std::snprintf(buf, 512, "%d\t%s\t%s\t%d,%d,%d,%d\t%s\t%s\n", n->depth, n->role, flags,
                      n->rect[0], n->rect[1], n->rect[2], n->rect[3], n->name, n->value);
    // snprintf returns the length the full line would have had, so it is capped to what buf holds.
    return len < 0 ? 0 : (size_t(len) > 511 ? 511 : size_t(len));
}

size_t at_text(const at_tree* t, const char* id, const char* status, const char* app,
               const char* title, char* buf, size_t cap) {
    char marks[48];
    ah_words(kMarkWords, 5, t->marks, marks, sizeof marks);
    char a[128], w[128];
    esc(a, sizeof a, app != nullptr ? app : "");
    esc(w, sizeof w, title != nullptr ? title : "");
    // Only "ok" becomes "empty"; any other status stands even without nodes.
    if (std::strcmp(status, "ok") == 0 && t->count == 0) status = "empty";
    char header[512];
    int n = std::snprintf(header, sizeof header, "%.23s\t%s\t%dx%d\t%d\t%s\t%s\t%s\n",
                          id != nullptr && id[0] ? id : "0", status, t->geometry.picture_width,
                          t->geometry.picture_height, t->count, marks, a, w);
    size_t len = n < 0 ? 0 : std::min(size_t(n), sizeof header - 1);
    // A header that does not fit whole gives no text at all.
    if (len > cap) return 0;
    std::memcpy(buf, header, len);
    bool full = false;
    emit(t, -1, buf, cap, &len, &full);
    return len;
}

}  // namespace desk
