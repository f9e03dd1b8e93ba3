// The window's views, drawn anew on every frame from the application state.
#pragma once

namespace norvo {

struct NorvoApp;

// The whole window: side panel and central area, or the provisioning screen
// alone when no line is provisioned; plus the replacement prompt when one waits.
void draw_window(NorvoApp &app);

void draw_side_panel(NorvoApp &app);
void draw_top_bar(NorvoApp &app);
void draw_provisioning_screen(NorvoApp &app);
void draw_replace_lines_prompt(NorvoApp &app);

// Central area below the top bar.
void draw_update_banner(NorvoApp &app);
// True for the updater states that show a banner (Downloading, Ready and the installation's).
bool update_banner_shown(const UpdateState &state);
void draw_call_workspace(NorvoApp &app);
// The screen chosen in the side panel.
void draw_selected_screen(NorvoApp &app);
void draw_dialer_screen(NorvoApp &app);
void draw_history_screen(NorvoApp &app);
void draw_contacts_screen(NorvoApp &app);
void draw_voicemail_screen(NorvoApp &app);
void draw_sms_screen(NorvoApp &app);
void draw_settings_screen(NorvoApp &app);

}  // namespace norvo
