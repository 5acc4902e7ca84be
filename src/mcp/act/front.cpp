// The recognisers of front applications and windows, and the text form of a front.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "mcp/act/live.h"

namespace mcp::act {
namespace {

// Uses Unicode case rules because titles can be Cyrillic: "Корзина" must become "корзина" to
// match. The root locale keeps the result the same whatever the user's language, where Turkish
// rules, for instance, would change the letter I.
std::string lowered(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// This and the two helpers below compare exact bytes. Callers lower only the name, so a list entry
// written with a capital would never match.
bool any_equal(std::string_view name, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool any_prefix(std::string_view name, std::span<const std::string_view> list) {
    return std::any_of(list.begin(), list.end(), [&](auto p) { return name.starts_with(p); });
}

bool any_inside(std::string_view name, std::span<const std::string_view> list) {
    return std::any_of(list.begin(), list.end(),
                       [&](auto p) { return name.find(p) != std::string_view::npos; });
}

// Windows executables, macOS bundle identifiers, then what Linux hosts report (the GTK
// application id, else the lower-cased WM_CLASS class); this application under each name.
constexpr std::array<std::string_view, 38> kRemoteApps{
    "vmware.exe", "vmplayer.exe", "virtualboxvm.exe", "vmconnect.exe", "mstsc.exe", "msrdc.exe",
    "tvnviewer.exe", "teamviewer.exe", "halvane.exe", "brellix-desktop.exe", "com.vmware.fusion",
    "com.vmware.vmrc", "com.parallels.desktop.console", "com.parallels.desktop.appstore",
    "com.utmapp.utm", "org.virtualbox.app.virtualboxvm", "com.apple.screensharing",
    "com.apple.remotedesktop", "com.teamviewer.teamviewer", "com.philandro.anydesk",
    "com.carriez.rustdesk", "com.realvnc.vncviewer", "de.isolute.mac-vnc",
    "net.sourceforge.chicken", "com.edovia.screens.5", "tv.parsec.www",
    "com.lemonmojo.royaltsx.app", "com.citrix.receiver.icaviewer.mac", "com.vmware.horizon",
    "com.omnissa.horizon.client.mac", "app.halvane.desktop", "app.halvane.desktop.dev",
    "org.remmina.remmina", "remote-viewer", "virt-manager", "tigervnc viewer", "gnome-connections",
    "brellix-desktop"};

// Matched at the start of the name, so one entry covers several forms: "anydesk" accepts
// "anydesk.exe" as well as a bare "anydesk".
constexpr std::array<std::string_view, 8> kRemotePrefixes{
    "anydesk", "rustdesk", "vncviewer", "mobaxterm", "com.microsoft.rdc",
    "com.p5sys.jump.mac.viewer", "com.parallels.winapp.", "com.vmware.proxyapp."};

// Looked for anywhere in the name, which makes this test wider than the remote lists:
// "vmware-tray.exe" is in neither of those but contains "vmware".
constexpr std::array<std::string_view, 13> kKeyPassers{
    "vmware", "vmplayer", "virtualbox", "vmconnect", "mstsc", "msrdc", "com.parallels",
    "com.utmapp", "com.microsoft.rdc", "parsec", "anydesk", "teamviewer", "rustdesk"};

constexpr std::array<std::string_view, 20> kFileManagers{
    "far.exe", "dopus.exe", "q-dir.exe", "explorer.exe", "totalcmd.exe", "xyplorer.exe",
    "doublecmd.exe", "totalcmd64.exe", "freecommander.exe", "com.apple.finder",
    "com.cocoatech.pathfinder", "org.gnome.nautilus", "org.xfce.thunar", "thunar", "pcmanfm",
    "org.mate.caja", "caja", "org.nemo", "nemo", "dolphin"};

constexpr std::array<std::string_view, 2> kFileManagerPrefixes{"com.binarynights.forklift",
                                                               "com.eltima.cmd1"};

// Searched inside a window title, not compared with the whole of it, so "Recycle Bin - File
// Explorer" matches.
constexpr std::array<std::string_view, 3> kBins{"корзина", "recycle bin", "trash"};

}  // namespace

bool remote_app(std::string_view name) {
    const std::string n = lowered(name);
    if (n.empty()) return false;
    return any_equal(n, kRemoteApps) || any_prefix(n, kRemotePrefixes);
}

// Every remote_app is also a key passer, but not the reverse. The wide test suits deciding whether
// typing goes elsewhere; the narrow one decides whether Front::text adds its note.
bool passes_keys(std::string_view name) {
    return remote_app(name) || any_inside(lowered(name), kKeyPassers);
}

Front Front::parse(std::string_view text) {
    // Only the first tab separates, so later tabs stay in the title: "a\tb\tc" gives application
    // "a" and title "b\tc".
    const size_t tab = text.find('\t');
    if (tab == std::string_view::npos) return Front{std::string(text), {}};
    return Front{std::string(text.substr(0, tab)), std::string(text.substr(tab + 1))};
}

// An empty needle is found at position 0 of any string, so it names every front; callers that need
// a real match must rule it out first.
bool Front::names(std::string_view needle) const {
    const std::string n = lowered(needle);
    return lowered(app).find(n) != std::string::npos || lowered(title).find(n) != std::string::npos;
}

// Judges the application alone and ignores the title, while bin() does the opposite. Either can be
// true without the other.
bool Front::files() const {
    const std::string a = lowered(app);
    return any_equal(a, kFileManagers) || any_prefix(a, kFileManagerPrefixes);
}

bool Front::bin() const {
    return any_inside(lowered(title), kBins);
}

std::string Front::text() const {
    std::string out = fmt::format("{} «{}»", app, title);
    // The note follows remote_app and not passes_keys, so an application that matches only the
    // wider list is shown without it.
    if (remote_app(app))
        out += " (a virtual machine or a remote desktop: which window inside it has the focus is "
               "not known, `window` checks only this one; check where typing lands with "
               "expect_change_in)";
    return out;
}

}  // namespace mcp::act
