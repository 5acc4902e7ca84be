// The window of the agent facts' tests and benchmark: a GTK 3 window at 0,0 of the screen with a
// labelled entry (focused, holding the text given by --text), a password entry, a button, a check
// button that is on and a text view; --many N adds N labelled rows of a label and a button below
// them. --focus password focuses the password entry, --focus wrap the check button. --fill N puts N
// letters "x" in the entry with the caret at N / 2. --max-length N makes the entry drop what does
// not fit in N characters.
// --drop-letter L makes the entry drop every L typed or pasted into it, as a field that filters
// its input does. --still keeps the window's picture still between inputs: no caret blink,
// animations or focus rings. Prints "place NAME X Y W H" for the check button ("Wrap") and the
// text view ("text-view") and then "ready" once shown, "text TEXT" whenever the first entry
// changes, "toggled LABEL 0|1" when a check button turns and "clicked LABEL" when a button is
// pressed. For a reader's calls that something comes between: after SIGUSR1 (it prints "armed
// stop") the window stops itself (SIGSTOP) the next time the first entry's accessible name is
// asked; after SIGUSR2 ("armed move") the focus moves from there to the password entry instead;
// after SIGHUP ("armed stall") the next question for the entry's character count waits the
// milliseconds given by --stall-ms before it is answered, and "stalled" follows.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void changed(GtkEditable* e, gpointer) {
    std::printf("text %s\n", gtk_entry_get_text(GTK_ENTRY(e)));
    std::fflush(stdout);
}

// The letter the entry drops, or 0.
char dropped = 0;

void insert_text(GtkEditable* e, const gchar* text, gint length, gint* position, gpointer) {
    const std::string in = length < 0 ? std::string(text) : std::string(text, size_t(length));
    std::string kept;
    for (const char c : in) {
        if (c != dropped) kept += c;
    }
    if (kept == in) return;
    // Insert what is left in place of the whole text, without coming back here.
    if (!kept.empty()) {
        g_signal_handlers_block_by_func(e, reinterpret_cast<gpointer>(insert_text), nullptr);
        gtk_editable_insert_text(e, kept.c_str(), gint(kept.size()), position);
        g_signal_handlers_unblock_by_func(e, reinterpret_cast<gpointer>(insert_text), nullptr);
    }
    g_signal_stop_emission_by_name(e, "insert-text");
}

void toggled(GtkToggleButton* b, gpointer) {
    std::printf("toggled %s %d\n", gtk_button_get_label(GTK_BUTTON(b)),
                gtk_toggle_button_get_active(b) ? 1 : 0);
    std::fflush(stdout);
}

void clicked(GtkButton* b, gpointer) {
    std::printf("clicked %s\n", gtk_button_get_label(b));
    std::fflush(stdout);
}

// What the next question for the first entry's name does: nothing, stops the window, or moves the
// focus to the password entry.
enum class MidRead { none, stop, move, stall };
MidRead mid_read = MidRead::none;
AtkObject* asked_entry = nullptr;
GtkWidget* moved_to = nullptr;
const gchar* (*entry_name)(AtkObject*) = nullptr;
gint (*entry_count)(AtkText*) = nullptr;
int stall_ms = 0;

const gchar* name_asked(AtkObject* a) {
    const MidRead what = a == asked_entry ? mid_read : MidRead::none;
    if (what == MidRead::stop || what == MidRead::move) mid_read = MidRead::none;
    if (what == MidRead::stop) raise(SIGSTOP);
    if (what == MidRead::move) gtk_widget_grab_focus(moved_to);
    return entry_name(a);
}

gint count_asked(AtkText* t) {
    if (ATK_OBJECT(t) == asked_entry && mid_read == MidRead::stall) {
        mid_read = MidRead::none;
        g_usleep(gulong(stall_ms) * 1000);
        std::printf("stalled\n");
        std::fflush(stdout);
    }
    return entry_count(t);
}

gboolean arm(gpointer what) {
    mid_read = MidRead(GPOINTER_TO_INT(what));
    std::printf("armed %s\n", mid_read == MidRead::stop   ? "stop"
                              : mid_read == MidRead::move ? "move"
                                                          : "stall");
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

// Entries share one accessible class: its name and character count questions go through
// name_asked and count_asked.
void watch_name(GtkWidget* entry, GtkWidget* password) {
    asked_entry = gtk_widget_get_accessible(entry);
    moved_to = password;
    AtkObjectClass* c = ATK_OBJECT_GET_CLASS(asked_entry);
    entry_name = c->get_name;
    if (entry_name == nullptr) return;
    c->get_name = name_asked;
    g_unix_signal_add(SIGUSR1, arm, GINT_TO_POINTER(int(MidRead::stop)));
    g_unix_signal_add(SIGUSR2, arm, GINT_TO_POINTER(int(MidRead::move)));
    auto* text = static_cast<AtkTextIface*>(g_type_interface_peek(c, ATK_TYPE_TEXT));
    if (text == nullptr || text->get_character_count == nullptr) return;
    entry_count = text->get_character_count;
    text->get_character_count = count_asked;
    g_unix_signal_add(SIGHUP, arm, GINT_TO_POINTER(int(MidRead::stall)));
}

GtkWidget* button(const char* label) {
    GtkWidget* b = gtk_button_new_with_label(label);
    g_signal_connect(b, "clicked", G_CALLBACK(clicked), nullptr);
    return b;
}

// Whatever would change the picture with no input: the caret's blink, transitions, and the
// dashed focus outline GTK draws once the keyboard was used.
void keep_still() {
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, "gtk-enable-animations",
                 FALSE, nullptr);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "* { outline-style: none; outline-width: 0; }", -1,
                                    nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_USER);
    g_object_unref(css);
}

// Where a widget lies on the screen once shown, so that a test can point at it:
// "place NAME X Y WIDTH HEIGHT".
void print_place(const char* name, GtkWidget* w) {
    int x = 0, y = 0, left = 0, top = 0;
    GtkWidget* top_level = gtk_widget_get_toplevel(w);
    gtk_widget_translate_coordinates(w, top_level, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top_level), &left, &top);
    std::printf("place %s %d %d %d %d\n", name, left + x, top + y,
                gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
}

GtkWidget* labelled(GtkWidget* grid, int row, const char* label, GtkWidget* widget) {
    GtkWidget* l = gtk_label_new(label);
    gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), widget, 1, row, 1, 1);
    atk_object_add_relationship(gtk_widget_get_accessible(widget), ATK_RELATION_LABELLED_BY,
                                gtk_widget_get_accessible(l));
    return widget;
}

GtkWidget* rows(int many) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (int i = 0; i < many; ++i) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
        const std::string n = std::to_string(i);
        gtk_box_pack_start(GTK_BOX(row), gtk_label_new(("Row " + n).c_str()), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), button(("Open " + n).c_str()), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    }
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_container_add(GTK_CONTAINER(scroll), box);
    return scroll;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* text = "";
    const char* focus = "entry";
    int many = 0;
    int fill = 0;
    int max_length = 0;
    bool still = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--still") == 0) {
            still = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const char* v = argv[++i];
        if (std::strcmp(a, "--text") == 0) text = v;
        if (std::strcmp(a, "--focus") == 0) focus = v;
        if (std::strcmp(a, "--many") == 0) many = std::atoi(v);
        if (std::strcmp(a, "--fill") == 0) fill = std::atoi(v);
        if (std::strcmp(a, "--max-length") == 0) max_length = std::atoi(v);
        if (std::strcmp(a, "--drop-letter") == 0) dropped = v[0];
        if (std::strcmp(a, "--stall-ms") == 0) stall_ms = std::atoi(v);
    }
    if (still) keep_still();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Agent test");
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, many > 0 ? 900 : 400);
    GtkWidget* grid = gtk_grid_new();
    GtkWidget* entry = labelled(grid, 0, "Name", gtk_entry_new());
    const std::string filled(size_t(fill), 'x');
    gtk_entry_set_text(GTK_ENTRY(entry), fill > 0 ? filled.c_str() : text);
    if (max_length > 0) gtk_entry_set_max_length(GTK_ENTRY(entry), max_length);
    g_signal_connect(entry, "changed", G_CALLBACK(changed), nullptr);
    if (dropped != 0) g_signal_connect(entry, "insert-text", G_CALLBACK(insert_text), nullptr);
    GtkWidget* password = labelled(grid, 1, "Password", gtk_entry_new());
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(password), "hunter2");
    watch_name(entry, password);
    gtk_grid_attach(GTK_GRID(grid), button("OK"), 0, 2, 1, 1);
    GtkWidget* check = gtk_check_button_new_with_label("Wrap");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
    g_signal_connect(check, "toggled", G_CALLBACK(toggled), nullptr);
    gtk_grid_attach(GTK_GRID(grid), check, 1, 2, 1, 1);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "first line\nsecond",
                             -1);
    gtk_widget_set_size_request(view, 300, 60);
    gtk_grid_attach(GTK_GRID(grid), view, 0, 3, 2, 1);
    if (many > 0) gtk_grid_attach(GTK_GRID(grid), rows(many), 0, 4, 2, 1);
    gtk_container_add(GTK_CONTAINER(window), grid);
    // Before "ready": the places are known once a test sees it.
    static GtkWidget* placed[] = {check, view};
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         print_place("Wrap", placed[0]);
                         print_place("text-view", placed[1]);
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         std::printf("ready\n");
                         std::fflush(stdout);
                         return FALSE;
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    const bool on_password = std::strcmp(focus, "password") == 0;
    const bool on_check = std::strcmp(focus, "wrap") == 0;
    gtk_widget_grab_focus(on_password ? password : on_check ? check : entry);
    if (!on_password && !on_check) {
        gtk_editable_set_position(GTK_EDITABLE(entry), fill > 0 ? fill / 2 : -1);
    }
    gtk_main();
    return 0;
}
