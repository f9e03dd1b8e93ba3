#include "window/key_latch.h"

#include <vector>

#include <GLFW/glfw3.h>

namespace norvo {

namespace {

// GLFW calls back without a context of ours; this is the main thread's alone.
struct Latch {
    GLFWwindow *window = nullptr;
    GLFWkeyfun backend = nullptr;             // ImGui's key callback
    std::vector<int> pressed_since_frame;     // keys gone down since the last frame
    struct Held { int key, scancode, mods; };
    std::vector<Held> held_releases;          // releases a frame has yet to see
};
Latch g_latch;

bool contains(const std::vector<int> &keys, int key)
{
    for (const int k : keys)
        if (k == key)
            return true;
    return false;
}

void on_key(GLFWwindow *window, int key, int scancode, int action, int mods)
{
    if (action == GLFW_PRESS) {
        std::erase_if(g_latch.held_releases, [key](const Latch::Held &h) { return h.key == key; });
        g_latch.pressed_since_frame.push_back(key);
    } else if (action == GLFW_RELEASE && contains(g_latch.pressed_since_frame, key)) {
        g_latch.held_releases.push_back({key, scancode, mods});
        return;
    }
    if (g_latch.backend)
        g_latch.backend(window, key, scancode, action, mods);
}

}  // namespace

void install_key_latch(GLFWwindow *window)
{
    g_latch.window = window;
    g_latch.backend = glfwSetKeyCallback(window, on_key);
}

void release_latched_keys()
{
    g_latch.pressed_since_frame.clear();
    const std::vector<Latch::Held> releases = std::move(g_latch.held_releases);
    g_latch.held_releases.clear();
    for (const Latch::Held &h : releases)
        if (g_latch.backend)
            g_latch.backend(g_latch.window, h.key, h.scancode, GLFW_RELEASE, h.mods);
}

}  // namespace norvo
