/*
 * Gives a GLib main loop its own thread and later ends that thread from another one, which must
 * not be the loop's own because it waits for it.
 */
#include "desktop/bus_loop.h"

namespace norvo {

std::thread start_bus_loop(GMainLoop *loop, GMainContext *context)
{
    return std::thread([loop, context] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
}

void stop_bus_loop(GMainLoop *loop, GMainContext *context, std::thread &thread)
{
    GSource *quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop *>(l));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
    if (thread.joinable())
        thread.join();
    // Dropped only after the join, since the thread uses the loop until then.
    g_main_loop_unref(loop);
}

}  // namespace norvo
