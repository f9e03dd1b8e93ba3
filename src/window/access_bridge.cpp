#include "window/access_bridge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <GLFW/glfw3.h>

#include "systray.h"
#include "tray_module.h"
#include "window/slider_drag.h"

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
float g_drag_x = 0;     // where a slider's drag holds the pointer
bool g_released = false;  // the drag let go in the step before
SystrayAccessTree g_published;

// The frames a drag may take to bring a slider onto its value.
constexpr int DRAG_STEPS = 30;

// Sets a slider as a drag would: the pointer goes down where the value lies
// and, held, follows what the slider shows until it shows the value, then lets
// go (the slider saves on release). One step a frame; true once done.
bool play_slider_drag(ImGuiIO &io, const ui::LabeledItem &item, const std::string &text)
{
    // The number was written on our side of the bus, in the C locale.
    double wanted = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), wanted);
    if (error != std::errc() || end != text.data() + text.size() || item.minimum >= item.maximum)
        return true;
    wanted = slider_target(item, wanted);
    const ImGuiStyle &style = ImGui::GetStyle();
    const float y = (item.min.y + item.max.y) / 2;
    if (g_step == 0) {
        g_drag_x = slider_point(item, wanted, style).x;
        g_released = false;
    } else if (g_released) {
        return true;
    } else if (slider_shows(item, wanted, style) || g_step > DRAG_STEPS) {
        io.MousePos = ImVec2(g_drag_x, y);
        io.MouseDown[0] = false;
        g_released = true;
        return false;
    } else {
        // Off by a step or more (the slider's own rounding): the pointer moves on.
        g_drag_x = slider_drag_x(item, wanted, g_drag_x, style);
    }
    io.MousePos = ImVec2(g_drag_x, y);
    io.MouseDown[0] = true;
    return false;
}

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
    if (g_playing->kind == NORVO_ACCESS_SET_VALUE) {
        const bool done = play_slider_drag(io, *item, g_playing->text);
        ++g_step;
        if (done)
            g_playing.reset();
        glfwPostEmptyEvent();
        return;
    }
    const ImVec2 centre{(item->min.x + item->max.x) / 2, (item->min.y + item->max.y) / 2};
    bool done = false;
    switch (g_step) {
    case 0:  // the button goes down on the widget ...
        io.MousePos = centre;
        io.MouseDown[0] = true;
        break;
    case 1:  // ... and comes up there: a click
        io.MousePos = centre;
        io.MouseDown[0] = false;
        done = g_playing->kind == NORVO_ACCESS_PRESS;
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
