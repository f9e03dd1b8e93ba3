// The main window's accessible objects: one ATK object type of our own (with
// subtypes for text fields, which alone can be edited, for lists, which tell
// their selected item, and for sliders, which hold a value), kept in line with
// the window's frames: the frame holds the widgets in reading order, a list
// its items. The frame is added as the last child of the root GTK's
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

// The data behind one accessible object. The ATK callbacks answer from it and leave it unchanged;
// publishing and announcing are what rewrite it. The pointers in it are plain: g_objects holds the
// references that keep children and labels alive.
struct Node {
    std::string key;
    std::string name;
    std::string value;  // text fields and sliders: the value; the frame: the last announcement
    int role = NORVO_ACCESS_STATIC_TEXT;
    std::uint32_t states = 0;
    int x = 0, y = 0, width = 0, height = 0;
    // Position among the siblings as of the last publish. A removal event still needs the old
    // value, so it is only rewritten after those events have gone out.
    int index = 0;                      // in its parent's children
    std::string parent_key;             // its list's key, empty under the frame
    // Compared by relate to tell whether the relation changed. It must be cleared or replaced
    // before the label is released.
    AtkObject *labelled_by = nullptr;   // the text naming it (a field's label)
    double minimum = 0, maximum = 0, current = 0;  // a slider's range and value
    std::vector<AtkObject *> children;  // the frame's or a list's, in reading order
};

// The role given to the frame's own node in access_create. It sets the frame apart wherever code
// branches on the role.
constexpr int FRAME_ROLE = -1;

}  // namespace

extern "C" {

// The parent instance must stay the first member, since GObject casts between the two by address.
// The node is a pointer because GObject allocates raw zeroed memory and runs no C++ constructors,
// so strings and vectors can't live here directly.
struct NorvoAccessible {
    AtkObject parent;
    Node *node;
};
struct NorvoAccessibleClass {
    AtkObjectClass parent_class;
};
// Adds no data. It exists so that the editable interface is found on text fields alone, because
// ATK clients learn what an object can do from the interfaces its type implements.
struct NorvoAccessibleField {
    NorvoAccessible parent;
};
struct NorvoAccessibleFieldClass {
    NorvoAccessibleClass parent_class;
};
struct NorvoAccessibleList {
    NorvoAccessible parent;
};
struct NorvoAccessibleListClass {
    NorvoAccessibleClass parent_class;
};
struct NorvoAccessibleSlider {
    NorvoAccessible parent;
};
struct NorvoAccessibleSliderClass {
    NorvoAccessibleClass parent_class;
};

// Declared ahead because the type macros below name these functions, which are defined at the end,
// after the callbacks they install.
static void norvo_component_init(AtkComponentIface *iface);
static void norvo_action_init(AtkActionIface *iface);
static void norvo_text_init(AtkTextIface *iface);
static void norvo_editable_init(AtkEditableTextIface *iface);
static void norvo_selection_init(AtkSelectionIface *iface);
static void norvo_value_init(AtkValueIface *iface);

// The three interfaces given here are inherited by the subtypes below, so each of those adds only
// its own extra one.
G_DEFINE_TYPE_WITH_CODE(NorvoAccessible, norvo_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, norvo_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, norvo_action_init)
                                G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, norvo_text_init))

G_DEFINE_TYPE_WITH_CODE(NorvoAccessibleField, norvo_accessible_field, norvo_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, norvo_editable_init))

G_DEFINE_TYPE_WITH_CODE(NorvoAccessibleList, norvo_accessible_list, norvo_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, norvo_selection_init))

G_DEFINE_TYPE_WITH_CODE(NorvoAccessibleSlider, norvo_accessible_slider, norvo_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, norvo_value_init))
}

namespace {

// Tray thread only.
AtkObject *g_root = nullptr;
// Null until access_create has found a root. Publishing and announcing do nothing while it is
// null.
AtkObject *g_frame = nullptr;
// Turns true at the end of the first publish. Until then the frame has not been reported to the
// root's listeners, and new texts are not announced one by one.
bool g_published = false;
std::vector<AtkObject *> g_objects;  // every object under the frame, in tree order, each holding a reference
void (*g_request)(int, const char *, const char *) = nullptr;
// The root class's own methods, saved before they are replaced. The replacements call them for
// everything except the frame.
gint (*g_root_n_children)(AtkObject *) = nullptr;
AtkObject *(*g_root_ref_child)(AtkObject *, gint) = nullptr;

// The cast is unchecked, so the pointer must be one of our objects. Interface pointers such as
// AtkText* work too, since a GObject interface pointer is the address of the instance itself.
Node &node_of(gpointer object)
{
    return *reinterpret_cast<NorvoAccessible *>(object)->node;
}

// True for the controls that can be pressed. The state set also uses it to decide what is
// focusable, so a new role that is merely shown has to be excluded here.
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
    // The result is a reference into the node, so it changes as soon as set_from runs. Callers
    // that compare old and new text must copy it first.
    if (node.role == NORVO_ACCESS_TEXT_FIELD || node.role == NORVO_ACCESS_SLIDER || node.role == FRAME_ROLE)
        return node.value;
    return node.name;
}

// Client actions change nothing in the tree themselves. They go out through this callback, and the
// result shows when the window is next published. The two C strings are only sure to live for the
// duration of the call.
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

// The caller receives a new reference and must release it. An index outside the children gives
// null.
AtkObject *object_ref_child(AtkObject *object, gint i)
{
    const Node &node = node_of(object);
    if (i < 0 || static_cast<std::size_t>(i) >= node.children.size())
        return nullptr;
    return ATK_OBJECT(g_object_ref(node.children[static_cast<std::size_t>(i)]));
}

gint object_index_in_parent(AtkObject *object)
{
    // The frame comes right after GTK's windows, so its index is their number: with two GTK
    // windows, at 0 and 1, the frame is at 2. It is computed on each call because windows come and
    // go.
    if (object == g_frame)
        return g_root ? g_root_n_children(g_root) : 0;
    return node_of(object).index;
}

// Builds a fresh set on each call, which the caller owns. Any state added here that can change
// while an object lives also needs its event in notify_states, or clients that cache states go
// stale.
AtkStateSet *object_ref_state_set(AtkObject *object)
{
    AtkStateSet *set = atk_state_set_new();
    const Node &node = node_of(object);
    const std::uint32_t s = node.states;
    if (s & NORVO_ACCESS_SHOWING) {
        atk_state_set_add_state(set, ATK_STATE_VISIBLE);
        atk_state_set_add_state(set, ATK_STATE_SHOWING);
    }
    // A window is active rather than focused, so the focus bit maps to a different ATK state here,
    // and the frame returns before the states meant for controls. notify_states makes the same
    // distinction.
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
    // Node positions are handed out unchanged as screen coordinates. For other coordinate types
    // the frame's origin is taken off: with the frame at (100, 50), a button at (130, 90) is
    // reported at (30, 40).
    if (coord_type != ATK_XY_SCREEN && g_frame && ATK_OBJECT(component) != g_frame) {
        ox = node_of(g_frame).x;
        oy = node_of(g_frame).y;
    }
    // Each output is optional, so a caller may pass null for what it doesn't need.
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

// TRUE means that the press was passed on, not that it has taken effect. Index 0 is the one action
// there is.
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
    // Out-of-range offsets are clamped and a negative end means the end of the text. For "été",
    // start 1 and end -1 give "té"; start 2 and end 1 give an empty string, because the end is
    // never allowed before the start.
    const glong from = std::clamp<glong>(start, 0, length);
    const glong to = end < 0 ? length : std::clamp<glong>(end, from, length);
    return g_utf8_substring(shown.c_str(), from, to);
}

gint text_character_count(AtkText *text)
{
    return static_cast<gint>(text_length(shown_text(node_of(text))));
}

// The caret is reported at the end of the text, whatever the role; the node stores no caret
// position.
gint text_caret_offset(AtkText *text)
{
    return text_character_count(text);
}

gunichar text_character_at(AtkText *text, gint offset)
{
    const std::string &shown = shown_text(node_of(text));
    // The check must come first, as g_utf8_offset_to_pointer does not stop at the end of the
    // string. Zero stands for no character.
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

// A null text empties the field.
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
    // The request carries a C string, so a NUL inside the inserted part would cut off the rest of
    // the field's text behind it.
    if (inserted.find('\0') != std::string::npos)
        inserted.resize(inserted.find('\0'));
    // The caller's position moves past the insertion, counted in characters. Inserting "XY" at 2
    // in "abcd" sets it to 4 and requests "abXYcd".
    if (position)
        *position = static_cast<gint>(at + text_length(inserted));
    request(node, NORVO_ACCESS_SET_TEXT, utf8_range(node.value, 0, at) + inserted + utf8_range(node.value, at, count));
}

void editable_delete(AtkEditableText *text, gint start, gint end)
{
    // Deleting 1 to 3 from "abcdef" joins "a" and "def" and requests "adef". A negative end
    // deletes to the end of the text.
    const Node &node = node_of(text);
    const glong count = text_length(node.value);
    const glong from = std::clamp<glong>(start, 0, count);
    const glong to = end < 0 ? count : std::clamp<glong>(end, from, count);
    request(node, NORVO_ACCESS_SET_TEXT, utf8_range(node.value, 0, from) + utf8_range(node.value, to, count));
}

// ---- AtkSelection: a list's selected items are those drawn selected ----

std::vector<AtkObject *> selected_children(const Node &list)
{
    std::vector<AtkObject *> out;
    for (AtkObject *child : list.children) {
        if (node_of(child).states & NORVO_ACCESS_SELECTED)
            out.push_back(child);
    }
    return out;
}

gint selection_count(AtkSelection *selection)
{
    return static_cast<gint>(selected_children(node_of(selection)).size());
}

// Here the index counts selected items only: if children 1 and 3 are selected, index 1 gives child
// 3. The other selection calls that take an index count all children.
AtkObject *selection_ref(AtkSelection *selection, gint i)
{
    const std::vector<AtkObject *> selected = selected_children(node_of(selection));
    if (i < 0 || static_cast<std::size_t>(i) >= selected.size())
        return nullptr;
    return ATK_OBJECT(g_object_ref(selected[static_cast<std::size_t>(i)]));
}

gboolean selection_is_selected(AtkSelection *selection, gint i)
{
    const Node &list = node_of(selection);
    if (i < 0 || static_cast<std::size_t>(i) >= list.children.size())
        return FALSE;
    return (node_of(list.children[static_cast<std::size_t>(i)]).states & NORVO_ACCESS_SELECTED) != 0;
}

// Selecting an item is clicking it, as the pointer would; the list then shows
// (and tells) what the click chose.
gboolean selection_add(AtkSelection *selection, gint i)
{
    const Node &list = node_of(selection);
    if (i < 0 || static_cast<std::size_t>(i) >= list.children.size())
        return FALSE;
    const Node &item = node_of(list.children[static_cast<std::size_t>(i)]);
    // A list may also hold children of other roles, and those can't be selected.
    if (item.role != NORVO_ACCESS_LIST_ITEM)
        return FALSE;
    request(item, NORVO_ACCESS_PRESS, {});
    return TRUE;
}

// ---- AtkValue: a slider's range and position; setting it drags the slider ----

bool has_range(const Node &node)
{
    return node.minimum < node.maximum;
}

void value_get_current(AtkValue *value, GValue *out)
{
    // Initialises the caller's GValue, which g_value_init requires to be zeroed beforehand.
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, node_of(value).current);
}

void value_get_minimum(AtkValue *value, GValue *out)
{
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, node_of(value).minimum);
}

void value_get_maximum(AtkValue *value, GValue *out)
{
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, node_of(value).maximum);
}

void value_get_increment(AtkValue *value, GValue *out)
{
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, has_range(node_of(value)) ? 1.0 : 0.0);
}

void request_value(const Node &node, double wanted)
{
    if (!has_range(node))
        return;
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    // Formatted independently of the locale, so the decimal mark is a dot even where the user's
    // language writes a comma. With a range of 0 to 100, asking for 150 sends "100".
    g_ascii_formatd(text, sizeof text, "%g", std::clamp(wanted, node.minimum, node.maximum));
    request(node, NORVO_ACCESS_SET_VALUE, text);
}

gboolean value_set_current(AtkValue *value, const GValue *wanted)
{
    const Node &node = node_of(value);
    // A GValue of another type is refused rather than converted, since g_value_get_double is valid
    // on doubles only.
    if (!has_range(node) || !G_VALUE_HOLDS(wanted, G_TYPE_DOUBLE))
        return FALSE;
    request_value(node, g_value_get_double(wanted));
    return TRUE;
}

void value_get_value_and_text(AtkValue *value, gdouble *current, gchar **text)
{
    const Node &node = node_of(value);
    if (current)
        *current = node.current;
    // The text is a copy that the caller frees. It is the value as the window words it, which may
    // differ from the bare number.
    if (text)
        *text = g_strdup(node.value.c_str());
}

AtkRange *value_get_range(AtkValue *value)
{
    const Node &node = node_of(value);
    // The caller owns the range returned and frees it. Null means that the slider has none.
    return has_range(node) ? atk_range_new(node.minimum, node.maximum, nullptr) : nullptr;
}

gdouble value_get_step(AtkValue *value)
{
    return has_range(node_of(value)) ? 1.0 : 0.0;
}

void value_set(AtkValue *value, gdouble wanted)
{
    request_value(node_of(value), wanted);
}

// ---- the root: GTK's, with our frame after its windows ----

gint root_n_children(AtkObject *object)
{
    // This function sits in the class of the root, which other objects may share, so the frame is
    // counted only for the root itself.
    return g_root_n_children(object) + (object == g_root && g_frame ? 1 : 0);
}

AtkObject *root_ref_child(AtkObject *object, gint i)
{
    // The index just past GTK's last window is the frame; any other goes on to the saved method,
    // which also deals with indices out of range.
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
    node.minimum = from.minimum;
    node.maximum = from.maximum;
    node.current = from.current;
}

// The type is fixed when the object is created, which is why an object whose role changes can't be
// kept and has to be made anew.
GType type_for(int role)
{
    switch (role) {
    case NORVO_ACCESS_TEXT_FIELD: return norvo_accessible_field_get_type();
    case NORVO_ACCESS_LIST: return norvo_accessible_list_get_type();
    case NORVO_ACCESS_SLIDER: return norvo_accessible_slider_get_type();
    default: return norvo_accessible_get_type();
    }
}

// The reference from g_object_new passes to the caller and ends up being the one g_objects holds.
// The node is filled first because the ATK name is read back from it.
AtkObject *make_object(const NorvoAccessNode &from, AtkObject *parent, const std::string &parent_key)
{
    auto *object = ATK_OBJECT(g_object_new(type_for(from.role), nullptr));
    set_from(object, from);
    node_of(object).parent_key = parent_key;
    atk_object_set_role(object, atk_role(from.role));
    atk_object_set_name(object, node_of(object).name.c_str());
    atk_object_set_parent(object, parent);
    return object;
}

// A field names its label (labelled-by), the label the field (label-for).
void relate(AtkObject *object, AtkObject *label)
{
    Node &node = node_of(object);
    // Without this early return, each publish would remove and add the same relation again. When
    // the label does change, both directions are taken down before the new pair is set, so the two
    // ends agree.
    if (node.labelled_by == label)
        return;
    if (node.labelled_by) {
        atk_object_remove_relationship(object, ATK_RELATION_LABELLED_BY, node.labelled_by);
        atk_object_remove_relationship(node.labelled_by, ATK_RELATION_LABEL_FOR, object);
    }
    node.labelled_by = label;
    if (label) {
        atk_object_add_relationship(object, ATK_RELATION_LABELLED_BY, label);
        atk_object_add_relationship(label, ATK_RELATION_LABEL_FOR, object);
    }
}

// Reports the whole current text as inserted at 0, so the node must already hold the new text.
// Empty text sends nothing.
void announce_text(AtkObject *object)
{
    const gint count = atk_text_get_character_count(ATK_TEXT(object));
    if (count > 0)
        g_signal_emit_by_name(object, "text-changed::insert", 0, count);
}

void notify_states(AtkObject *object, std::uint32_t before, std::uint32_t now)
{
    // The exclusive or leaves just the bits that differ. Going from enabled and focused to enabled
    // alone leaves the focus bit, so one event goes out, saying that focus was lost.
    const std::uint32_t changed = before ^ now;
    if (changed & NORVO_ACCESS_ENABLED) {
        atk_object_notify_state_change(object, ATK_STATE_ENABLED, (now & NORVO_ACCESS_ENABLED) != 0);
        atk_object_notify_state_change(object, ATK_STATE_SENSITIVE, (now & NORVO_ACCESS_ENABLED) != 0);
    }
    if (changed & NORVO_ACCESS_CHECKED)
        atk_object_notify_state_change(object, ATK_STATE_CHECKED, (now & NORVO_ACCESS_CHECKED) != 0);
    if (changed & NORVO_ACCESS_SELECTED) {
        atk_object_notify_state_change(object, ATK_STATE_SELECTED, (now & NORVO_ACCESS_SELECTED) != 0);
        // The list is told as well, once for each item that changes: moving the selection from one
        // item to another emits the signal twice.
        AtkObject *list = atk_object_get_parent(object);
        if (list && ATK_IS_SELECTION(list))
            g_signal_emit_by_name(list, "selection-changed");
    }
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
    // Copies, not references: set_from overwrites this same node, and the comparisons below need
    // the old values.
    const std::uint32_t states = node.states;
    const std::string name = node.name;
    const std::string shown = shown_text(node);
    const gint shown_count = atk_text_get_character_count(ATK_TEXT(object));
    const double current = node.current;
    set_from(object, from);
    if (node.current != current)
        g_object_notify(G_OBJECT(object), "accessible-value");
    if (node.name != name)
        atk_object_set_name(object, node.name.c_str());
    // Clients see a change of text as the old text deleted and the new one inserted. The deletion
    // gives the old length, taken before the update, and is left out if there was no text.
    if (shown_text(node) != shown) {
        if (shown_count > 0)
            g_signal_emit_by_name(object, "text-changed::delete", 0, shown_count);
        announce_text(object);
    }
    notify_states(object, states, node.states);
}

// Frees the node made in norvo_accessible_init, then chains up so that ATK and GObject release
// what they hold for the object.
void object_finalize(GObject *object)
{
    // Children are held by g_objects, not by their parent.
    delete reinterpret_cast<NorvoAccessible *>(object)->node;
    G_OBJECT_CLASS(norvo_accessible_parent_class)->finalize(object);
}

}  // namespace

extern "C" {

// Also runs for instances of the subtypes, before their own init functions, so every object has a
// node from the start.
static void norvo_accessible_init(NorvoAccessible *self)
{
    self->node = new Node;
}

// The subtypes install no overrides of their own and so inherit these.
static void norvo_accessible_class_init(NorvoAccessibleClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = object_finalize;
    AtkObjectClass *atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = object_n_children;
    atk->ref_child = object_ref_child;
    atk->get_index_in_parent = object_index_in_parent;
    atk->ref_state_set = object_ref_state_set;
}

// The type macros require these functions to exist. They are empty because a subtype differs only
// in the interface it adds.
static void norvo_accessible_field_init(NorvoAccessibleField *) {}
static void norvo_accessible_field_class_init(NorvoAccessibleFieldClass *) {}
static void norvo_accessible_list_init(NorvoAccessibleList *) {}
static void norvo_accessible_list_class_init(NorvoAccessibleListClass *) {}
static void norvo_accessible_slider_init(NorvoAccessibleSlider *) {}
static void norvo_accessible_slider_class_init(NorvoAccessibleSliderClass *) {}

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

// The slots for clearing, removing and selecting all stay unset; a client can only select by
// adding an item.
static void norvo_selection_init(AtkSelectionIface *iface)
{
    iface->get_selection_count = selection_count;
    iface->ref_selection = selection_ref;
    iface->is_child_selected = selection_is_selected;
    iface->add_selection = selection_add;
}

// Fills both the older GValue calls and the newer ones taking plain doubles, so clients of either
// kind get the same numbers.
static void norvo_value_init(AtkValueIface *iface)
{
    iface->get_current_value = value_get_current;
    iface->get_minimum_value = value_get_minimum;
    iface->get_maximum_value = value_get_maximum;
    iface->get_minimum_increment = value_get_increment;
    iface->set_current_value = value_set_current;
    iface->get_value_and_text = value_get_value_and_text;
    iface->get_range = value_get_range;
    iface->get_increment = value_get_step;
    iface->set_value = value_set;
}
}

namespace systray_internal {

void access_create(void (*on_request)(int request, const char *key, const char *text))
{
    g_request = on_request;
    g_root = atk_get_root();
    // Past the first successful call, only the callback above is replaced. Going on would save our
    // own root methods as GTK's, and they would then call themselves without end.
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
    // The tree is updated in a set order: the frame, then objects matched or made, removals
    // reported, children and labels rebuilt, dropped objects released, and additions reported
    // last.
    if (!g_frame)
        return;
    Node &frame = node_of(g_frame);
    const std::uint32_t frame_states = frame.states;
    frame.x = tree.x;
    frame.y = tree.y;
    frame.width = tree.width;
    frame.height = tree.height;
    frame.states = tree.states;
    // Compared first, so that an unchanged title sends no name event on each publish.
    if (frame.name != (tree.title ? tree.title : "")) {
        frame.name = tree.title ? tree.title : "";
        atk_object_set_name(g_frame, frame.name.c_str());
    }
    // The first publish reports the frame to listeners at the root. As it is the last child, its
    // index is the full count less one.
    if (!g_published)
        g_signal_emit_by_name(g_root, "children-changed::add", root_n_children(g_root) - 1, g_frame);
    notify_states(g_frame, frame_states, frame.states);

    // Objects are kept by key while they stay under the same parent with the
    // same role; the others are made anew.
    std::map<std::string, AtkObject *> kept;
    // Starts as all the old objects by key. Those matched below are taken out, so what remains at
    // the end is what has to be removed.
    for (AtkObject *object : g_objects)
        kept.emplace(node_of(object).key, object);
    std::vector<AtkObject *> next;
    std::vector<AtkObject *> added;
    for (int i = 0; i < tree.count; ++i) {
        const NorvoAccessNode &from = tree.nodes[i];
        // A parent must come before its children in the array, because its object is looked up in
        // what has been built so far. Any other parent index puts the node under the frame.
        const bool in_list = from.parent >= 0 && from.parent < i;
        AtkObject *parent = in_list ? next[static_cast<std::size_t>(from.parent)] : g_frame;
        const std::string parent_key = in_list ? node_of(parent).key : std::string();
        const auto found = kept.find(from.key ? from.key : "");
        if (found != kept.end() && node_of(found->second).role == from.role &&
            node_of(found->second).parent_key == parent_key) {
            next.push_back(found->second);
            kept.erase(found);
            update_object(next.back(), from);
        } else {
            next.push_back(make_object(from, parent, parent_key));
            added.push_back(next.back());
        }
    }
    // What is no longer drawn leaves the tree, and is gone for good.
    for (auto &[key, object] : kept) {
        const Node &node = node_of(object);
        AtkObject *parent = g_frame;
        // g_objects still holds the old tree here, so the parent can be found by its key. If there
        // is none, the object was under the frame.
        for (AtkObject *old : g_objects) {
            if (!node.parent_key.empty() && node_of(old).key == node.parent_key)
                parent = old;
        }
        g_signal_emit_by_name(parent, "children-changed::remove", node.index, object);
        // Tells clients that still hold a reference that the object is dead, before ours is
        // released.
        atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
        relate(object, nullptr);
    }
    // Each parent's children, in reading order.
    frame.children.clear();
    // Kept objects still list their old children, which would otherwise remain ahead of the new
    // ones.
    for (AtkObject *object : next)
        node_of(object).children.clear();
    for (int i = 0; i < tree.count; ++i) {
        const int p = tree.nodes[i].parent;
        Node &parent = p >= 0 && p < i ? node_of(next[static_cast<std::size_t>(p)]) : frame;
        // The index is the number of siblings already placed. For a list, two items in it and then
        // a button, the list and button get 0 and 1 in the frame, and the items 0 and 1 in the
        // list.
        node_of(next[static_cast<std::size_t>(i)]).index = static_cast<int>(parent.children.size());
        parent.children.push_back(next[static_cast<std::size_t>(i)]);
    }
    // A separate pass once all objects exist, since a label, unlike a parent, may come later in
    // the array than the field it names.
    for (int i = 0; i < tree.count; ++i) {
        const int by = tree.nodes[i].labelled_by;
        relate(next[static_cast<std::size_t>(i)],
               by >= 0 && by < tree.count && by != i ? next[static_cast<std::size_t>(by)] : nullptr);
    }
    g_objects = next;
    // Released only now, because a kept field may have pointed to a label in this set until the
    // pass above.
    for (auto &[key, object] : kept)
        g_object_unref(object);
    // Additions are reported once the whole tree is in place, so a client that asks for the child
    // at the given index gets this object.
    for (AtkObject *object : added) {
        Node &node = node_of(object);
        g_signal_emit_by_name(atk_object_get_parent(object), "children-changed::add", node.index, object);
        // A text that appears on a shown window (a line's state, a call's state
        // or timer, an error) is announced.
        if (g_published && node.role == NORVO_ACCESS_STATIC_TEXT)
            announce_text(object);
        // A new object has no earlier state to compare with, so one without focus is passed as the
        // old state. The focus bit is then the only difference and just the focus event is sent.
        if (node.states & NORVO_ACCESS_FOCUSED)
            notify_states(object, node.states & ~std::uint32_t{NORVO_ACCESS_FOCUSED}, node.states);
    }
    g_published = true;
}

void access_announce(const std::string &text)
{
    if (!g_frame)
        return;
    Node &frame = node_of(g_frame);
    // The old length must be read before the text is replaced. Nothing compares the two texts, so
    // announcing the same words again still sends a deletion and an insertion, and clients are
    // told once more.
    const gint before = atk_text_get_character_count(ATK_TEXT(g_frame));
    frame.value = text;
    if (before > 0)
        g_signal_emit_by_name(g_frame, "text-changed::delete", 0, before);
    announce_text(g_frame);
}

}  // namespace systray_internal
