#include "window/window.h"

#include <atomic>
#include <cstdio>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "assets.h"
#include "ui/ui.h"

namespace norvo {

namespace {

constexpr const char *TITLE = "Norvo Télécom — Rareravor Adi";
// Without input, a frame still runs this often so queues and timers advance.
constexpr double REPAINT_SECONDS = 0.2;

struct Glfw {
    bool ok = glfwInit() == GLFW_TRUE;
    ~Glfw()
    {
        if (ok)
            glfwTerminate();
    }
};

}  // namespace

int run_window(const AppStart &start)
{
    Glfw glfw;
    if (!glfw.ok) {
        std::fputs("Impossible d'ouvrir la fenêtre : aucun affichage graphique disponible.\n", stderr);
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow *window = glfwCreateWindow(1040, 660, TITLE, nullptr, nullptr);
    if (!window) {
        std::fputs("Impossible d'ouvrir la fenêtre : OpenGL 3.3 n'est pas disponible.\n", stderr);
        return 1;
    }
    glfwSetWindowSizeLimits(window, 920, 580, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (Result<RgbaImage> icon = decode_png_rgba(icon_png()); icon.ok()) {
        GLFWimage image{icon.value().width, icon.value().height, icon.value().pixels.data()};
        glfwSetWindowIcon(window, 1, &image);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ui::UiData ui_data;
    ui::install(ui_data);
    ui::bake_fonts(ui_data);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");

    // The tray thread asks for the window through this flag; only this thread
    // touches GLFW's windows.
    std::atomic<bool> show_requested{false};
    SystrayMainWindow tray_window{
        .show = [&show_requested] {
            show_requested.store(true);
            glfwPostEmptyEvent();
        },
        .hide = [window] { glfwHideWindow(window); },
    };
    std::unique_ptr<NorvoApp> app = build_app(live_ports(upload_gl_texture, std::move(tray_window)), start);

    bool font_copy_freed = false;
    for (;;) {
        glfwWaitEventsTimeout(REPAINT_SECONDS);
        if (show_requested.exchange(false)) {
            if (glfwGetWindowAttrib(window, GLFW_ICONIFIED))
                glfwRestoreWindow(window);
            glfwShowWindow(window);
            glfwFocusWindow(window);
        }
        FrameInput input;
        if (glfwWindowShouldClose(window)) {
            glfwSetWindowShouldClose(window, GLFW_FALSE);
            input.close_requested = true;
        }

        // Frames run while hidden too (calls, tray codes and do-not-disturb
        // keep working); only the drawing is skipped.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ui::begin_frame();
        update(*app, input);
        ImGui::Render();
        const bool visible =
            glfwGetWindowAttrib(window, GLFW_VISIBLE) && !glfwGetWindowAttrib(window, GLFW_ICONIFIED);
        if (visible) {
            int width = 0;
            int height = 0;
            glfwGetFramebufferSize(window, &width, &height);
            glViewport(0, 0, width, height);
            glClearColor(245 / 255.0f, 249 / 255.0f, 252 / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(window);
        }
        if (!font_copy_freed) {
            // The font texture is on the GPU after the first frame.
            io.Fonts->ClearTexData();
            font_copy_freed = true;
        }
    }
}

}  // namespace norvo
