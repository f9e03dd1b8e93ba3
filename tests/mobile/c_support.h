/* Small helpers for the C programs that drive libnorvo_mobile.so: checks that
 * count failures, owned texts from the library, polling with a deadline, and
 * child processes stopped by their PID. */
#ifndef NORVO_MOBILE_C_SUPPORT_H
#define NORVO_MOBILE_C_SUPPORT_H

#include <stdbool.h>
#include <sys/types.h>

/* Failed checks so far; main returns non-zero when any failed. */
extern int g_failures;

#define CHECK(cond) check_that((cond), #cond, __FILE__, __LINE__)
void check_that(bool ok, const char *what, const char *file, int line);

/* Takes a text returned by the library: compares it, then frees it. */
bool check_text_eq(char *text, const char *expected, const char *what);
/* The same, true when text starts with prefix. */
bool check_text_prefix(char *text, const char *prefix, const char *what);

/* Number of non-overlapping occurrences of needle in text. */
int count_of(const char *text, const char *needle);

/* A malloc'd copy of the JSON string value following key (e.g. "\"id\":\"")
 * in text, or NULL. Escapes are not decoded. */
char *string_after(const char *text, const char *key);

/* Calls norvo_mobile_state_json() every 50 ms until it holds needle `count`
 * times or seconds pass; returns the last state (free it), matched or not. */
char *wait_state(const char *needle, int count, double seconds, bool *matched);

/* Reads a whole file into a malloc'd text ("" when it cannot be read). */
char *read_text_file(const char *path);
bool write_text_file(const char *path, const char *text);

/* Starts argv (argv[0] an absolute path) with its standard output written to
 * out_path (NULL: discarded); the child dies with this process. -1 on failure. */
pid_t spawn_process(char *const argv[], const char *out_path);
/* Waits up to seconds for the child; its exit status, or -1 (then it is killed). */
int wait_process(pid_t pid, double seconds);
/* SIGTERM, then SIGKILL after 3 s; reaps it. */
void stop_process(pid_t pid);

double now_seconds(void);
void sleep_ms(int ms);

#endif
