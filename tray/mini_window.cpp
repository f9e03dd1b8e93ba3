// The 310 × 98 call window in the lower-right corner of the work area: header,
// caller line and two buttons, painted with cairo and Pango; clicks are turned
// into actions by systray_detail::mini_window_click. Tray thread only.
#include "mini_window.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "systray.h"

namespace systray_internal {

namespace {

constexpr int WIDTH = 310;
constexpr int HEIGHT = 98;
constexpr int MARGIN_RIGHT = 326;   // from the work area's right edge to the window's left
constexpr int MARGIN_BOTTOM = 114;  // from the work area's bottom edge to the window's top
constexpr const char *FONT = "DejaVu Sans Bold";

struct Rgb {
    int r, g, b;
};
constexpr Rgb BACKGROUND{25, 33, 48};
constexpr Rgb ACCENT{0, 174, 229};
constexpr Rgb GREEN_TEXT{47, 191, 113};
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb GREEN_BUTTON{22, 163, 74};
constexpr Rgb RED_BUTTON{220, 38, 38};

// A box from (x0, y0) to (x1, y1), right and bottom edges excluded.
struct Box {
    int x0, y0, x1, y1;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

enum class Align { Left, Centre };

GtkWidget *g_mini = nullptr;
CallShown g_shown;

void set_colour(cairo_t *cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void fill_box(cairo_t *cr, Box box, Rgb colour)
{
    set_colour(cr, colour);
    cairo_rectangle(cr, box.x0, box.y0, box.width(), box.height());
    cairo_fill(cr);
}

// The bold font sized so that one line (ascent + descent) is `line_px` high, as
// the call window's text heights are line heights, not em sizes.
PangoFontDescription *font_of_line_height(PangoContext *context, int line_px)
{
    PangoFontDescription *font = pango_font_description_from_string(FONT);
    const double size = line_px * PANGO_SCALE;
    pango_font_description_set_absolute_size(font, size);
    PangoFontMetrics *metrics = pango_context_get_metrics(context, font, nullptr);
    const int line = pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics);
    pango_font_metrics_unref(metrics);
    if (line > 0)
        pango_font_description_set_absolute_size(font, size * size / line);
    return font;
}

// One line of text in a box, vertically centred, clipped to the box; ellipsised
// at the end when asked.
void draw_text(cairo_t *cr, const std::string &text, int size_px, Box box, Align align, bool ellipsize, Rgb colour)
{
    PangoLayout *layout = pango_cairo_create_layout(cr);
    PangoFontDescription *font = font_of_line_height(pango_layout_get_context(layout), size_px);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, text.c_str(), -1);
    if (ellipsize) {
        pango_layout_set_width(layout, box.width() * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    int text_width = 0;
    int text_height = 0;
    pango_layout_get_pixel_size(layout, &text_width, &text_height);
    double x = box.x0;
    if (align == Align::Centre)
        x += (box.width() - text_width) / 2.0;
    double y = box.y0 + (box.height() - text_height) / 2.0;

    cairo_save(cr);
    cairo_rectangle(cr, box.x0, box.y0, box.width(), box.height());
    cairo_clip(cr);
    set_colour(cr, colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

// A 2-pixel rounded border inside (1, 1)–(right − 1, bottom − 1), corners of radius 5.
void draw_border(cairo_t *cr, int right, int bottom)
{
    const double x0 = 2;
    const double y0 = 2;
    const double x1 = right - 2;
    const double y1 = bottom - 2;
    const double r = 5;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -G_PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, G_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    set_colour(cr, ACCENT);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
}

void draw_button(cairo_t *cr, Box box, Rgb fill, const char *label)
{
    fill_box(cr, box, fill);
    draw_text(cr, label, 13, box, Align::Centre, false, WHITE);
}

gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer)
{
    const int right = gtk_widget_get_allocated_width(widget);
    const int bottom = gtk_widget_get_allocated_height(widget);
    const bool incoming = g_shown.kind == 1;

    fill_box(cr, {0, 0, right, bottom}, BACKGROUND);
    draw_border(cr, right, bottom);

    const Box header{14, 10, right - 14, 28};
    if (incoming)
        draw_text(cr, "🔔 APPEL ENTRANT — NORVO TÉLÉCOM", 14, header, Align::Left, false, ACCENT);
    else
        draw_text(cr, "🟢 APPEL EN COURS · " + g_shown.info, 14, header, Align::Left, false, GREEN_TEXT);

    draw_text(cr, g_shown.line, 17, {14, 29, right - 14, 52}, Align::Left, true, WHITE);

    const Box left{14, 56, 146, 88};
    const Box right_button{154, 56, 296, 88};
    if (incoming) {
        draw_button(cr, left, GREEN_BUTTON, "📞 Répondre");
        draw_button(cr, right_button, RED_BUTTON, "✖ Refuser");
    } else {
        draw_button(cr, left, RED_BUTTON, "✖ Raccrocher");
        draw_button(cr, right_button, ACCENT, "↗ Agrandir");
    }
    return TRUE;
}

gboolean on_button_release(GtkWidget *, GdkEventButton *event, gpointer)
{
    if (event->button != 1)
        return FALSE;
    using systray_detail::Click;
    switch (systray_detail::mini_window_click(g_shown.kind, static_cast<int>(event->x), static_cast<int>(event->y))) {
    case Click::ShowMain:
        show_main_now();
        break;
    case Click::ShowMainThenAnswer:
        show_main_now();
        run_action(SYSTRAY_ANSWER);
        break;
    case Click::Hangup:
        run_action(SYSTRAY_HANGUP);
        break;
    }
    return TRUE;
}

// True on X11, where the window is placed in the corner and kept above; false
// on a Wayland display, where the compositor decides.
bool placed_by_us()
{
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
        return false;
#endif
    return true;
}

// Top-left corner of the window in the primary (else first) monitor's work area.
GdkPoint corner_position()
{
    GdkDisplay *display = gtk_widget_get_display(g_mini);
    GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, WIDTH + MARGIN_RIGHT, HEIGHT + MARGIN_BOTTOM};
    if (monitor)
        gdk_monitor_get_workarea(monitor, &area);
    return {area.x + area.width - MARGIN_RIGHT, area.y + area.height - MARGIN_BOTTOM};
}

}  // namespace

void mini_window_create()
{
    if (g_mini)
        return;
    g_mini = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow *window = GTK_WINDOW(g_mini);
    gtk_window_set_title(window, "Norvo Call");
    gtk_widget_set_size_request(g_mini, WIDTH, HEIGHT);
    gtk_widget_set_app_paintable(g_mini, TRUE);
    gtk_widget_add_events(g_mini, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(g_mini, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(g_mini, "button-release-event", G_CALLBACK(on_button_release), nullptr);
    // A close request from the window manager only hides it.
    g_signal_connect(g_mini, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    gtk_window_set_resizable(window, FALSE);
    // Sizes are GTK's logical pixels: GTK draws them at its own scale.
    if (!placed_by_us()) {
        // A Wayland compositor neither lets a client place its window nor keep it
        // above: an ordinary, decorated window, and the notification carries the call.
        return;
    }
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
}

void mini_window_refresh(const CallShown &call)
{
    if (!g_mini)
        return;
    g_shown = call;
    if (call.kind < 1) {
        gtk_widget_hide(g_mini);
        return;
    }
    if (placed_by_us()) {
        const GdkPoint corner = corner_position();
        gtk_window_move(GTK_WINDOW(g_mini), corner.x, corner.y);
        gtk_window_set_keep_above(GTK_WINDOW(g_mini), TRUE);
    }
    gtk_widget_show(g_mini);
    gtk_widget_queue_draw(g_mini);
}

void mini_window_destroy()
{
    if (!g_mini)
        return;
    gtk_widget_destroy(g_mini);
    g_mini = nullptr;
    g_shown = {};
}

}  // namespace systray_internal
