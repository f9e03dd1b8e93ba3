// The 310 × 98 call window in the lower-right corner of the work area: header,
// caller line and two buttons, built from GTK widgets (labels and real buttons,
// so screen readers read and press them), each at its place of the design,
// sized by Xft.dpi ÷ 96. The background and its border are painted with cairo.
// Tray thread only.
#include "mini_window.h"

#include <cmath>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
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

// A box from (x0, y0) to (x1, y1) in the design's 310 × 98 points.
struct Box {
    int x0, y0, x1, y1;
};
constexpr Box HEADER{14, 10, WIDTH - 14, 28};
constexpr Box CALLER{14, 29, WIDTH - 14, 52};
constexpr Box LEFT_BUTTON{14, 56, 146, 88};
constexpr Box RIGHT_BUTTON{154, 56, 296, 88};

// Buttons keep the design's flat fills whatever the theme, hovered or pressed.
constexpr const char *CSS = R"(
button.norvo-mini, button.norvo-mini:hover, button.norvo-mini:active, button.norvo-mini:focus {
  padding: 0; margin: 0; border: none; border-radius: 0; box-shadow: none; background-image: none;
  min-width: 0; min-height: 0; text-shadow: none; -gtk-icon-shadow: none; outline-color: white;
}
button.norvo-green, button.norvo-green:hover, button.norvo-green:active { background-color: rgb(22,163,74); }
button.norvo-red, button.norvo-red:hover, button.norvo-red:active { background-color: rgb(220,38,38); }
button.norvo-blue, button.norvo-blue:hover, button.norvo-blue:active { background-color: rgb(0,174,229); }
)";

struct Widgets {
    GtkWidget *window = nullptr;
    GtkWidget *fixed = nullptr;
    GtkWidget *header = nullptr;
    GtkWidget *caller = nullptr;
    GtkWidget *left = nullptr;
    GtkWidget *right = nullptr;
};

Widgets g_w;
CallShown g_shown;
double g_scale = 0;  // of the current layout; 0 before the first

void set_colour(cairo_t *cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

int scaled(int points) { return static_cast<int>(std::lround(points * g_scale)); }

// The bold font sized so that one line (ascent + descent) is `line_px` high, as
// the call window's text heights are line heights, not em sizes.
PangoFontDescription *font_of_line_height(PangoContext *context, double line_px)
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

// The label's font (a line of `size` points at the current scale) and colour.
void style_label(GtkWidget *label, int size, Rgb colour)
{
    PangoFontDescription *font = font_of_line_height(gtk_widget_get_pango_context(label), size * g_scale);
    PangoAttrList *attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
    pango_attr_list_insert(attrs, pango_attr_foreground_new(static_cast<guint16>(colour.r * 257),
                                                            static_cast<guint16>(colour.g * 257),
                                                            static_cast<guint16>(colour.b * 257)));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
    pango_font_description_free(font);
}

void place(GtkWidget *widget, Box box)
{
    gtk_widget_set_size_request(widget, scaled(box.x1 - box.x0), scaled(box.y1 - box.y0));
    gtk_fixed_move(GTK_FIXED(g_w.fixed), widget, scaled(box.x0), scaled(box.y0));
}

GtkWidget *button_label(GtkWidget *button) { return gtk_bin_get_child(GTK_BIN(button)); }

// Sizes and positions of everything at the current scale.
void lay_out()
{
    gtk_widget_set_size_request(g_w.window, scaled(WIDTH), scaled(HEIGHT));
    place(g_w.header, HEADER);
    place(g_w.caller, CALLER);
    place(g_w.left, LEFT_BUTTON);
    place(g_w.right, RIGHT_BUTTON);
    style_label(g_w.caller, 17, WHITE);
    style_label(button_label(g_w.left), 13, WHITE);
    style_label(button_label(g_w.right), 13, WHITE);
}

// A 2-point rounded border inside (1, 1)–(right − 1, bottom − 1), corners of radius 5.
void draw_border(cairo_t *cr, double right, double bottom)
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

// The background and border, under the widgets GTK draws next.
gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer)
{
    const double right = gtk_widget_get_allocated_width(widget);
    const double bottom = gtk_widget_get_allocated_height(widget);
    cairo_save(cr);
    set_colour(cr, BACKGROUND);
    cairo_paint(cr);
    cairo_scale(cr, g_scale, g_scale);
    draw_border(cr, right / g_scale, bottom / g_scale);
    cairo_restore(cr);
    return FALSE;
}

void on_left_clicked(GtkButton *, gpointer)
{
    if (g_shown.kind == 1) {
        show_main_now();
        run_action(SYSTRAY_ANSWER);
    } else {
        run_action(SYSTRAY_HANGUP);
    }
}

void on_right_clicked(GtkButton *, gpointer)
{
    if (g_shown.kind == 1)
        run_action(SYSTRAY_HANGUP);
    else
        show_main_now();
}

// A click on the window itself, beside the buttons (header, caller line,
// margins): the main window. The buttons' own clicks never arrive here.
gboolean on_button_release(GtkWidget *widget, GdkEventButton *event, gpointer)
{
    if (event->button != 1 || event->window != gtk_widget_get_window(widget))
        return FALSE;
    using systray_detail::Click;
    const int x = static_cast<int>(event->x / g_scale);
    const int y = static_cast<int>(event->y / g_scale);
    if (systray_detail::mini_window_click(g_shown.kind, x, y) == Click::ShowMain)
        show_main_now();
    return TRUE;
}

GtkWidget *new_label(float xalign)
{
    GtkWidget *label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), xalign);
    gtk_label_set_yalign(GTK_LABEL(label), 0.5f);
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    return label;
}

GtkWidget *new_button(void (*on_clicked)(GtkButton *, gpointer))
{
    GtkWidget *button = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(button), new_label(0.5f));
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "norvo-mini");
    g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), nullptr);
    return button;
}

void set_button(GtkWidget *button, systray_detail::MiniButton shown, const char *colour_class)
{
    gtk_label_set_text(GTK_LABEL(button_label(button)), shown.label);
    atk_object_set_name(gtk_widget_get_accessible(button), shown.name);
    GtkStyleContext *style = gtk_widget_get_style_context(button);
    for (const char *c : {"norvo-green", "norvo-red", "norvo-blue"})
        gtk_style_context_remove_class(style, c);
    gtk_style_context_add_class(style, colour_class);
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

// Xft.dpi as the X server's resources give it (what the main window follows),
// else GTK's own font dpi; 0 when neither says.
double display_dpi()
{
#ifdef GDK_WINDOWING_X11
    GdkDisplay *display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) {
        if (const double dpi = systray_detail::xft_dpi_of_resources(
                XResourceManagerString(GDK_DISPLAY_XDISPLAY(display)));
            dpi > 0)
            return dpi;
    }
#endif
    gint xft_dpi = -1;
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xft_dpi, nullptr);
    return xft_dpi > 0 ? xft_dpi / 1024.0 : 0;
}

int gdk_scale()
{
    GdkDisplay *display = gdk_display_get_default();
    GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

// Top-left corner of the window in the primary (else first) monitor's work area.
GdkPoint corner_position()
{
    GdkDisplay *display = gtk_widget_get_display(g_w.window);
    GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, scaled(WIDTH + MARGIN_RIGHT), scaled(HEIGHT + MARGIN_BOTTOM)};
    if (monitor)
        gdk_monitor_get_workarea(monitor, &area);
    return {area.x + area.width - scaled(MARGIN_RIGHT), area.y + area.height - scaled(MARGIN_BOTTOM)};
}

void install_css()
{
    GtkCssProvider *provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, CSS, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace

void mini_window_create()
{
    if (g_w.window)
        return;
    install_css();
    g_w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow *window = GTK_WINDOW(g_w.window);
    gtk_window_set_title(window, "Norvo Call");
    gtk_widget_set_app_paintable(g_w.window, TRUE);
    gtk_widget_add_events(g_w.window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(g_w.window, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(g_w.window, "button-release-event", G_CALLBACK(on_button_release), nullptr);
    // A close request from the window manager only hides it.
    g_signal_connect(g_w.window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    gtk_window_set_resizable(window, FALSE);

    g_w.fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(g_w.window), g_w.fixed);
    g_w.header = new_label(0.0f);
    g_w.caller = new_label(0.0f);
    g_w.left = new_button(on_left_clicked);
    g_w.right = new_button(on_right_clicked);
    for (GtkWidget *w : {g_w.header, g_w.caller, g_w.left, g_w.right})
        gtk_fixed_put(GTK_FIXED(g_w.fixed), w, 0, 0);
    gtk_widget_show_all(g_w.fixed);

    g_scale = systray_detail::mini_window_scale(display_dpi(), gdk_scale());
    lay_out();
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
    // Shown without taking the focus, yet reachable by the keyboard.
    gtk_window_set_focus_on_map(window, FALSE);
}

void mini_window_refresh(const CallShown &call)
{
    if (!g_w.window)
        return;
    g_shown = call;
    if (call.kind < 1) {
        gtk_widget_hide(g_w.window);
        return;
    }
    // The display's dpi may have changed since the window was made.
    if (const double scale = systray_detail::mini_window_scale(display_dpi(), gdk_scale()); scale != g_scale) {
        g_scale = scale;
        lay_out();
    }

    const bool incoming = call.kind == 1;
    gtk_label_set_text(GTK_LABEL(g_w.header),
                       incoming ? "🔔 APPEL ENTRANT — NORVO TÉLÉCOM" : ("🟢 APPEL EN COURS · " + call.info).c_str());
    style_label(g_w.header, 14, incoming ? ACCENT : GREEN_TEXT);
    gtk_label_set_text(GTK_LABEL(g_w.caller), call.line.c_str());
    const systray_detail::MiniButtons buttons = systray_detail::mini_window_buttons(call.kind);
    set_button(g_w.left, buttons.left, incoming ? "norvo-green" : "norvo-red");
    set_button(g_w.right, buttons.right, incoming ? "norvo-red" : "norvo-blue");

    if (placed_by_us()) {
        const GdkPoint corner = corner_position();
        gtk_window_move(GTK_WINDOW(g_w.window), corner.x, corner.y);
        gtk_window_set_keep_above(GTK_WINDOW(g_w.window), TRUE);
    }
    gtk_widget_show(g_w.window);
    gtk_widget_queue_draw(g_w.window);
}

void mini_window_destroy()
{
    if (!g_w.window)
        return;
    gtk_widget_destroy(g_w.window);
    g_w = {};
    g_shown = {};
    g_scale = 0;
}

}  // namespace systray_internal
