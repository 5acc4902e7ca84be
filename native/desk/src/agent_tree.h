#pragma once
// The element tree of the front window as an AI agent's viewer gets it: a walk within limits of
// time, visits, nodes, bytes and depth keeps the visible elements worth showing, with their
// rectangles in the picture's pixels, and writes them as one text (a header line, then a line per
// node, depth first).
#include <cstddef>
#include <cstdint>

#include "agent_state.h"
#include "base/clock.h"
#include "platform/element_tree.h"

namespace desk {

enum : int32_t {
    kMarkNodes = 1,
    kMarkVisits = 2,
    kMarkTime = 4,
    kMarkSize = 8,
    kMarkDepth = 16,
};

enum : int32_t {
    kNodeFocused = 1,
    kNodeSelected = 2,
    kNodeChecked = 4,
    kNodeMixed = 8,
    kNodeExpanded = 16,
    kNodeCollapsed = 32,
    kNodePassword = 64,
    kNodeCut = 128,
};

inline constexpr int kTreeNodes = 300;
inline constexpr int kTreeVisits = 3000;
inline constexpr uint64_t kTreeTimeUs = 300'000;
inline constexpr uint64_t kTreeNodeBytes = 48'640;
inline constexpr size_t kTreeTextBytes = 49'152;

struct at_node {
    int32_t parent = -1;
    int32_t depth = 0;
    int32_t flags = 0;
    int32_t rect[4] = {};
    char role[24] = {};
    char name[101] = {};
    char value[101] = {};
};

// The captured display (screen pixels) and the picture the viewer gets of it (pixels).
struct at_geometry {
    double origin_x = 0, origin_y = 0;
    double width = 0, height = 0;
    int32_t picture_width = 0, picture_height = 0;
};

struct at_tree {
    at_geometry geometry;
    int32_t has_region = 0;
    int32_t region[4] = {};
    uint64_t deadline = 0;
    int32_t visits = 0;
    int32_t count = 0;
    int32_t marks = 0;
    uint64_t total = 0;
    at_node nodes[kTreeNodes];
};

// One element offered to at_add: its role, its raw (unescaped) name and value, its rectangle in
// screen pixels and its flags.
struct at_info {
    const char* role = "";
    const char* name = "";
    const char* value = "";
    double x = 0, y = 0, width = 0, height = 0;
    int32_t flags = 0;
};

// "inspect?": a request id of 1 to 23 digits, then optionally x0,y0,x1,y1 in picture pixels with
// x0 < x1 and y0 < y1. 0 when the value is not that (the request is then dropped).
int at_request(const char* value, char* id, int32_t* region, int32_t* has_region);
// lock: "off", "paused" or "blocked" when the agent may not have the tree now, else null.
const char* at_gate(const ah_state* s, uint64_t now_us);
void at_begin(at_tree* t, const at_geometry& geometry, const int32_t* region, uint64_t now_us);
// Whether the walk may go on; sets the marks of the limits reached.
bool at_more(at_tree* t, uint64_t now_us);
// Counts a visit and keeps the element as a node when it is visible (in the region) and worth
// showing: returns the index its children attach to (its own, or the parent's when not kept).
// info null: the element could not be read.
int32_t at_add(at_tree* t, int32_t parent, const at_info* info);
void at_too_deep(at_tree* t);
// Whether an element of this role is worth showing without a name, value or state.
bool acts(const char* role);
// One node's line into buf (512 bytes); its length.
size_t node_line(const at_node* n, char* buf);
// The whole text into buf (cap bytes, no terminator counted): its length. id null or empty: "0".
size_t at_text(const at_tree* t, const char* id, const char* status, const char* app,
               const char* title, char* buf, size_t cap);

// Walks the window breadth first from tree.root(), adding what it finds to t. 1 when the
// application stopped answering (the nodes so far stay), else 0.
int at_walk(platform::ElementTree& tree, at_tree* t, const base::Clock& clock);

}  // namespace desk
