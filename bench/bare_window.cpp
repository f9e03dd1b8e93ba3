// A bare ImGui window, the yardstick for the program's idle cost: the same size,
// context, loop shape, hiding and scale (the monitor's content scale, points ×
// scale pixels) as the program's window, with ImGui's default font and a few
// widgets in place of the screens. bench/window_bench.sh compares
// the two.
//
//   bare_window [--hidden-after SECONDS]
//
// Closing the window hides it (glfwHideWindow), as the program does; with
// --hidden-after the window also hides itself once that many seconds have
// passed. Frames keep running while hidden, only the drawing is skipped. The
// process runs until it is sent SIGTERM or SIGINT.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

namespace {

constexpr double REPAINT_SECONDS = 0.2;
constexpr int WIDTH = 1040;
constexpr int HEIGHT = 660;

std::atomic<bool> g_stop{false};

void on_signal(int)
{
    g_stop.store(true);
}

// Reads "--hidden-after SECONDS"; a negative value means never.
bool parse_arguments(int argc, char **argv, double &hidden_after)
{
    hidden_after = -1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--hidden-after" && i + 1 < argc) {
            char *end = nullptr;
            hidden_after = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || hidden_after < 0.0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void draw_contents(unsigned long frames)
{
    // A small window on the cleared background, as a screen's card would be.
    ImGui::SetNextWindowPos(ImVec2(40, 40));
    ImGui::SetNextWindowSize(ImVec2(480, 160));
    ImGui::Begin("Bare window", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    ImGui::TextUnformatted("Bare window: ImGui 1.86, GLFW, OpenGL 3.3, default font");
    ImGui::Text("frames: %lu", frames);
    ImGui::Button("Button");
    ImGui::End();
}

}  // namespace

int main(int argc, char **argv)
{
    double hidden_after = -1.0;
    if (!parse_arguments(argc, argv, hidden_after)) {
        std::fputs("usage: bare_window [--hidden-after SECONDS]\n", stderr);
        return 2;
    }
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);

    if (glfwInit() != GLFW_TRUE) {
        std::fputs("bare_window: no display\n", stderr);
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    float scale = 1.0f;
    if (GLFWmonitor *monitor = glfwGetPrimaryMonitor()) {
        float xs = 1.0f, ys = 1.0f;
        glfwGetMonitorContentScale(monitor, &xs, &ys);
        scale = std::clamp(std::round(std::max(xs, ys) * 4.0f) / 4.0f, 1.0f, 4.0f);
    }
    GLFWwindow *window = glfwCreateWindow(static_cast<int>(WIDTH * scale), static_cast<int>(HEIGHT * scale),
                                          "Bare ImGui window", nullptr, nullptr);
    if (!window) {
        std::fputs("bare_window: no OpenGL 3.3 context\n", stderr);
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");

    const double started = glfwGetTime();
    bool hidden_by_timer = false;
    bool font_copy_freed = false;
    unsigned long frames = 0;
    while (!g_stop.load()) {
        glfwWaitEventsTimeout(REPAINT_SECONDS);
        if (glfwWindowShouldClose(window)) {
            glfwSetWindowShouldClose(window, GLFW_FALSE);
            glfwHideWindow(window);
        }
        if (!hidden_by_timer && hidden_after >= 0.0 && glfwGetTime() - started >= hidden_after) {
            glfwHideWindow(window);
            hidden_by_timer = true;
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        io.DisplaySize = {io.DisplaySize.x / scale, io.DisplaySize.y / scale};
        io.DisplayFramebufferScale = {scale, scale};
        if (io.MousePos.x > -FLT_MAX)
            io.MousePos = {io.MousePos.x / scale, io.MousePos.y / scale};
        ImGui::NewFrame();
        draw_contents(++frames);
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
            io.Fonts->ClearTexData();
            font_copy_freed = true;
        }
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
