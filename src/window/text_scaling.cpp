/*
 * Follows one GSettings key through a private main context. The constructor connects a signal
 * handler and takes the first reading; changed() later runs the context, and the handler only sets
 * a flag that makes changed() read again. Without the schema or the key, settings_ stays empty and
 * the factor stays 1.
 */
#include "window/text_scaling.h"

#include <algorithm>

#include <gio/gio.h>

namespace norvo {

namespace {

constexpr const char *SCHEMA = "org.gnome.desktop.interface";
constexpr const char *KEY = "text-scaling-factor";

}  // namespace

struct TextScaling::Settings {
    GMainContext *context = g_main_context_new();
    GSettings *settings = nullptr;
    bool notified = false;

    ~Settings()
    {
        if (settings != nullptr)
            g_object_unref(settings);
        // Notices still queued for the settings object go with the context.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
    }

    double read() const { return std::clamp(g_settings_get_double(settings, KEY), 0.5, 3.0); }
};

TextScaling::TextScaling()
{
    // g_settings_new aborts the process on a missing schema, as does reading a missing key, so
    // both are looked up first.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return;
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, SCHEMA, TRUE);
    if (schema == nullptr)
        return;
    const bool has_key = g_settings_schema_has_key(schema, KEY);
    g_settings_schema_unref(schema);
    if (!has_key)
        return;
    auto s = std::make_unique<Settings>();
    // The settings object delivers its "changed" signals on the thread-default
    // context of the moment it is made: ours, so that they wait for changed().
    g_main_context_push_thread_default(s->context);
    s->settings = g_settings_new(SCHEMA);
    // The handler keeps this raw pointer; moving the unique_ptr into settings_ leaves the object
    // where it is.
    g_signal_connect_swapped(s->settings, "changed::text-scaling-factor",
                             G_CALLBACK(+[](Settings *self) { self->notified = true; }), s.get());
    g_main_context_pop_thread_default(s->context);
    factor_ = s->read();
    settings_ = std::move(s);
}

TextScaling::~TextScaling() = default;

bool TextScaling::changed()
{
    if (!settings_)
        return false;
    while (g_main_context_iteration(settings_->context, FALSE)) {
    }
    if (!settings_->notified)
        return false;
    settings_->notified = false;
    const double now = settings_->read();
    // Clamped values are compared: going from 3.5 to 4 reads as 3 both times and reports nothing.
    if (now == factor_)
        return false;
    factor_ = now;
    return true;
}

}  // namespace norvo
