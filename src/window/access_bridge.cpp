#include "window/access_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <GLFW/glfw3.h>

#include "systray.h"
#include "tray_module.h"

namespace norvo {

namespace {

struct Request {
    int kind = NORVO_ACCESS_PRESS;
    std::string key;
    std::string text;
};

// Filled on the tray thread, emptied on the window's.
std::mutex g_requests_lock;
std::deque<Request> g_requests;

// Window thread only: the request being played and its step, and the tree
// last handed over.
std::optional<Request> g_playing;
int g_step = 0;
SystrayAccessTree g_published;

}  // namespace

void access_start()
{
    systray_set_access_handler([](int kind, const std::string &key, const std::string &text) {
        {
            std::lock_guard lock(g_requests_lock);
            g_requests.push_back({kind, key, text});
        }
        glfwPostEmptyEvent();
    });
}

void access_play_requests(ImGuiIO &io)
{
    if (!g_playing) {
        std::lock_guard lock(g_requests_lock);
        if (g_requests.empty())
            return;
        g_playing = std::move(g_requests.front());
        g_requests.pop_front();
        g_step = 0;
    }
    // Where the widget was in the frame just drawn; gone, the request is dropped.
    const ui::LabeledItem *item = ui::find_item(g_playing->key);
    if (!item) {
        g_playing.reset();
        return;
    }
    ImVec2 centre{(item->min.x + item->max.x) / 2, (item->min.y + item->max.y) / 2};
    if (g_playing->kind == NORVO_ACCESS_SET_VALUE) {
        // The number came from our own side of the bus ("%g"); a bad one is dropped.
        char *end = nullptr;
        const double value = std::strtod(g_playing->text.c_str(), &end);
        if (end == g_playing->text.c_str() || item->minimum >= item->maximum) {
            g_playing.reset();
            return;
        }
        centre = slider_point(*item, value, ImGui::GetStyle());
    }
    bool done = false;
    switch (g_step) {
    case 0:  // the button goes down on the widget ...
        io.MousePos = centre;
        io.MouseDown[0] = true;
        break;
    case 1:  // ... and comes up there: a click
        io.MousePos = centre;
        io.MouseDown[0] = false;
        done = g_playing->kind != NORVO_ACCESS_SET_TEXT;
        break;
    case 2:  // in the field the click opened: Ctrl+A selects what it holds ...
        io.KeyCtrl = true;
        io.KeysDown[GLFW_KEY_A] = true;
        break;
    case 3:  // ... and the new text is typed over it (or the selection erased)
        io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
        io.KeysDown[GLFW_KEY_A] = false;
        if (g_playing->text.empty())
            io.KeysDown[GLFW_KEY_BACKSPACE] = true;
        else
            io.AddInputCharactersUTF8(g_playing->text.c_str());
        break;
    default:
        io.KeysDown[GLFW_KEY_BACKSPACE] = false;
        done = true;
        break;
    }
    ++g_step;
    if (done)
        g_playing.reset();
    // The next step (or request) runs in the next frame, at once.
    glfwPostEmptyEvent();
}

void access_publish_frame(GLFWwindow *window, const ui::UiData &data, float scale, const char *title)
{
    AccessWindow shown;
    shown.title = title;
    shown.scale = scale;
    glfwGetWindowPos(window, &shown.x, &shown.y);
    glfwGetWindowSize(window, &shown.width, &shown.height);
    const bool showing =
        glfwGetWindowAttrib(window, GLFW_VISIBLE) != 0 && glfwGetWindowAttrib(window, GLFW_ICONIFIED) == 0;
    const bool focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0;
    shown.states = (showing ? NORVO_ACCESS_SHOWING : 0u) | (focused ? NORVO_ACCESS_FOCUSED : 0u);
    SystrayAccessTree tree = build_access_tree(data.items, shown);
    if (tree == g_published)
        return;
    SystrayAccessTree copy = tree;
    if (systray_publish_access(std::move(copy)))
        g_published = std::move(tree);
}

}  // namespace norvo
