// The clipboard on GTK 3: one X selection, read asynchronously, written as the bridge needs.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "platform/linux_clipboard.h"
#include "platform/uri_list.h"

namespace platform {
namespace {

// Reads and writes one selection through GTK's callbacks and counts its changes. A write packs its
// data in an Offered that GTK holds from then on: give answers paste requests from it and let_go
// frees it. A read allocates a Read and hands it down a chain of requests (targets, files,
// picture, text), in which a callback either starts the next step or goes to finish, which frees
// it. The count ties the two together: our writes and other owners' changes raise it, and a read
// that finds it moved delivers no contents.
constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kPng = "image/png";
// A read that finds this among the targets stops before it asks for any content.
constexpr const char* kConcealed = "x-kde-passwordManagerHint";
// Taken when the clipboard is only to be emptied: nothing answers for it.
constexpr const char* kEmpty = "application/x-halvane-empty";

// The picture types GdkPixbuf reads, once.
const std::set<std::string>& pixbuf_types() {
    static const std::set<std::string> types = [] {
        std::set<std::string> out;
        GSList* formats = gdk_pixbuf_get_formats();
        for (GSList* f = formats; f != nullptr; f = f->next) {
            auto* format = static_cast<GdkPixbufFormat*>(f->data);
            gchar** mimes = gdk_pixbuf_format_get_mime_types(format);
            for (gchar** m = mimes; m && *m; ++m) out.insert(*m);
            g_strfreev(mimes);
        }
        // Frees the list alone: the formats in it belong to GdkPixbuf, unlike the type names
        // above, which are copies.
        g_slist_free(formats);
        return out;
    }();
    return types;
}

// What a write offers, kept until GTK lets go of it.
struct Offered {
    std::string text;
    std::vector<std::string> paths;
    // Called only when somebody asks for the PNG, so a picture that is never pasted is never
    // produced.
    PicturePull pull;
    std::vector<uint8_t> png;  // once pulled
    bool pulled = false;
};

// Answers one paste request, choosing by the target's name, since take registers every target with
// the same info number 0. Where no branch sets data, as for kEmpty, the asker gets a refusal.
void give(GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
    auto* o = static_cast<Offered*>(user);
    GdkAtom target = gtk_selection_data_get_target(data);
    gchar* name = gdk_atom_name(target);
    const std::string type = name ? name : "";
    g_free(name);
    auto set = [&](const std::string& bytes) {
        gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(bytes.data()),
                               static_cast<gint>(bytes.size()));
    };
    if (type == kCopiedFiles && !o->paths.empty()) {
        set(copied_files(o->paths));
    } else if (type == kUriList && !o->paths.empty()) {
        set(uri_list(o->paths));
    } else if (type == kPng && o->pull) {
        if (!o->pulled) {
            o->png = o->pull();
            // An empty result is not remembered, so the next request pulls again; a picture once
            // pulled serves all later requests.
            o->pulled = !o->png.empty();
        }
        if (!o->png.empty()) {
            gtk_selection_data_set(data, target, 8, o->png.data(),
                                   static_cast<gint>(o->png.size()));
        }
    } else if (!o->text.empty()) {
        // GTK converts the text to the encoding that the requested target stands for.
        gtk_selection_data_set_text(data, o->text.c_str(), -1);
    }
}

// GTK calls this when another owner takes the selection or our own next write replaces this one.
void let_go(GtkClipboard*, gpointer user) {
    delete static_cast<Offered*>(user);
}

class GtkClipboardBoard;

// One read in flight: its steps' results, and the board while it lives.
struct Read {
    // Expires with the board's self_, which is how a late callback learns that the board is gone.
    std::weak_ptr<GtkClipboardBoard*> board;
    // The board's count when the read began; finish compares it with the count at the end.
    int64_t at = 0;
    bool files_too = false;
    std::vector<std::string> targets;
    ClipContents got;
    std::function<void(std::optional<ClipContents>)> done;
    bool has(const char* t) const {
        return std::find(targets.begin(), targets.end(), t) != targets.end();
    }
};

class GtkClipboardBoard final : public Clipboard {
  public:
    // The clipboard object belongs to GTK, so the board takes a reference of its own, and the
    // destructor disconnects the handler before dropping it: the handler carries a plain `this`.
    explicit GtkClipboardBoard(GtkClipboard* cb)
        : cb_(cb), self_(std::make_shared<GtkClipboardBoard*>(this)) {
        g_object_ref(cb_);
        handler_ = g_signal_connect(cb_, "owner-change", G_CALLBACK(on_owner_change), this);
    }
    ~GtkClipboardBoard() override {
        g_signal_handler_disconnect(cb_, handler_);
        g_object_unref(cb_);
    }
    GtkClipboardBoard(const GtkClipboardBoard&) = delete;
    GtkClipboardBoard& operator=(const GtkClipboardBoard&) = delete;

    int64_t change_count() override { return count_; }

    // Returns before anything is read. `done` runs from a later callback, and not at all if the
    // board is destroyed first.
    void read(bool files_too, std::function<void(std::optional<ClipContents>)> done) override {
        auto* r = new Read;
        r->board = self_;
        r->at = count_;
        r->files_too = files_too;
        r->done = std::move(done);
        gtk_clipboard_request_targets(cb_, on_targets, r);
    }

    bool put_text(const std::string& text) override {
        auto* o = new Offered;
        o->text = text;
        return take(o, {}, true);
    }
    // Takes the selection over with one target that give has no data for, which displaces whatever
    // was there.
    bool clear() override { return take(new Offered, {kEmpty}, false); }
    bool put_files(const std::vector<std::string>& paths, const std::string& text) override {
        auto* o = new Offered;
        o->paths = paths;
        o->text = text;
        // Text targets are offered only when there is text; otherwise a program could ask for text
        // and be refused.
        return take(o, {kCopiedFiles, kUriList}, !text.empty());
    }
    bool put_picture(PicturePull pull, const std::string& text) override {
        auto* o = new Offered;
        o->pull = std::move(pull);
        o->text = text;
        return take(o, {kPng}, !text.empty());
    }

  private:
    // Owns the selection with these targets (and the text ones): the count rises at once, and the
    // owner-change our own window causes is not counted again.
    bool take(Offered* o, std::vector<const char*> types, bool with_text) {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        for (const char* t : types) gtk_target_list_add(list, gdk_atom_intern(t, FALSE), 0, 0);
        if (with_text) gtk_target_list_add_text_targets(list, 0);
        gint n = 0;
        GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &n);
        // On success GTK owns `o` and frees it through let_go. On failure let_go is not called for
        // it, so it is deleted below.
        const bool ok = n > 0 && gtk_clipboard_set_with_data(cb_, entries, static_cast<guint>(n),
                                                             give, let_go, o);
        gtk_target_table_free(entries, n);
        gtk_target_list_unref(list);
        if (!ok) {
            delete o;
            return false;
        }
        GdkDisplay* display = gtk_clipboard_get_display(cb_);
        if (GDK_IS_X11_DISPLAY(display)) {
            // The window GTK has just made the owner; on_owner_change knows our own write by it,
            // so it must be fetched before that event is handled.
            own_window_ = XGetSelectionOwner(
                GDK_DISPLAY_XDISPLAY(display),
                gdk_x11_atom_to_xatom_for_display(display, gtk_clipboard_get_selection(cb_)));
        }
        ++count_;
        return true;
    }

    static void on_owner_change(GtkClipboard*, GdkEvent* event, gpointer user) {
        auto* self = static_cast<GtkClipboardBoard*>(user);
        GdkWindow* owner = event->owner_change.owner;
        // A null owner means that the selection was given up without a successor, which counts as
        // a change too.
        if (owner != nullptr && GDK_IS_X11_WINDOW(owner) && self->own_window_ != 0 &&
            GDK_WINDOW_XID(owner) == self->own_window_) {
            return;  // our own write, counted when it was made
        }
        ++self->count_;
    }

    // Each GTK callback of a read checks this first. The request steps and board() don't check
    // again, so they may be called only after it held.
    static bool alive(Read* r) { return !r->board.expired(); }
    static GtkClipboardBoard* board(Read* r) { return *r->board.lock(); }

    // The one end of every read; `r` must not be used after it. With the board gone, `done` is
    // dropped uncalled. If the count moved, say from 4 at the start to 5 now, the parts may come
    // from different owners, so nullopt is delivered instead of a mixture.
    static void finish(Read* r) {
        std::unique_ptr<Read> owned(r);
        if (!alive(r)) return;
        if (board(r)->count_ != r->at) return r->done(std::nullopt);
        r->done(std::move(r->got));
    }

    static void on_targets(GtkClipboard*, GdkAtom* atoms, gint n, gpointer user) {
        auto* r = static_cast<Read*>(user);
        if (!alive(r)) return finish(r);
        // When the owner gives no answer n is negative: the loop is skipped, no later step finds a
        // target, and the read ends with empty contents.
        for (gint i = 0; i < n; ++i) {
            gchar* name = gdk_atom_name(atoms[i]);
            r->targets.emplace_back(name ? name : "");
            g_free(name);
        }
        r->got.concealed = r->has(kConcealed);
        // Delivers only the concealed mark, without requesting the content behind it.
        if (r->got.concealed) return finish(r);
        request_files(r);
    }

    static void request_files(Read* r) {
        if (r->files_too && (r->has(kCopiedFiles) || r->has(kUriList))) {
            // on_files repeats this same test to pick the parser, so the two must keep the same
            // preference.
            const char* type = r->has(kCopiedFiles) ? kCopiedFiles : kUriList;
            gtk_clipboard_request_contents(board(r)->cb_, gdk_atom_intern(type, FALSE), on_files,
                                           r);
            return;
        }
        request_picture(r);
    }

    static std::string bytes_of(GtkSelectionData* data) {
        // A failed request is reported as length -1; it and an empty answer both become an empty
        // string.
        const gint n = data ? gtk_selection_data_get_length(data) : -1;
        if (n <= 0) return {};
        return std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                           static_cast<size_t>(n));
    }

    static void on_files(GtkClipboard*, GtkSelectionData* data, gpointer user) {
        auto* r = static_cast<Read*>(user);
        if (!alive(r)) return finish(r);
        const std::string bytes = bytes_of(data);
        const auto paths = r->has(kCopiedFiles) ? copied_files_paths(bytes) : uri_list_paths(bytes);
        for (const auto& p : paths) {
            // Paths that give no file are left out. If none remains, request_picture still looks
            // for a picture.
            if (auto f = clip_file_at(p)) r->got.files.push_back(*f);
        }
        request_picture(r);
    }

    static void request_picture(Read* r) {
        // A picture is looked for only when the caller wants more than text and no files were
        // found.
        if (r->files_too && r->got.files.empty()) {
            std::string type;
            // PNG wins wherever it stands in the list. Otherwise the owner's order decides: with
            // image/bmp before image/jpeg and both readable, image/bmp is taken.
            if (r->has(kPng)) {
                type = kPng;
            } else {
                const auto& readable = pixbuf_types();
                for (const auto& t : r->targets) {
                    if (readable.count(t)) {
                        type = t;
                        break;
                    }
                }
            }
            if (!type.empty()) {
                // Set before the bytes arrive, so that on_picture needs no type; the flag tells
                // whether they are already PNG.
                r->got.picture = ClipPicture{{}, type == kPng};
                gtk_clipboard_request_contents(board(r)->cb_, gdk_atom_intern(type.c_str(), FALSE),
                                               on_picture, r);
                return;
            }
        }
        request_text(r);
    }

    static void on_picture(GtkClipboard*, GtkSelectionData* data, gpointer user) {
        auto* r = static_cast<Read*>(user);
        if (!alive(r)) return finish(r);
        const std::string bytes = bytes_of(data);
        if (bytes.empty()) {
            // Without bytes the picture is taken back, so that the result doesn't claim one.
            r->got.picture.reset();
        } else {
            r->got.picture->bytes.assign(bytes.begin(), bytes.end());
        }
        request_text(r);
    }

    // Reached after files and pictures as well, so text is delivered beside them when the owner
    // offers it.
    static void request_text(Read* r) {
        std::vector<GdkAtom> atoms;
        for (const auto& t : r->targets) atoms.push_back(gdk_atom_intern(t.c_str(), FALSE));
        if (!gtk_targets_include_text(atoms.data(), static_cast<gint>(atoms.size())))
            return finish(r);
        gtk_clipboard_request_text(board(r)->cb_, on_text, r);
    }

    static void on_text(GtkClipboard*, const gchar* text, gpointer user) {
        auto* r = static_cast<Read*>(user);
        // A null text means that the conversion failed; the rest of the contents is still
        // delivered.
        if (text != nullptr) r->got.text = text;
        finish(r);
    }

    GtkClipboard* cb_;
    gulong handler_ = 0;
    int64_t count_ = 0;
    Window own_window_ = 0;
    // The only strong reference, so it dies with the board and every `Read::board` expires at that
    // moment.
    std::shared_ptr<GtkClipboardBoard*> self_;  // reads in flight hold it weakly
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard(const std::string& selection) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return nullptr;
    // An empty name selects the ordinary clipboard.
    GdkAtom atom = gdk_atom_intern(selection.empty() ? "CLIPBOARD" : selection.c_str(), FALSE);
    GtkClipboard* cb = gtk_clipboard_get_for_display(display, atom);
    if (cb == nullptr) return nullptr;
    auto board = std::make_unique<GtkClipboardBoard>(cb);
    // The server hears of our wish to be told of new owners only once the request leaves: until
    // then a copy would go uncounted.
    gdk_display_sync(display);
    return board;
}

}  // namespace platform
