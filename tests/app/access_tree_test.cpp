// The accessible tree of a frame: built from registry snapshots (order, roles,
// names, states, lists, labels, extents), then from the screens as drawn (every
// widget once, each screen's lists with their selected item), and a slider set
// through the point the tree's value maps to.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "tray_module.h"
#include "window/access_tree.h"
#include "window/slider_drag.h"

namespace norvo {
namespace {

using ui::ItemRole;

// Makes a registry entry by hand. Text gets id 0 and widgets get order + 1, so even the widget
// drawn first has an id other than 0. The default 10 by 10 rectangle serves the cases that do not
// look at extents.
ui::LabeledItem drawn(int order, ItemRole role, ImVec2 min = {0, 0}, ImVec2 max = {10, 10})
{
    ui::LabeledItem item;
    item.id = role == ItemRole::StaticText ? 0 : static_cast<ImGuiID>(order + 1);
    item.min = min;
    item.max = max;
    item.role = role;
    item.order = order;
    return item;
}

// Takes the item by value and returns it, so that it can wrap a drawn() call inside a table. Items
// given the same list text are expected under one list node, wherever they stand in the drawing
// order.
ui::LabeledItem in_list(ui::LabeledItem item, std::string list, bool selected = false)
{
    item.list = std::move(list);
    item.selected = selected;
    return item;
}

// What a node must be: its key, role, name, the key of its parent (empty: the
// window), its states and the key of the text naming it.
struct Want {
    std::string key;
    int role = NORVO_ACCESS_STATIC_TEXT;
    std::string name;
    std::string parent = {};
    // The default is an enabled widget in a shown window, so a case writes the states out only
    // when they differ or when a later field has to be given.
    std::uint32_t states = NORVO_ACCESS_SHOWING | NORVO_ACCESS_ENABLED;
    std::string labelled_by = {};
};

constexpr std::uint32_t SHOWN = NORVO_ACCESS_SHOWING | NORVO_ACCESS_ENABLED;

// One registry snapshot with the nodes it must give, in tree order. The text in what is traced, so
// a failure tells which case it came from.
struct Case {
    const char *what;
    LabeledItems items;
    std::vector<Want> want;
};

// Turns a node index into that node's key, so that expectations can name a parent instead of
// counting positions. An index outside the tree, such as the negative one of a node without a
// parent, gives an empty string, which is also the default in Want.
std::string key_at(const SystrayAccessTree &tree, int index)
{
    return index >= 0 && index < static_cast<int>(tree.nodes.size()) ? tree.nodes[static_cast<std::size_t>(index)].key
                                                                       : std::string();
}

TEST(AccessTree, BuiltFromTheRegistryInReadingOrder)
{
    // This field has both a hint, in name, and a label. Its case draws the label as well, so the
    // label must win and the hint must not appear.
    ui::LabeledItem field = drawn(1, ItemRole::TextField);
    field.name = "https://pbx.example/…";
    field.labelled_by = "Lien de configuration";
    // The label named here is not among the items of its case, so the node must fall back on the
    // hint and point at no labelling text.
    ui::LabeledItem orphan = drawn(2, ItemRole::TextField);
    orphan.name = "Rechercher";
    orphan.labelled_by = "Un texte qui n'est pas dessiné";
    ui::LabeledItem icon = drawn(1, ItemRole::PushButton);
    icon.name = "Effacer";
    ui::LabeledItem box = drawn(2, ItemRole::CheckBox);
    box.checked = true;
    box.focused = true;
    ui::LabeledItem off = drawn(3, ItemRole::PushButton);
    off.enabled = false;

    // The items are looked up by label, so the order in which a case writes them carries no
    // weight. The number passed to drawn() decides: "Zèbre" at 0 comes before "Accueil" at 2,
    // although the alphabet would reverse them.
    const std::vector<Case> cases = {
        {"drawing order, not label order; the visible part before ##",
         {{"Zèbre", drawn(0, ItemRole::StaticText)},
          {"Appeler##line0", drawn(1, ItemRole::PushButton)},
          {"Accueil", drawn(2, ItemRole::StaticText)}},
         {{"Zèbre", NORVO_ACCESS_STATIC_TEXT, "Zèbre"},
          {"Appeler##line0", NORVO_ACCESS_PUSH_BUTTON, "Appeler"},
          {"Accueil", NORVO_ACCESS_STATIC_TEXT, "Accueil"}}},
        {"icons named by what they do, else by their id's words",
         {{"##effacer", drawn(0, ItemRole::PushButton)}, {"##sms_new", drawn(1, ItemRole::PushButton)}},
         {{"##effacer", NORVO_ACCESS_PUSH_BUTTON, "Effacer"}, {"##sms_new", NORVO_ACCESS_PUSH_BUTTON, "Sms new"}}},
        {"states: checked, focused, not enabled",
         {{"Sonnerie", box}, {"Envoyer", off}},
         {{"Sonnerie", NORVO_ACCESS_CHECK_BOX, "Sonnerie", {}, SHOWN | NORVO_ACCESS_CHECKED | NORVO_ACCESS_FOCUSED},
          {"Envoyer", NORVO_ACCESS_PUSH_BUTTON, "Envoyer", {}, NORVO_ACCESS_SHOWING}}},
        {"a list's object before its first item holds every item, even drawn after other widgets",
         {{"Historique", drawn(0, ItemRole::StaticText)},
          {"Tous", in_list(drawn(1, ItemRole::ListItem), "Filtres", true)},
          {"Entrants", in_list(drawn(2, ItemRole::ListItem), "Filtres")},
          {"Aucun appel", drawn(3, ItemRole::StaticText)},
          {"Sortants", in_list(drawn(4, ItemRole::ListItem), "Filtres")}},
         {{"Historique", NORVO_ACCESS_STATIC_TEXT, "Historique"},
          {list_key("Filtres"), NORVO_ACCESS_LIST, "Filtres"},
          {"Tous", NORVO_ACCESS_LIST_ITEM, "Tous", list_key("Filtres"), SHOWN | NORVO_ACCESS_SELECTED},
          {"Entrants", NORVO_ACCESS_LIST_ITEM, "Entrants", list_key("Filtres")},
          {"Aucun appel", NORVO_ACCESS_STATIC_TEXT, "Aucun appel"},
          {"Sortants", NORVO_ACCESS_LIST_ITEM, "Sortants", list_key("Filtres")}}},
        {"two lists side by side, with a row's button among its list's children",
         {{"L1##line0", in_list(drawn(0, ItemRole::ListItem), "Lignes", true)},
          {"Rappeler##0", in_list(drawn(1, ItemRole::PushButton), "Historique des appels")},
          {"L2##line1", in_list(drawn(2, ItemRole::ListItem), "Lignes")}},
         {{list_key("Lignes"), NORVO_ACCESS_LIST, "Lignes"},
          {"L1##line0", NORVO_ACCESS_LIST_ITEM, "L1", list_key("Lignes"), SHOWN | NORVO_ACCESS_SELECTED},
          {list_key("Historique des appels"), NORVO_ACCESS_LIST, "Historique des appels"},
          {"Rappeler##0", NORVO_ACCESS_PUSH_BUTTON, "Rappeler", list_key("Historique des appels")},
          {"L2##line1", NORVO_ACCESS_LIST_ITEM, "L2", list_key("Lignes")}}},
        {"a field named by the label drawn above it, else by its hint",
         {{"Lien de configuration", drawn(0, ItemRole::StaticText)},
          {"##provision_link", field},
          {"##contact_search", orphan}},
         {{"Lien de configuration", NORVO_ACCESS_STATIC_TEXT, "Lien de configuration"},
          {"##provision_link", NORVO_ACCESS_TEXT_FIELD, "Lien de configuration", {}, SHOWN, "Lien de configuration"},
          {"##contact_search", NORVO_ACCESS_TEXT_FIELD, "Rechercher"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The window is given as shown but without origin or scale, since positions are checked in
        // the next test.
        const SystrayAccessTree tree = build_access_tree(c.items, {.title = "Norvo", .states = NORVO_ACCESS_SHOWING});
        // This has to be an ASSERT: the loop below uses one index for both vectors, and would read
        // past the end of the shorter one if their sizes differed.
        ASSERT_EQ(tree.nodes.size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const SystrayAccessNode &node = tree.nodes[i];
            const Want &want = c.want[i];
            SCOPED_TRACE(want.key);
            EXPECT_EQ(node.key, want.key);
            EXPECT_EQ(node.role, want.role);
            EXPECT_EQ(node.name, want.name);
            EXPECT_EQ(key_at(tree, node.parent), want.parent);
            // This also rules out a parent index past the end of the tree, which key_at would turn
            // into an empty string and so let through as "no parent".
            EXPECT_LT(node.parent, static_cast<int>(i)) << "a list comes before its items";
            EXPECT_EQ(node.states, want.states);
            EXPECT_EQ(key_at(tree, node.labelled_by), want.labelled_by);
        }
    }
}

// A pixel position is the window's origin plus the point position times the scale, here (1000,
// 500) and 2. Both edges are converted before the size is taken, so that rounding cannot open a
// gap between an item and its right or bottom edge.
TEST(AccessTree, ExtentsInScreenPixelsListsCoverTheirItemsSlidersKeepTheirRange)
{
    ui::LabeledItem volume = drawn(2, ItemRole::Slider, {100, 5}, {300.4f, 25});
    volume.value = "70 %";
    volume.minimum = 10;
    volume.maximum = 100;
    volume.current = 70;
    // No range is set on this slider, so its minimum and maximum keep their equal defaults. The
    // last check of the test relies on that.
    ui::LabeledItem unknown = drawn(3, ItemRole::Slider, {0, 40}, {50, 60});
    const LabeledItems items = {
        {"1x", in_list(drawn(0, ItemRole::ListItem, {10, 10}, {30, 20}), "Vitesse")},
        {"1.5x", in_list(drawn(1, ItemRole::ListItem, {40, 12.6f}, {60, 30}), "Vitesse")},
        {"##ringtone_volume", volume},
        {"##other", unknown},
    };
    const SystrayAccessTree tree = build_access_tree(items, {.x = 1000, .y = 500, .scale = 2.0f});
    // Four items and the one list that holds the first two: the list is node 0, its items 1 and 2,
    // the sliders 3 and 4.
    ASSERT_EQ(tree.nodes.size(), 5u);
    const auto extent = [](const SystrayAccessNode &n) { return std::vector<int>{n.x, n.y, n.width, n.height}; };
    // The two items together span (10, 10) to (60, 30). Doubled and moved by the origin, that
    // gives 1020 and 520, with a width of 100 and a height of 40.
    EXPECT_EQ(extent(tree.nodes[0]), (std::vector<int>{1020, 520, 100, 40})) << "the list";
    // The top edge is 12.6 × 2 = 25.2, so 525, and the bottom edge is 560. The height is the
    // difference between the rounded edges, 35.
    EXPECT_EQ(extent(tree.nodes[2]), (std::vector<int>{1080, 525, 40, 35})) << "rounded as the widget map rounds";
    // The right edge is 300.4 × 2 = 600.8, rounded to 601. Less the left edge at 200, that leaves
    // a width of 401.
    EXPECT_EQ(extent(tree.nodes[3]), (std::vector<int>{1200, 510, 401, 40}));
    EXPECT_EQ(tree.nodes[0].states, NORVO_ACCESS_ENABLED) << "a window not shown shows nothing";
    EXPECT_EQ(tree.nodes[3].value, "70 %");
    EXPECT_EQ((std::vector<double>{tree.nodes[3].minimum, tree.nodes[3].maximum, tree.nodes[3].current}),
              (std::vector<double>{10, 100, 70}));
    EXPECT_EQ(tree.nodes[4].minimum, tree.nodes[4].maximum) << "no range known: none given";
}

// The screens as the application draws them.
class AccessTreeOfScreens : public test::ScreenTest {
protected:
    // Draws the given screen and builds the tree from what was registered. The screen is set
    // before both frames, so the registry read afterwards is that of the requested screen and not
    // of the one shown before.
    SystrayAccessTree tree_of(Screen screen)
    {
        app->screen = screen;
        frame();
        frame();
        return build_access_tree(ui.ui().items, {.states = NORVO_ACCESS_SHOWING});
    }
};

// The pointer leads into the tree's own vector, so the tree must outlive it. An unknown key gives
// null.
const SystrayAccessNode *node_named(const SystrayAccessTree &tree, std::string_view key)
{
    const auto at = std::find_if(tree.nodes.begin(), tree.nodes.end(), [&](const auto &n) { return n.key == key; });
    return at == tree.nodes.end() ? nullptr : &*at;
}

// The names of the list's items, and of those selected.
struct ListSeen {
    std::vector<std::string> items;
    std::vector<std::string> selected;
};
// Collects the direct children of the list with this heading, in tree order, by comparing the key
// of each node's parent. A heading that is not in the tree gives two empty vectors, so a check on
// the names also shows that the list exists.
ListSeen list_of(const SystrayAccessTree &tree, std::string_view heading)
{
    ListSeen seen;
    const std::string key = list_key(heading);
    for (const SystrayAccessNode &n : tree.nodes) {
        if (n.parent < 0 || tree.nodes[static_cast<std::size_t>(n.parent)].key != key)
            continue;
        seen.items.push_back(n.name);
        if (n.states & NORVO_ACCESS_SELECTED)
            seen.selected.push_back(n.name);
    }
    return seen;
}

TEST_F(AccessTreeOfScreens, EveryWidgetOnceAndEachScreensListsWithTheirSelection)
{
    start({test::test_line("101"), test::test_line("102", "Réception")}, 1);
    app->config.history = {{"09:14", "Entrant (Ligne 1)", "Yves Caron", 62}, {"09:40", "Sortant (Ligne 1)", "611", 5}};
    app->config.contacts = {{"102", "Yves Caron", "Ventes", "Disponible"}, {"103", "Léa Roy", "Soutien", ""}};
    app->config.sms_threads = {{"Marc", "611", 0, {}}, {"Julie", "612", 0, {}}};
    // This is the number of the second conversation, so that one must come out as selected rather
    // than the first.
    app->sms_selected = "612";

    // What each screen must offer. A null list means that only the side panel is checked for that
    // screen. In the SMS list each conversation gives two names, its own and a second text, and
    // only the first of them is selected.
    const struct {
        Screen screen;
        const char *nav;
        const char *list;  // a list of the screen itself
        std::vector<std::string> items;
        std::vector<std::string> selected;
    } screens[] = {
        {Screen::Dialer, "Clavier & Appel", nullptr, {}, {}},
        {Screen::History, "Historique & Rec", "Filtres de l'historique", {"Tous", "Entrants", "Sortants"}, {"Tous"}},
        {Screen::Contacts, "Contacts & BLF", nullptr, {}, {}},
        {Screen::Voicemail, "Boîte vocale (*97)", "Vitesse d'écoute", {"1x", "1.25x", "1.5x"}, {"1x"}},
        {Screen::Sms,
         "SMS d'entreprise",
         "Conversations SMS",
         {"Marc", "Nouvelle conversation…", "Julie", "Nouvelle conversation…"},
         {"Julie"}},
        {Screen::Settings, "Paramètres & Sonneries", nullptr, {}, {}},
    };
    for (const auto &s : screens) {
        SCOPED_TRACE(s.nav);
        const SystrayAccessTree tree = tree_of(s.screen);
        std::set<std::string> keys;
        std::size_t lists = 0;
        for (const SystrayAccessNode &n : tree.nodes) {
            // insert() reports false when the key was already there, which is how a widget listed
            // twice is caught.
            EXPECT_TRUE(keys.insert(n.key).second) << n.key << " twice";
            lists += n.role == NORVO_ACCESS_LIST;
            // List nodes are made by the tree itself and have no widget of their own, so they are
            // left out of the lookup and out of the count below.
            if (n.role != NORVO_ACCESS_LIST) {
                EXPECT_TRUE(ui.ui().items.contains(n.key)) << n.key;
            }
        }
        // The keys are distinct and each one was looked up in the registry, so equal counts mean
        // that the two sets match one to one.
        EXPECT_EQ(tree.nodes.size() - lists, ui.ui().items.size()) << "every widget, none left out";

        const ListSeen nav = list_of(tree, "Écrans");
        EXPECT_EQ(nav.items.size(), 6u);
        EXPECT_EQ(nav.selected, std::vector<std::string>{s.nav});
        EXPECT_EQ(list_of(tree, "Lignes").selected, std::vector<std::string>{"L2 · 102 (Réception)"});
        if (s.list) {
            const ListSeen own = list_of(tree, s.list);
            EXPECT_EQ(own.items, s.items);
            EXPECT_EQ(own.selected, s.selected);
        }
    }
    // Rows of several widgets: every widget of a row is in its list.
    EXPECT_EQ(list_of(tree_of(Screen::History), "Historique des appels").items.size(), 4u);
    EXPECT_FALSE(list_of(tree_of(Screen::Contacts), "Carnet de contacts & Présence BLF PBX").items.empty());

    // Reading order: the side panel's screens, then its lines, then the screen.
    const SystrayAccessTree settings = tree_of(Screen::Settings);
    // The position is the pointer's distance from the first node, so a key asked for here must be
    // in the tree.
    const auto index = [&](std::string_view key) { return node_named(settings, key) - settings.nodes.data(); };
    EXPECT_LT(index(list_key("Écrans")), index(list_key("Lignes")));
    EXPECT_LT(index(list_key("Lignes")), index("Activer la sonnerie lors des appels entrants"));
}

TEST_F(AccessTreeOfScreens, TheLinkFieldIsNamedByItsLabel)
{
    launch();  // no line: the provisioning screen
    const SystrayAccessTree tree = build_access_tree(ui.ui().items, {});
    const SystrayAccessNode *field = node_named(tree, "##provision_link");
    // The lines below read through the pointer, so a missing field has to end the test here.
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name, "Lien de configuration automatique (HTTPS)");
    EXPECT_EQ(key_at(tree, field->labelled_by), "Lien de configuration automatique (HTTPS)");
}

TEST(SliderDragStep, MovesByAboutTheStepsOffAtLeastOnePointWithinTheSlider)
{
    // 91 values over 182 points less the padding and the grab: about 1.9 points a step.
    ui::LabeledItem volume = drawn(0, ItemRole::Slider, {100.5f, 0}, {282.5f, 20});
    volume.minimum = 10;
    volume.maximum = 100;
    // A default style is enough here and needs no ImGui context, as the drag step is computed from
    // the item and the style alone.
    const ImGuiStyle style;
    const struct {
        double current;
        double wanted;
        float from;
        float to;
    } steps[] = {
        {79, 80, 200, 201},  // a step short: one point on
        {81, 80, 200, 199},  // a step over: one point back
        {90, 80, 200, 182},  // ten steps over: about ten steps back
        {10, 100, 250, 283},  // never past the slider's end
    };
    for (const auto &step : steps) {
        volume.current = step.current;
        EXPECT_EQ(slider_drag_x(volume, step.wanted, step.from, style), step.to) << step.current;
        // In each row the current value differs from the wanted one, be it by a single step, so
        // the slider must not yet count as showing it.
        EXPECT_FALSE(slider_shows(volume, step.wanted, style));
    }
    volume.current = 80;
    EXPECT_TRUE(slider_shows(volume, 80, style));
}

// The settings screen at a window width that puts the volume slider where
// it puts it (whole points or not).
class SliderDrag : public test::AppFixture, public ::testing::WithParamInterface<float> {
protected:
    SliderDrag() : AppFixture({.display = {GetParam(), 1600}}) {}
    // Looked up at each use instead of being kept, so that the drag loop sees the value drawn by
    // the latest frame.
    const ui::LabeledItem &volume() { return ui.ui().items.at("##ringtone_volume"); }
};

TEST_P(SliderDrag, SettingTheVolumeThroughItsValueLandsOnThatValue)
{
    save_lines({test::test_line("101")});
    launch();
    app->screen = Screen::Settings;
    frame();
    frame();
    ASSERT_TRUE(ui.ui().items.contains("##ringtone_volume"));
    EXPECT_EQ(volume().minimum, 10);
    EXPECT_EQ(volume().maximum, 100);
    // GetStyle() reads the current context, so the fixture's own context must be made current
    // first.
    ImGui::SetCurrentContext(ui.context());
    const ImGuiStyle &style = ImGui::GetStyle();
    int most_moves = 0;
    for (int wanted = 10; wanted <= 100; ++wanted) {
        SCOPED_TRACE(wanted);
        // As the bridge plays it: down where the value lies, then moved while
        // the slider shows another, then let go.
        float x = slider_point(volume(), wanted, style).x;
        ui.mouse_at({x, slider_point(volume(), wanted, style).y});
        ui.mouse_down(true);
        frame();
        int moves = 0;
        // A drag that never settles ends after 30 moves and then fails the checks below, instead
        // of looping for ever.
        for (; !slider_shows(volume(), wanted, style) && moves < 30; ++moves) {
            x = slider_drag_x(volume(), wanted, x, style);
            ui.mouse_at({x, slider_point(volume(), wanted, style).y});
            frame();
        }
        most_moves = std::max(most_moves, moves);
        // The button is let go and a frame drawn before the checks, so what is compared is the
        // value that stays once the drag is over. It must agree in the configuration and in the
        // registry.
        ui.mouse_down(false);
        frame();
        EXPECT_EQ(app->config.ringtone_volume, wanted);
        EXPECT_EQ(volume().current, wanted);
    }
    EXPECT_LE(most_moves, 2) << "the first point is within a step of the value";
    // A request beyond the range is brought back to its end, 250 to 100, and a fraction goes to
    // the nearest whole value, 42.6 to 43.
    EXPECT_EQ(slider_target(volume(), 250), 100);
    EXPECT_EQ(slider_target(volume(), 42.6), 43);
}

// Each width runs the whole sweep of 91 values, since the slider's position and length in points
// decide which values a whole-point move can reach.
INSTANTIATE_TEST_SUITE_P(WindowWidths, SliderDrag, ::testing::Values(1280.0f, 1101.0f, 1037.0f));

}  // namespace
}  // namespace norvo
