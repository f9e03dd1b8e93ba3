#include "window/access_bridge.h"

#include <cmath>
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

int role_of(ui::ItemRole role)
{
    switch (role) {
    case ui::ItemRole::PushButton: return NORVO_ACCESS_PUSH_BUTTON;
    case ui::ItemRole::CheckBox: return NORVO_ACCESS_CHECK_BOX;
    case ui::ItemRole::TextField: return NORVO_ACCESS_TEXT_FIELD;
    case ui::ItemRole::List: return NORVO_ACCESS_LIST;
    case ui::ItemRole::ListItem: return NORVO_ACCESS_LIST_ITEM;
    case ui::ItemRole::Slider: return NORVO_ACCESS_SLIDER;
    case ui::ItemRole::Unknown:
    case ui::ItemRole::StaticText: break;
    }
    return NORVO_ACCESS_STATIC_TEXT;
}

int pixel(float points, float scale)
{
    return static_cast<int>(std::lround(points * scale));
}

}  // namespace

std::string accessible_name(std::string_view label, const ui::LabeledItem &item)
{
    const std::size_t hashes = label.find("##");
    if (hashes != 0)
        return std::string(label.substr(0, hashes));
    if (!item.name.empty())
        return item.name;
    // An id alone: its words, the first capitalised.
    std::string name(label.substr(2));
    for (char &c : name) {
        if (c == '_')
            c = ' ';
    }
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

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
    SystrayAccessTree tree;
    tree.title = title;
    glfwGetWindowPos(window, &tree.x, &tree.y);
    glfwGetWindowSize(window, &tree.width, &tree.height);
    const bool showing =
        glfwGetWindowAttrib(window, GLFW_VISIBLE) != 0 && glfwGetWindowAttrib(window, GLFW_ICONIFIED) == 0;
    const bool focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0;
    tree.states = (showing ? NORVO_ACCESS_SHOWING : 0u) | (focused ? NORVO_ACCESS_FOCUSED : 0u);
    tree.nodes.reserve(data.items.size());
    for (const auto &[label, item] : data.items) {
        SystrayAccessNode node;
        node.key = label;
        node.name = accessible_name(label, item);
        node.value = item.value;
        node.role = role_of(item.role);
        node.states = (showing ? NORVO_ACCESS_SHOWING : 0u) | (item.enabled ? NORVO_ACCESS_ENABLED : 0u) |
                      (item.focused ? NORVO_ACCESS_FOCUSED : 0u) | (item.checked ? NORVO_ACCESS_CHECKED : 0u) |
                      (item.selected ? NORVO_ACCESS_SELECTED : 0u);
        // Rounded as the widget map rounds, in screen pixels.
        node.x = tree.x + pixel(item.min.x, scale);
        node.y = tree.y + pixel(item.min.y, scale);
        node.width = pixel(item.max.x, scale) - pixel(item.min.x, scale);
        node.height = pixel(item.max.y, scale) - pixel(item.min.y, scale);
        tree.nodes.push_back(std::move(node));
    }
    if (tree == g_published)
        return;
    SystrayAccessTree copy = tree;
    if (systray_publish_access(std::move(copy)))
        g_published = std::move(tree);
}

}  // namespace norvo
