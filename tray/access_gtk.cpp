// The main window's accessible objects: one ATK object type of our own (with a
// subtype for text fields, which alone can be edited), kept in line with the
// window's frames. The frame is added as the last child of the root GTK's
// bridge publishes, so the GTK windows keep the indices GTK gives them.
#include "access_gtk.h"

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

struct Node {
    std::string key;
    std::string name;
    std::string value;  // text fields and sliders: the value; the frame: the last announcement
    int role = NORVO_ACCESS_STATIC_TEXT;
    std::uint32_t states = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int index = 0;
    std::vector<AtkObject *> children;  // the frame's, each holding a reference
};

constexpr int FRAME_ROLE = -1;

}  // namespace

extern "C" {

struct NorvoAccessible {
    AtkObject parent;
    Node *node;
};
struct NorvoAccessibleClass {
    AtkObjectClass parent_class;
};
struct NorvoAccessibleField {
    NorvoAccessible parent;
};
struct NorvoAccessibleFieldClass {
    NorvoAccessibleClass parent_class;
};

static void norvo_component_init(AtkComponentIface *iface);
static void norvo_action_init(AtkActionIface *iface);
static void norvo_text_init(AtkTextIface *iface);
static void norvo_editable_init(AtkEditableTextIface *iface);

G_DEFINE_TYPE_WITH_CODE(NorvoAccessible, norvo_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, norvo_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, norvo_action_init)
                                G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, norvo_text_init))

G_DEFINE_TYPE_WITH_CODE(NorvoAccessibleField, norvo_accessible_field, norvo_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, norvo_editable_init))
}

namespace {

// Tray thread only.
AtkObject *g_root = nullptr;
AtkObject *g_frame = nullptr;
bool g_published = false;
void (*g_request)(int, const char *, const char *) = nullptr;
gint (*g_root_n_children)(AtkObject *) = nullptr;
AtkObject *(*g_root_ref_child)(AtkObject *, gint) = nullptr;

Node &node_of(gpointer object)
{
    return *reinterpret_cast<NorvoAccessible *>(object)->node;
}

bool has_action(const Node &node)
{
    return node.role != NORVO_ACCESS_STATIC_TEXT && node.role != NORVO_ACCESS_LIST && node.role != FRAME_ROLE;
}

AtkRole atk_role(int role)
{
    switch (role) {
    case FRAME_ROLE: return ATK_ROLE_FRAME;
    case NORVO_ACCESS_PUSH_BUTTON: return ATK_ROLE_PUSH_BUTTON;
    case NORVO_ACCESS_CHECK_BOX: return ATK_ROLE_CHECK_BOX;
    case NORVO_ACCESS_TEXT_FIELD: return ATK_ROLE_ENTRY;
    case NORVO_ACCESS_LIST: return ATK_ROLE_LIST;
    case NORVO_ACCESS_LIST_ITEM: return ATK_ROLE_LIST_ITEM;
    case NORVO_ACCESS_SLIDER: return ATK_ROLE_SLIDER;
    default: return ATK_ROLE_STATIC;
    }
}

// What the Text interface shows: what is typed in a field, a slider's value,
// the frame's last announcement, else the name.
const std::string &shown_text(const Node &node)
{
    if (node.role == NORVO_ACCESS_TEXT_FIELD || node.role == NORVO_ACCESS_SLIDER || node.role == FRAME_ROLE)
        return node.value;
    return node.name;
}

void request(const Node &node, int kind, const std::string &text)
{
    if (g_request)
        g_request(kind, node.key.c_str(), text.c_str());
}

// ---- AtkObject ----

gint object_n_children(AtkObject *object)
{
    return static_cast<gint>(node_of(object).children.size());
}

AtkObject *object_ref_child(AtkObject *object, gint i)
{
    const Node &node = node_of(object);
    if (i < 0 || static_cast<std::size_t>(i) >= node.children.size())
        return nullptr;
    return ATK_OBJECT(g_object_ref(node.children[static_cast<std::size_t>(i)]));
}

gint object_index_in_parent(AtkObject *object)
{
    if (object == g_frame)
        return g_root ? g_root_n_children(g_root) : 0;
    return node_of(object).index;
}

AtkStateSet *object_ref_state_set(AtkObject *object)
{
    AtkStateSet *set = atk_state_set_new();
    const Node &node = node_of(object);
    const std::uint32_t s = node.states;
    if (s & NORVO_ACCESS_SHOWING) {
        atk_state_set_add_state(set, ATK_STATE_VISIBLE);
        atk_state_set_add_state(set, ATK_STATE_SHOWING);
    }
    if (node.role == FRAME_ROLE) {
        if (s & NORVO_ACCESS_FOCUSED)
            atk_state_set_add_state(set, ATK_STATE_ACTIVE);
        atk_state_set_add_state(set, ATK_STATE_ENABLED);
        atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
        atk_state_set_add_state(set, ATK_STATE_RESIZABLE);
        return set;
    }
    if (s & NORVO_ACCESS_ENABLED) {
        atk_state_set_add_state(set, ATK_STATE_ENABLED);
        atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    }
    if (has_action(node))
        atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    if (s & NORVO_ACCESS_FOCUSED)
        atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    if (node.role == NORVO_ACCESS_CHECK_BOX) {
        atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
        if (s & NORVO_ACCESS_CHECKED)
            atk_state_set_add_state(set, ATK_STATE_CHECKED);
    }
    if (node.role == NORVO_ACCESS_LIST_ITEM) {
        atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
        if (s & NORVO_ACCESS_SELECTED)
            atk_state_set_add_state(set, ATK_STATE_SELECTED);
    }
    if (node.role == NORVO_ACCESS_TEXT_FIELD) {
        atk_state_set_add_state(set, ATK_STATE_EDITABLE);
        atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
    }
    return set;
}

// ---- AtkComponent ----

void component_get_extents(AtkComponent *component, gint *x, gint *y, gint *width, gint *height,
                           AtkCoordType coord_type)
{
    const Node &node = node_of(component);
    int ox = 0, oy = 0;
    if (coord_type != ATK_XY_SCREEN && g_frame && ATK_OBJECT(component) != g_frame) {
        ox = node_of(g_frame).x;
        oy = node_of(g_frame).y;
    }
    if (x)
        *x = node.x - ox;
    if (y)
        *y = node.y - oy;
    if (width)
        *width = node.width;
    if (height)
        *height = node.height;
}

AtkLayer component_get_layer(AtkComponent *component)
{
    return ATK_OBJECT(component) == g_frame ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

// ---- AtkAction ----

gint action_n_actions(AtkAction *action)
{
    return has_action(node_of(action)) ? 1 : 0;
}

gboolean action_do(AtkAction *action, gint i)
{
    const Node &node = node_of(action);
    if (i != 0 || !has_action(node))
        return FALSE;
    request(node, NORVO_ACCESS_PRESS, {});
    return TRUE;
}

const gchar *action_name(AtkAction *action, gint i)
{
    return i == 0 && has_action(node_of(action)) ? "click" : nullptr;
}

const gchar *action_localized_name(AtkAction *action, gint i)
{
    return i == 0 && has_action(node_of(action)) ? "Cliquer" : nullptr;
}

// ---- AtkText ----

glong text_length(const std::string &text)
{
    return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
}

gchar *text_get(AtkText *text, gint start, gint end)
{
    const std::string &shown = shown_text(node_of(text));
    const glong length = text_length(shown);
    const glong from = std::clamp<glong>(start, 0, length);
    const glong to = end < 0 ? length : std::clamp<glong>(end, from, length);
    return g_utf8_substring(shown.c_str(), from, to);
}

gint text_character_count(AtkText *text)
{
    return static_cast<gint>(text_length(shown_text(node_of(text))));
}

gint text_caret_offset(AtkText *text)
{
    return text_character_count(text);
}

gunichar text_character_at(AtkText *text, gint offset)
{
    const std::string &shown = shown_text(node_of(text));
    if (offset < 0 || offset >= text_length(shown))
        return 0;
    return g_utf8_get_char(g_utf8_offset_to_pointer(shown.c_str(), offset));
}

// ---- AtkEditableText: every edit becomes the field's whole new text, typed ----

std::string utf8_range(const std::string &text, glong from, glong to)
{
    gchar *part = g_utf8_substring(text.c_str(), from, to);
    std::string out = part;
    g_free(part);
    return out;
}

void editable_set_contents(AtkEditableText *text, const gchar *contents)
{
    request(node_of(text), NORVO_ACCESS_SET_TEXT, contents ? contents : "");
}

void editable_insert(AtkEditableText *text, const gchar *string, gint length, gint *position)
{
    const Node &node = node_of(text);
    const glong count = text_length(node.value);
    const glong at = position ? std::clamp<glong>(*position, 0, count) : count;
    std::string inserted = string ? std::string(string, length < 0 ? std::string::npos : static_cast<std::size_t>(length))
                                  : std::string();
    if (inserted.find('\0') != std::string::npos)
        inserted.resize(inserted.find('\0'));
    if (position)
        *position = static_cast<gint>(at + text_length(inserted));
    request(node, NORVO_ACCESS_SET_TEXT, utf8_range(node.value, 0, at) + inserted + utf8_range(node.value, at, count));
}

void editable_delete(AtkEditableText *text, gint start, gint end)
{
    const Node &node = node_of(text);
    const glong count = text_length(node.value);
    const glong from = std::clamp<glong>(start, 0, count);
    const glong to = end < 0 ? count : std::clamp<glong>(end, from, count);
    request(node, NORVO_ACCESS_SET_TEXT, utf8_range(node.value, 0, from) + utf8_range(node.value, to, count));
}

// ---- the root: GTK's, with our frame after its windows ----

gint root_n_children(AtkObject *object)
{
    return g_root_n_children(object) + (object == g_root && g_frame ? 1 : 0);
}

AtkObject *root_ref_child(AtkObject *object, gint i)
{
    if (object == g_root && g_frame && i == g_root_n_children(object))
        return ATK_OBJECT(g_object_ref(g_frame));
    return g_root_ref_child(object, i);
}

// ---- keeping the objects in line ----

void set_from(AtkObject *object, const NorvoAccessNode &from)
{
    Node &node = node_of(object);
    node.key = from.key ? from.key : "";
    node.role = from.role;
    node.states = from.states;
    node.x = from.x;
    node.y = from.y;
    node.width = from.width;
    node.height = from.height;
    node.value = from.value ? from.value : "";
    node.name = from.name ? from.name : "";
}

AtkObject *make_object(const NorvoAccessNode &from)
{
    const GType type =
        from.role == NORVO_ACCESS_TEXT_FIELD ? norvo_accessible_field_get_type() : norvo_accessible_get_type();
    auto *object = ATK_OBJECT(g_object_new(type, nullptr));
    set_from(object, from);
    atk_object_set_role(object, atk_role(from.role));
    atk_object_set_name(object, node_of(object).name.c_str());
    atk_object_set_parent(object, g_frame);
    return object;
}

void announce_text(AtkObject *object)
{
    const gint count = atk_text_get_character_count(ATK_TEXT(object));
    if (count > 0)
        g_signal_emit_by_name(object, "text-changed::insert", 0, count);
}

void notify_states(AtkObject *object, std::uint32_t before, std::uint32_t now)
{
    const std::uint32_t changed = before ^ now;
    if (changed & NORVO_ACCESS_ENABLED) {
        atk_object_notify_state_change(object, ATK_STATE_ENABLED, (now & NORVO_ACCESS_ENABLED) != 0);
        atk_object_notify_state_change(object, ATK_STATE_SENSITIVE, (now & NORVO_ACCESS_ENABLED) != 0);
    }
    if (changed & NORVO_ACCESS_CHECKED)
        atk_object_notify_state_change(object, ATK_STATE_CHECKED, (now & NORVO_ACCESS_CHECKED) != 0);
    if (changed & NORVO_ACCESS_SELECTED)
        atk_object_notify_state_change(object, ATK_STATE_SELECTED, (now & NORVO_ACCESS_SELECTED) != 0);
    if (changed & NORVO_ACCESS_SHOWING) {
        atk_object_notify_state_change(object, ATK_STATE_VISIBLE, (now & NORVO_ACCESS_SHOWING) != 0);
        atk_object_notify_state_change(object, ATK_STATE_SHOWING, (now & NORVO_ACCESS_SHOWING) != 0);
    }
    if (changed & NORVO_ACCESS_FOCUSED) {
        const bool focused = (now & NORVO_ACCESS_FOCUSED) != 0;
        atk_object_notify_state_change(object, object == g_frame ? ATK_STATE_ACTIVE : ATK_STATE_FOCUSED, focused);
    }
}

// An object kept from the last frame takes the new one's data, with the events
// for what changed.
void update_object(AtkObject *object, const NorvoAccessNode &from)
{
    Node &node = node_of(object);
    const std::uint32_t states = node.states;
    const std::string name = node.name;
    const std::string shown = shown_text(node);
    const gint shown_count = atk_text_get_character_count(ATK_TEXT(object));
    set_from(object, from);
    if (node.name != name)
        atk_object_set_name(object, node.name.c_str());
    if (shown_text(node) != shown) {
        if (shown_count > 0)
            g_signal_emit_by_name(object, "text-changed::delete", 0, shown_count);
        announce_text(object);
    }
    notify_states(object, states, node.states);
}

void object_finalize(GObject *object)
{
    Node *node = reinterpret_cast<NorvoAccessible *>(object)->node;
    for (AtkObject *child : node->children)
        g_object_unref(child);
    delete node;
    G_OBJECT_CLASS(norvo_accessible_parent_class)->finalize(object);
}

}  // namespace

extern "C" {

static void norvo_accessible_init(NorvoAccessible *self)
{
    self->node = new Node;
}

static void norvo_accessible_class_init(NorvoAccessibleClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = object_finalize;
    AtkObjectClass *atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = object_n_children;
    atk->ref_child = object_ref_child;
    atk->get_index_in_parent = object_index_in_parent;
    atk->ref_state_set = object_ref_state_set;
}

static void norvo_accessible_field_init(NorvoAccessibleField *) {}
static void norvo_accessible_field_class_init(NorvoAccessibleFieldClass *) {}

static void norvo_component_init(AtkComponentIface *iface)
{
    iface->get_extents = component_get_extents;
    iface->get_layer = component_get_layer;
}

static void norvo_action_init(AtkActionIface *iface)
{
    iface->get_n_actions = action_n_actions;
    iface->do_action = action_do;
    iface->get_name = action_name;
    iface->get_localized_name = action_localized_name;
}

static void norvo_text_init(AtkTextIface *iface)
{
    iface->get_text = text_get;
    iface->get_character_count = text_character_count;
    iface->get_caret_offset = text_caret_offset;
    iface->get_character_at_offset = text_character_at;
}

static void norvo_editable_init(AtkEditableTextIface *iface)
{
    iface->set_text_contents = editable_set_contents;
    iface->insert_text = editable_insert;
    iface->delete_text = editable_delete;
}
}

namespace systray_internal {

void access_create(void (*on_request)(int request, const char *key, const char *text))
{
    g_request = on_request;
    g_root = atk_get_root();
    if (!g_root || g_frame)
        return;
    // The application's name on the bus.
    atk_object_set_name(g_root, "norvo-telecom");
    // The bridge asks the root for its children through its class; the frame is
    // added there once, after GTK's own.
    AtkObjectClass *root_class = ATK_OBJECT_GET_CLASS(g_root);
    g_root_n_children = root_class->get_n_children;
    g_root_ref_child = root_class->ref_child;
    root_class->get_n_children = root_n_children;
    root_class->ref_child = root_ref_child;
    g_frame = ATK_OBJECT(g_object_new(norvo_accessible_get_type(), nullptr));
    node_of(g_frame).role = FRAME_ROLE;
    atk_object_set_role(g_frame, ATK_ROLE_FRAME);
    atk_object_set_parent(g_frame, g_root);
}

void access_publish(const NorvoAccessTree &tree)
{
    if (!g_frame)
        return;
    Node &frame = node_of(g_frame);
    const std::uint32_t frame_states = frame.states;
    frame.x = tree.x;
    frame.y = tree.y;
    frame.width = tree.width;
    frame.height = tree.height;
    frame.states = tree.states;
    if (frame.name != (tree.title ? tree.title : "")) {
        frame.name = tree.title ? tree.title : "";
        atk_object_set_name(g_frame, frame.name.c_str());
    }
    if (!g_published)
        g_signal_emit_by_name(g_root, "children-changed::add", root_n_children(g_root) - 1, g_frame);
    notify_states(g_frame, frame_states, frame.states);

    std::map<std::string, AtkObject *> kept;
    for (AtkObject *child : frame.children)
        kept.emplace(node_of(child).key, child);
    std::vector<AtkObject *> next;
    std::vector<AtkObject *> added;
    for (int i = 0; i < tree.count; ++i) {
        const NorvoAccessNode &from = tree.nodes[i];
        const auto found = kept.find(from.key ? from.key : "");
        if (found != kept.end() && node_of(found->second).role == from.role) {
            next.push_back(found->second);
            kept.erase(found);
            update_object(next.back(), from);
        } else {
            next.push_back(make_object(from));
            added.push_back(next.back());
        }
        node_of(next.back()).index = i;
    }
    // What is no longer drawn leaves the tree, and is gone for good.
    for (auto &[key, object] : kept) {
        const auto at = std::find(frame.children.begin(), frame.children.end(), object);
        g_signal_emit_by_name(g_frame, "children-changed::remove", static_cast<gint>(at - frame.children.begin()),
                              object);
        atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
    }
    frame.children = next;
    for (auto &[key, object] : kept)
        g_object_unref(object);
    for (AtkObject *object : added) {
        g_signal_emit_by_name(g_frame, "children-changed::add", node_of(object).index, object);
        // A text that appears on a shown window (a line's state, a call's state
        // or timer, an error) is announced.
        if (g_published && node_of(object).role == NORVO_ACCESS_STATIC_TEXT)
            announce_text(object);
        if (node_of(object).states & NORVO_ACCESS_FOCUSED)
            notify_states(object, node_of(object).states & ~std::uint32_t{NORVO_ACCESS_FOCUSED},
                          node_of(object).states);
    }
    g_published = true;
}

void access_announce(const std::string &text)
{
    if (!g_frame)
        return;
    Node &frame = node_of(g_frame);
    const gint before = atk_text_get_character_count(ATK_TEXT(g_frame));
    frame.value = text;
    if (before > 0)
        g_signal_emit_by_name(g_frame, "text-changed::delete", 0, before);
    announce_text(g_frame);
}

}  // namespace systray_internal
