// A bus connection's own main loop on a thread of its own: its start and its end.
#pragma once

#include <gio/gio.h>

#include <thread>

namespace norvo {

// Runs LOOP on a new thread with CONTEXT as that thread's default context.
std::thread start_bus_loop(GMainLoop *loop, GMainContext *context);

// Quits LOOP from inside itself (a quit asked before the thread has entered
// g_main_loop_run would be forgotten and the join would wait forever), joins
// THREAD and drops the loop.
void stop_bus_loop(GMainLoop *loop, GMainContext *context, std::thread &thread);

}  // namespace norvo
