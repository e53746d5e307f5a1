#include "shell/gtk/menu_bar.h"

#include <memory>
#include <string_view>

namespace talvenoro::shell::gtk {
namespace {

struct RoleFacts {
  StandardRole role;
  const char* title;   // the title when the menu gives none; null: no item on this platform
  const char* shown;   // a shortcut shown but not bound (the page keeps the key), or null
  const char* bound;   // the platform's own shortcut for the role, bound in the window, or null
};

// Hiding other applications has no meaning on a Linux desktop.
constexpr RoleFacts kRoles[] = {
    {StandardRole::About, "About Talvenoro", nullptr, nullptr},
    {StandardRole::Hide, "Hide Talvenoro", nullptr, nullptr},
    {StandardRole::HideOthers, nullptr, nullptr, nullptr},
    {StandardRole::ShowAll, nullptr, nullptr, nullptr},
    {StandardRole::Quit, "Quit Talvenoro", nullptr, nullptr},
    {StandardRole::CloseWindow, "Close Window", nullptr, nullptr},
    {StandardRole::Undo, "Undo", "<Control>z", nullptr},
    {StandardRole::Redo, "Redo", "<Control><Shift>z", nullptr},
    {StandardRole::Cut, "Cut", "<Control>x", nullptr},
    {StandardRole::Copy, "Copy", "<Control>c", nullptr},
    {StandardRole::Paste, "Paste", "<Control>v", nullptr},
    {StandardRole::SelectAll, "Select All", "<Control>a", nullptr},
    // The way out of full screen must not hide with the menu (Esc leaves it too).
    {StandardRole::Fullscreen, "Toggle Full Screen", nullptr, "F11"},
    {StandardRole::Minimize, "Minimize", nullptr, nullptr},
    {StandardRole::Maximize, "Zoom", nullptr, nullptr},
};

const RoleFacts& facts_of(StandardRole role) {
  for (const auto& f : kRoles)
    if (f.role == role) return f;
  return kRoles[0];
}

struct ModifierName {
  std::string_view name;
  GdkModifierType mask;
};

constexpr ModifierName kModifiers[] = {
    {"CmdOrCtrl", GDK_CONTROL_MASK}, {"CommandOrControl", GDK_CONTROL_MASK},
    {"Ctrl", GDK_CONTROL_MASK},      {"Control", GDK_CONTROL_MASK},
    {"Shift", GDK_SHIFT_MASK},       {"Alt", GDK_MOD1_MASK},
};

struct KeyName {
  std::string_view name;
  guint key;
};

constexpr KeyName kKeys[] = {
    {",", GDK_KEY_comma}, {".", GDK_KEY_period}, {"/", GDK_KEY_slash}, {";", GDK_KEY_semicolon},
    {"-", GDK_KEY_minus}, {"=", GDK_KEY_equal},  {"Plus", GDK_KEY_plus},
};

struct Activation {
  std::shared_ptr<MenuActions> actions;
  bool custom = false;
  std::string id;
  StandardRole role = StandardRole::About;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  if (a->custom) {
    if (a->actions->custom) a->actions->custom(a->id);
  } else if (a->actions->standard) {
    a->actions->standard(a->role);
  }
}

void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

gboolean on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  on_activate(nullptr, data);
  return TRUE;
}

// Bound in the window's group itself, not through the item: an item's accelerator only works
// while the item could be shown, and full screen hides the header bar that holds the menu.
void bind_key(GtkAccelGroup* group, guint key, GdkModifierType mods, const Activation& a) {
  GClosure* closure = g_cclosure_new(G_CALLBACK(on_accelerator), new Activation(a), free_activation);
  gtk_accel_group_connect(group, key, mods, GTK_ACCEL_VISIBLE, closure);
}

GtkWidget* make_item(const MenuItem& item, GtkAccelGroup* group, const std::shared_ptr<MenuActions>& actions) {
  if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  std::string title = item.title;
  const char* shown = nullptr;
  const char* bound = nullptr;
  if (item.kind == MenuItem::Kind::Standard) {
    const RoleFacts& f = facts_of(item.role);
    if (f.title == nullptr) return nullptr;
    if (title.empty()) title = f.title;
    shown = f.shown;
    bound = f.bound;
  }
  GtkWidget* widget = gtk_menu_item_new_with_label(title.c_str());
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  Activation activation{actions, item.kind == MenuItem::Kind::Custom, item.id, item.role};
  bool has_key = false;
  if (item.kind == MenuItem::Kind::Custom) {
    has_key = parse_accelerator(item.accelerator, &key, &mods);
  } else if (bound != nullptr) {
    gtk_accelerator_parse(bound, &key, &mods);
    has_key = key != 0;
  }
  if (has_key) {
    bind_key(group, key, mods, activation);
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
  } else if (shown != nullptr) {
    gtk_accelerator_parse(shown, &key, &mods);
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
  }
  auto* a = new Activation(activation);
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), a, free_activation, GConnectFlags(0));
  return widget;
}

}  // namespace

bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* mods) {
  if (text.empty()) return false;
  unsigned mask = 0;
  std::string_view rest(text);
  // The key itself may be "+" or ","; split on "+" only before the last character.
  for (size_t plus = rest.find('+'); plus != std::string_view::npos && plus + 1 < rest.size();
       plus = rest.find('+')) {
    std::string_view part = rest.substr(0, plus);
    bool known = false;
    for (const auto& m : kModifiers)
      if (m.name == part) mask |= m.mask, known = true;
    if (!known) return false;
    rest.remove_prefix(plus + 1);
  }
  guint value = 0;
  for (const auto& k : kKeys)
    if (k.name == rest) value = k.key;
  if (value == 0 && rest.size() == 1 && g_ascii_isalnum(rest[0])) value = gdk_unicode_to_keyval(g_ascii_tolower(rest[0]));
  if (value == 0 && rest.size() > 1 && rest[0] == 'F') value = gdk_keyval_from_name(std::string(rest).c_str());
  if (value == 0 || value == GDK_KEY_VoidSymbol) return false;
  *key = value;
  *mods = GdkModifierType(mask);
  return true;
}

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group, MenuActions actions) {
  auto shared = std::make_shared<MenuActions>(std::move(actions));
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& sub : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* list = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(list), accel_group);
    bool last_was_separator = true;  // no separator at the top
    for (const MenuItem& item : sub.items) {
      const bool separator = item.kind == MenuItem::Kind::Separator;
      if (separator && last_was_separator) continue;
      GtkWidget* widget = make_item(item, accel_group, shared);
      if (widget == nullptr) continue;
      gtk_menu_shell_append(GTK_MENU_SHELL(list), widget);
      last_was_separator = separator;
    }
    // A separator left at the end by a skipped item goes too.
    GList* children = gtk_container_get_children(GTK_CONTAINER(list));
    GList* last = g_list_last(children);
    if (last && GTK_IS_SEPARATOR_MENU_ITEM(last->data)) gtk_widget_destroy(GTK_WIDGET(last->data));
    g_list_free(children);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), list);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace talvenoro::shell::gtk
