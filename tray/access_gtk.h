// The main window's accessible objects on the accessibility bus. The window is
// drawn by ImGui, not GTK; its objects are ATK objects of our own, made on the
// tray thread and put under the application GTK's accessibility bridge
// publishes, beside the GTK windows (the call window), so that one application
// holds both. Tray thread only.
#pragma once

#include <string>

#include "tray_module.h"

namespace systray_internal {

// Puts the window's frame under the application's root (after gtk_init).
// `request` hears what assistive technologies ask of the objects.
void access_create(void (*request)(int request, const char *key, const char *text));
// Brings the objects in line with the window's latest frame, with the events
// that tell what changed (focus, states, texts, objects come and gone).
void access_publish(const NorvoAccessTree &tree);
// Announces a text on the frame (an incoming call).
void access_announce(const std::string &text);

}  // namespace systray_internal
