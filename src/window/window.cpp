#include "window/window.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "app/handed_start.h"
#include "app/quit.h"
#include "desktop/mpris.h"
#include "desktop/session_end.h"
#include "desktop/tray_reach.h"
#include "window/access_bridge.h"
#include "window/canvas.h"
#include "window/damage.h"
#include "window/desktop_scale.h"
#include "window/hide_window.h"
#include "window/key_latch.h"
#include "window/raise_window.h"
#include "window/redraw_count.h"
#include "window/text_scaling.h"
#include "window/x_resources.h"
#include "systray.h"
#include "ui/pixel_snap.h"
#include "ui/ui.h"

namespace norvo {

namespace {

constexpr const char *TITLE = "Norvo Télécom — Rareravor Adi";
// The X11 class and instance, matching StartupWMClass in the desktop entry, so
// the desktop ties the window to its launcher.
constexpr const char *WM_CLASS = "norvo-telecom";
// How long a hidden start waits to learn whether a tray host will show the icon:
// the tray thread's first look, then the time a missing host is given to come
// (a panel started after the phone).
constexpr auto TRAY_HOST_GRACE = std::chrono::seconds(3) + SYSTRAY_HOST_ABSENT_GRACE;
// Window sizes in points; the window is points × its monitor's content scale.
constexpr int WIDTH = 1040;
constexpr int HEIGHT = 660;
constexpr int MIN_WIDTH = 920;
constexpr int MIN_HEIGHT = 580;
// Without input, a frame still runs this often so queues and timers advance.
constexpr double REPAINT_SECONDS = 0.2;
// What the window does not need to show itself (the updater, the tray, the
// engine and the lines) starts this long after the first frame, once the
// display has taken that frame.
constexpr double START_AFTER_FIRST_FRAME = 0.25;
// Until the first frame the heap grows in large steps: every growth changes the
// process's memory map, which stalls the other thread while it faults in the
// GL driver (or bakes the fonts). Then the usual small steps come back, so
// that freed memory keeps going back to the system.
constexpr int START_HEAP_STEP = 32 << 20;
constexpr int HEAP_STEP = 128 << 10;
// By then the lines, the tray and the first update check have started: what
// their start-up freed goes back to the system.
constexpr double TRIM_AFTER_FIRST_FRAME = 3.5;

struct Glfw {
    bool ok = glfwInit() == GLFW_TRUE;
    ~Glfw()
    {
        if (ok)
            glfwTerminate();
    }
};

// A fingerprint of everything a frame would put on screen. Two frames with the
// same fingerprint draw the same pixels, so the second need not be rendered.
std::uint64_t frame_fingerprint(const ImDrawData &data)
{
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    auto mix = [&h](const void *bytes, std::size_t size) {
        const auto *p = static_cast<const unsigned char *>(bytes);
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    mix(&data.DisplaySize, sizeof data.DisplaySize);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList *list = data.CmdLists[n];
        mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.size_in_bytes()));
        mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.size_in_bytes()));
        for (const ImDrawCmd &cmd : list->CmdBuffer) {
            mix(&cmd.ClipRect, sizeof cmd.ClipRect);
            mix(&cmd.TextureId, sizeof cmd.TextureId);
            mix(&cmd.VtxOffset, sizeof cmd.VtxOffset);
            mix(&cmd.IdxOffset, sizeof cmd.IdxOffset);
            mix(&cmd.ElemCount, sizeof cmd.ElemCount);
        }
    }
    return h;
}

// Renders the frame ImGui just made: into the canvas, only where it differs
// from the frame shown (unless `whole` or the change is large), then onto the
// window's back buffer. Returns false when nothing visible changed and there
// is nothing to swap.
bool draw_frame(Canvas &canvas, std::optional<FramePrint> &shown, bool whole, int width, int height)
{
    ImDrawData &draw = *ImGui::GetDrawData();
    FramePrint print = frame_print(draw, width, height);
    const bool canvas_kept = fit_canvas(canvas, width, height);
    std::optional<PixelRect> damage;
    if (canvas_kept && !whole && shown)
        damage = frame_damage(*shown, print);
    shown = std::move(print);
    if (damage && damage->empty())
        return false;
    if (canvas.framebuffer != 0)
        draw_into_canvas(canvas);
    glViewport(0, 0, width, height);
    glClearColor(245 / 255.0f, 249 / 255.0f, 252 / 255.0f, 1.0f);
    if (damage) {
        // The software rasterizer then works on the region's pixels only.
        glEnable(GL_SCISSOR_TEST);
        glScissor(damage->x0, height - damage->y1, damage->x1 - damage->x0, damage->y1 - damage->y0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        limit_to_region(draw, *damage, height);
    } else {
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ImGui_ImplOpenGL3_RenderDrawData(&draw);
    if (canvas.framebuffer != 0)
        show_canvas(canvas);
    return true;
}

// The labelled widgets of the frame just drawn, one per line: label, then the
// rectangle in window coordinates. Written (atomically) to the file named by
// NORVO_UI_MAP when it changes, so that scripts driving the window with
// synthetic input can find a widget by its label.
void write_ui_map(const char *path, const ui::UiData &data, float scale, std::string &last)
{
    std::string text;
    for (const auto &[label, item] : data.items) {
        char rect[96];
        // In window pixels, where synthetic input lands: points × scale.
        std::snprintf(rect, sizeof rect, "\t%.0f\t%.0f\t%.0f\t%.0f\n", item.min.x * scale, item.min.y * scale,
                      item.max.x * scale, item.max.y * scale);
        text += label;
        text += rect;
    }
    if (text == last)
        return;
    last = text;
    const std::string tmp = std::string(path) + ".tmp";
    if (std::FILE *f = std::fopen(tmp.c_str(), "w")) {
        const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (std::fclose(f) == 0 && written)
            std::rename(tmp.c_str(), path);
    }
}

// Closing the window hides it in the notification area; with no tray host to
// show the icon it is minimised instead, so the taskbar still reaches it.
void put_away(GLFWwindow *window, WindowReach &reach)
{
    if (systray_host() == SystrayHost::Present) {
        hide_window(window);
        reach = {PutAway::ToTray, false};
    } else {
        glfwIconifyWindow(window);
        reach = {PutAway::MinimisedForHost, false};
    }
}

// A window hidden in the tray with no tray host (none at start, or the host
// went away) is shown minimised, and hidden again when a host comes back. The
// host's state gets a grace at start-up.
void keep_reachable(GLFWwindow *window, std::chrono::steady_clock::time_point started, WindowReach &reach)
{
    const bool grace_over = std::chrono::steady_clock::now() - started >= TRAY_HOST_GRACE;
    // Both read live from the X server.
    const bool minimised = glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0;
    const WindowSeen seen{.shown = !minimised && glfwGetWindowAttrib(window, GLFW_VISIBLE) != 0,
                          .minimised = minimised};
    const ReachStep step = reach_step(reach, systray_host(), grace_over, seen);
    reach = step.next;
    switch (step.move) {
    case WindowMove::None: break;
    case WindowMove::ShowMinimised:
        glfwShowWindow(window);
        glfwIconifyWindow(window);
        break;
    case WindowMove::Hide: hide_window(window); break;
    }
}

// Set when the window system asks for the content again (exposed, resized).
void on_refresh(GLFWwindow *window)
{
    *static_cast<bool *>(glfwGetWindowUserPointer(window)) = true;
}

// After the backend made the font texture: glyphs are one texel per pixel but
// may start between two pixels (their advances are unhinted), and sampling the
// nearest texel keeps them sharp. Then the CPU copy of the atlas is dropped (a
// rebake starts from the font files), and the memory the bake used, freed but
// kept by the allocator (much of it in the baking thread's arena), goes back
// to the system.
void font_texture_made()
{
    ImFontAtlas &atlas = *ImGui::GetIO().Fonts;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(atlas.TexID)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    atlas.ClearTexData();
    malloc_trim(0);
}

// Bakes the fonts again (new scale, or pairs a frame asked for) and remakes the
// texture. Between frames only.
void rebake_fonts_and_texture(float scale)
{
    ui::data().scale = scale;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    if (!ui::rebake_fonts()) {
        // The font files went away: ImGui's own font stands in.
        ImGui::GetIO().Fonts->Clear();
        ImGui::GetIO().Fonts->AddFontDefault();
        ImGui::GetIO().FontDefault = nullptr;
    }
    ImGui_ImplOpenGL3_CreateFontsTexture();
    font_texture_made();
}

// Window coordinates → points, for the pointer: the window system's coordinates
// may already be scaled (fb / window size), the rest is the content scale.
void to_points(ImGuiIO &io, GLFWwindow *window, float scale)
{
    int fb_w = 0, fb_h = 0, win_w = 0, win_h = 0;
    glfwGetFramebufferSize(window, &fb_w, &fb_h);
    glfwGetWindowSize(window, &win_w, &win_h);
    if (fb_w <= 0 || fb_h <= 0 || win_w <= 0 || win_h <= 0)
        return;  // minimised: ImGui keeps the last display size
    io.DisplaySize = {static_cast<float>(fb_w) / scale, static_cast<float>(fb_h) / scale};
    io.DisplayFramebufferScale = {scale, scale};
    const float per_coord = static_cast<float>(fb_w) / static_cast<float>(win_w) / scale;
    if (io.MousePos.x > -FLT_MAX && io.MousePos.y > -FLT_MAX)
        io.MousePos = {io.MousePos.x * per_coord, io.MousePos.y * per_coord};
}

// A window size in points, at a scale, kept within the monitor's work area.
void scaled_size(int points_w, int points_h, float scale, int &w, int &h)
{
    w = static_cast<int>(std::lround(static_cast<float>(points_w) * scale));
    h = static_cast<int>(std::lround(static_cast<float>(points_h) * scale));
    if (GLFWmonitor *monitor = glfwGetPrimaryMonitor()) {
        int x = 0, y = 0, area_w = 0, area_h = 0;
        glfwGetMonitorWorkarea(monitor, &x, &y, &area_w, &area_h);
        if (area_w > 0 && area_h > 0) {
            w = std::min(w, area_w);
            h = std::min(h, area_h);
        }
    }
}

void apply_size_limits(GLFWwindow *window, float scale)
{
    int w = 0, h = 0;
    scaled_size(MIN_WIDTH, MIN_HEIGHT, scale, w, h);
    glfwSetWindowSizeLimits(window, w, h, GLFW_DONT_CARE, GLFW_DONT_CARE);
}

}  // namespace

int run_window(const AppStart &start, const WindowStart &window_start)
{
    mallopt(M_TOP_PAD, START_HEAP_STEP);
    Glfw glfw;
    if (!glfw.ok) {
        std::fputs("Impossible d'ouvrir la fenêtre : aucun affichage graphique disponible.\n", stderr);
        return 1;
    }
    // The scale of the monitor the window opens on (Xft.dpi ÷ 96 on X11) with
    // the desktop's text size, both followed while the window runs.
    XResourceWatch resources;
    TextScaling text_size;
    // On X11 GLFW's content scale is Xft.dpi as it was at the start, or 1
    // without it: the live watch then says all there is, including a removed
    // Xft.dpi. GLFW's value counts where no X server answers the watch.
    const auto glfw_scale = [&resources](float xs, float ys) {
        return resources.connected() ? 1.0f : std::max(xs, ys);
    };
    float monitor_scale = 1.0f;
    if (GLFWmonitor *monitor = glfwGetPrimaryMonitor()) {
        float xs = 1.0f, ys = 1.0f;
        glfwGetMonitorContentScale(monitor, &xs, &ys);
        monitor_scale = glfw_scale(xs, ys);
    }
    float scale = desktop_scale({resources.dpi(), monitor_scale, text_size.factor()});

    // The fonts of the first frame are baked, and the images decoded, while the
    // window and its GL context are made.
    ImFontAtlas atlas;
    std::vector<ui::BakedFont> fonts;
    std::optional<StartImages> images;
    std::thread baker([&atlas, &fonts, &images, scale] {
        ui::bake_fonts_into(atlas, fonts, scale, ui::first_frame_fonts());
        images = decode_start_images(scale);
    });
    struct Join {
        std::thread &t;
        ~Join()
        {
            if (t.joinable())
                t.join();
        }
    } join_baker{baker};

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, WM_CLASS);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, WM_CLASS);
    glfwWindowHint(GLFW_VISIBLE, window_start.hidden ? GLFW_FALSE : GLFW_TRUE);
    int width = 0, height = 0;
    scaled_size(WIDTH, HEIGHT, scale, width, height);
    GLFWwindow *window = glfwCreateWindow(width, height, TITLE, nullptr, nullptr);
    if (!window) {
        std::fputs("Impossible d'ouvrir la fenêtre : OpenGL 3.3 n'est pas disponible.\n", stderr);
        return 1;
    }
    apply_size_limits(window, scale);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);

    baker.join();
    if (images->icon.ok()) {
        RgbaImage &icon = images->icon.value();
        GLFWimage image{icon.width, icon.height, icon.pixels.data()};
        glfwSetWindowIcon(window, 1, &image);
    }
    IMGUI_CHECKVERSION();
    ImGui::CreateContext(&atlas);
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ui::UiData ui_data;
    ui::install(ui_data);
    // Arrows, Space and Enter reach the widgets; Tab is the registry's (ui/focus.h).
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    if (!fonts.empty())
        io.FontDefault = fonts.front().font;
    ui_data.fonts = std::move(fonts);
    ui_data.scale = scale;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    install_key_latch(window);
    ImGui_ImplOpenGL3_Init("#version 330");

    // The tray thread asks for the window through this flag; only this thread
    // touches GLFW's windows.
    std::atomic<bool> show_requested{false};
    // How the window was put away; the frame loop and the close share it.
    WindowReach reach{.put_away = window_start.hidden ? PutAway::ToTray : PutAway::No};
    SystrayMainWindow tray_window{
        .show = [&show_requested] {
            show_requested.store(true);
            glfwPostEmptyEvent();
        },
        .hide = [window, &reach] { put_away(window, reach); },
    };
    std::unique_ptr<NorvoApp> app = build_app(live_ports(upload_gl_texture, std::move(tray_window)), start, *images);
    // When the first frame was done (shown, or drawn unseen by a hidden
    // start), and whether what starts after it has started.
    std::optional<double> first_frame_at;
    bool app_started = false;
    bool start_trimmed = false;

    bool font_texture_seen = false;
    // Set when a frame was not shown because it asked for fonts the atlas
    // lacked: the next one runs at once with them. The first frame polls too:
    // there is nothing to wait for.
    bool rerun = true;
    // Most frames at rest draw exactly what is already on screen; those are not
    // rendered again (software GL spends most of the idle time there).
    bool refresh_needed = true;
    glfwSetWindowUserPointer(window, &refresh_needed);
    glfwSetWindowRefreshCallback(window, on_refresh);
    std::uint64_t shown_fingerprint = 0;
    // The picture on screen, kept offscreen, and the draw commands it was made
    // of: a frame that changed little renders only the region it changed.
    Canvas canvas;
    std::optional<FramePrint> shown_print;
    // For tests comparing a partial redraw with a whole one.
    const char *whole_env = std::getenv("NORVO_WHOLE_REDRAWS");
    const bool whole_redraws = whole_env != nullptr && *whole_env != '\0' && *whole_env != '0';
    RedrawCount redraws;
    const char *ui_map_path = std::getenv("NORVO_UI_MAP");
    std::string ui_map;
    bool was_visible = false;
    const auto started = std::chrono::steady_clock::now();
    if (window_start.handed)
        window_start.handed->set_wake([] { glfwPostEmptyEvent(); });
    // How the launcher of the last start or activation wants the window raised.
    Activation activation;
    // The media-player face a desktop's media keys reach while a call exists.
    std::shared_ptr<MediaPlayerService> player = start_media_player([] { glfwPostEmptyEvent(); });
    NorvoApp &phone = *app;
    watch_display_loss([&phone] { quit_phone(phone); });
    access_start();
    for (;;) {
        if (rerun)
            glfwPollEvents();
        else
            glfwWaitEventsTimeout(app_started || !first_frame_at
                                      ? REPAINT_SECONDS
                                      : std::clamp(*first_frame_at + START_AFTER_FIRST_FRAME - glfwGetTime(), 0.0,
                                                   REPAINT_SECONDS));
        rerun = false;
        // Logout, shutdown, Ctrl+C: the same quit as the tray's.
        if (session_end_requested())
            quit_phone(*app);
        watch_display_loss(nullptr);
        if (window_start.handed) {
            for (HandedStart &handed : window_start.handed->take()) {
                if (open_handed_arguments(*app, handed.args)) {
                    activation = std::move(handed.activation);
                    show_requested.store(true);
                }
            }
        }
        if (player && take_player_commands(*player, *app))
            show_requested.store(true);
        keep_reachable(window, started, reach);
        // A move to a monitor of another scale, a new scale or text size for the
        // desktop (GLFW's X11 side never sees those after its start: the watches
        // do, and this loop wakes at least every REPAINT_SECONDS): the window
        // keeps its size in points and the fonts are baked anew.
        resources.changed();
        text_size.changed();
        float xs = 1.0f, ys = 1.0f;
        glfwGetWindowContentScale(window, &xs, &ys);
        if (const float now = desktop_scale({resources.dpi(), glfw_scale(xs, ys), text_size.factor()});
            now != scale && font_texture_seen) {
            int w = 0, h = 0;
            glfwGetWindowSize(window, &w, &h);
            const float ratio = now / scale;
            scale = now;
            apply_size_limits(window, scale);
            glfwSetWindowSize(window, static_cast<int>(std::lround(static_cast<float>(w) * ratio)),
                              static_cast<int>(std::lround(static_cast<float>(h) * ratio)));
            rebake_fonts_and_texture(scale);
            for (const Texture *logo : {&app->logo_light, &app->logo_dark}) {
                const auto id = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(logo->id));
                glDeleteTextures(1, &id);
            }
            show_logos(*app, decode_start_images(scale));
            refresh_needed = true;
        }
        if (show_requested.exchange(false)) {
            reach = {};
            raise_window(window, std::exchange(activation, {}));
        }
        FrameInput input;
        if (glfwWindowShouldClose(window)) {
            glfwSetWindowShouldClose(window, GLFW_FALSE);
            input.close_requested = true;
        }

        // Frames run while hidden too (calls, tray codes and do-not-disturb
        // keep working); only the drawing is skipped.
        ImGui_ImplOpenGL3_NewFrame();
        if (!font_texture_seen) {
            // The backend made the font texture in its first NewFrame.
            font_texture_made();
            font_texture_seen = true;
        }
        ImGui_ImplGlfw_NewFrame();
        to_points(io, window, scale);
        access_play_requests(io);
        ImGui::NewFrame();
        ui::begin_frame();
        update(*app, input);
        if (player)
            publish_player_state(*player, player_state(app->calls));
        ImGui::Render();
        release_latched_keys();
        if (ui::fonts_wanted()) {
            // Drawn with stand-in sizes: not shown; the next frame has the right ones.
            rebake_fonts_and_texture(scale);
            rerun = true;
            continue;
        }
        ui::snap_text_to_pixels(*ImGui::GetDrawData(), io.Fonts->TexID, scale);
        if (ui_map_path != nullptr && *ui_map_path != '\0')
            write_ui_map(ui_map_path, ui_data, scale, ui_map);
        access_publish_frame(window, ui_data, scale, TITLE);
        const bool visible =
            glfwGetWindowAttrib(window, GLFW_VISIBLE) && !glfwGetWindowAttrib(window, GLFW_ICONIFIED);
        if (visible && !was_visible)
            refresh_needed = true;
        was_visible = visible;
        const std::uint64_t fingerprint = visible ? frame_fingerprint(*ImGui::GetDrawData()) : 0;
        if (visible && (refresh_needed || fingerprint != shown_fingerprint)) {
            shown_fingerprint = fingerprint;
            glfwGetFramebufferSize(window, &width, &height);
            if (draw_frame(canvas, shown_print, refresh_needed || whole_redraws, width, height)) {
                glfwSwapBuffers(window);
                redraws.count_one();
            }
            refresh_needed = false;
        }
        if (!first_frame_at) {
            first_frame_at = glfwGetTime();
        } else if (!app_started && glfwGetTime() - *first_frame_at >= START_AFTER_FIRST_FRAME) {
            mallopt(M_TOP_PAD, HEAP_STEP);
            start_app(*app, start, *images);
            images.reset();
            app_started = true;
        } else if (!start_trimmed && glfwGetTime() - *first_frame_at >= TRIM_AFTER_FIRST_FRAME) {
            malloc_trim(0);
            start_trimmed = true;
        }
    }
}

}  // namespace norvo
