#include "panel_style.h"

#include <wx/window.h>

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#else
#include <wx/gdicmn.h>
#endif

namespace {

#ifdef __WXGTK3__
// "RED" and "BLACK" of the toolkit's colour database.
constexpr const char* kStyleSheet =
    "progressbar.vek-indicator { padding: 0; margin: 0; min-height: 20px; min-width: 20px; }"
    "progressbar.vek-indicator trough { margin: 0; padding: 0; min-height: 18px;"
    " min-width: 18px; }"
    "progressbar.vek-indicator progress { margin: 0; min-height: 18px; border-width: 0; }"
    "label.vek-input-on { color: #ff0000; }"
    "label.vek-input-off { color: #000000; }";

// Adds the style sheet to the screen once; the screen keeps it for the program's life.
GtkStyleContext* styled(wxWindow* window) {
    static const bool added = [] {
        GdkScreen* screen = gdk_screen_get_default();
        if (screen == nullptr) return false;
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, kStyleSheet, -1, nullptr);
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
        return true;
    }();
    if (!added || window == nullptr || window->GetHandle() == nullptr) return nullptr;
    return gtk_widget_get_style_context(window->GetHandle());
}
#endif

}  // namespace

void panel_style_indicator(wxWindow* gauge) {
#ifdef __WXGTK3__
    if (GtkStyleContext* context = styled(gauge))
        gtk_style_context_add_class(context, "vek-indicator");
#else
    (void)gauge;
#endif
}

void panel_style_input_name(wxWindow* label, bool on) {
#ifdef __WXGTK3__
    GtkStyleContext* context = styled(label);
    const char* shown = on ? "vek-input-on" : "vek-input-off";
    // Shown as it is: nothing to draw again.
    if (context == nullptr || gtk_style_context_has_class(context, shown)) return;
    gtk_style_context_remove_class(context, on ? "vek-input-off" : "vek-input-on");
    gtk_style_context_add_class(context, shown);
#else
    const wxColour colour = wxTheColourDatabase->Find(on ? "RED" : "BLACK");
    if (label != nullptr && label->SetForegroundColour(colour)) label->Refresh();
#endif
}
