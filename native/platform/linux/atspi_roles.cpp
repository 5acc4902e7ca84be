// AT-SPI roles as the short names of the agent's field line and element tree.
#include "atspi_roles.h"

namespace platform {
namespace {

// Maps AT-SPI roles to short lower-case names, many roles to one name where the reader need not
// tell them apart. atspi_short_role asks this table first; null means the table has no entry, and
// the role's own libatspi name is then squeezed into the same style. multi_line matters for
// ATSPI_ROLE_TEXT alone, so callers can pass the element's state whatever its role.
const char* named(AtspiRole role, bool multi_line) {
    switch (role) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
            return "edit";
        case ATSPI_ROLE_TEXT:
            return multi_line ? "document" : "edit";
        case ATSPI_ROLE_DOCUMENT_FRAME:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_EMAIL:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
        case ATSPI_ROLE_DOCUMENT_PRESENTATION:
            return "document";
        case ATSPI_ROLE_COMBO_BOX:
            return "combobox";
        case ATSPI_ROLE_PUSH_BUTTON:
            return "button";
        case ATSPI_ROLE_CHECK_BOX:
        case ATSPI_ROLE_TOGGLE_BUTTON:
            return "checkbox";
        case ATSPI_ROLE_RADIO_BUTTON:
            return "radiobutton";
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_HEADING:
        case ATSPI_ROLE_CAPTION:
        case ATSPI_ROLE_PARAGRAPH:
            return "text";
        case ATSPI_ROLE_LINK:
            return "hyperlink";
        case ATSPI_ROLE_LIST_BOX:
            return "list";
        case ATSPI_ROLE_LIST_ITEM:
        case ATSPI_ROLE_TABLE_ROW:
            return "listitem";
        case ATSPI_ROLE_TABLE_CELL:
            return "dataitem";
        case ATSPI_ROLE_TREE_TABLE:
            return "tree";
        case ATSPI_ROLE_TREE_ITEM:
            return "treeitem";
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM:
            return "menuitem";
        case ATSPI_ROLE_PAGE_TAB_LIST:
            return "tab";
        case ATSPI_ROLE_PAGE_TAB:
            return "tabitem";
        case ATSPI_ROLE_SPIN_BUTTON:
            return "spinner";
        case ATSPI_ROLE_PROGRESS_BAR:
        case ATSPI_ROLE_LEVEL_BAR:
            return "progressbar";
        case ATSPI_ROLE_SCROLL_PANE:
        case ATSPI_ROLE_SPLIT_PANE:
        case ATSPI_ROLE_VIEWPORT:
        case ATSPI_ROLE_APPLICATION:
            return "pane";
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_FORM:
            return "group";
        case ATSPI_ROLE_TOOL_BAR:
            return "toolbar";
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_ALERT:
            return "window";
        case ATSPI_ROLE_ICON:
            return "image";
        default:
            return nullptr;
    }
}

}  // namespace

std::string atspi_short_role(AtspiRole role, bool multi_line) {
    // The table wins over libatspi's name, so a role that needs a fixed name must get a case in
    // named(); without one, its text is whatever libatspi calls it.
    if (const char* n = named(role, multi_line)) return n;
    // Any other role: its own name without blanks ("scroll bar" is "scrollbar").
    gchar* name = atspi_role_get_name(role);
    std::string out;
    // A null name is walked as an empty string, so the result is then "" and not a crash.
    for (const char* p = name ? name : ""; *p != '\0'; ++p) {
        if (*p == ' ') continue;
        // Only the letters A to Z are lowered, by arithmetic and not by the locale; other bytes,
        // such as a hyphen, are copied as they are. "Scroll Bar" would come out as "scrollbar".
        out += (*p >= 'A' && *p <= 'Z') ? char(*p - 'A' + 'a') : *p;
    }
    // The name is a copy that belongs to the caller, so it is freed once its characters are in
    // out.
    g_free(name);
    return out;
}

}  // namespace platform
