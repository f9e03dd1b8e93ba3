/*
 * Provides counted checks, polling against a monotonic clock, and file and child-process helpers
 * for the C test programs. A failed check raises g_failures and prints to standard error, then
 * returns, so a run carries on and main derives its exit status from the count. The text checks
 * release the library's text with norvo_mobile_free, whereas copies made here come from malloc.
 * Waits fix a deadline from now_seconds and sleep between tries; when wait_process gives up it
 * hands the child to stop_process.
 */
#define _GNU_SOURCE
#include "c_support.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "norvo_mobile.h"

int g_failures = 0;

void check_that(bool ok, const char *what, const char *file, int line)
{
	if (ok)
		return;
	g_failures++;
	fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
}

bool check_text_eq(char *text, const char *expected, const char *what)
{
	const bool ok = text && strcmp(text, expected) == 0;
	if (!ok) {
		g_failures++;
		fprintf(stderr, "%s:\n  got      %s\n  expected %s\n", what, text ? text : "(NULL)", expected);
	}
	norvo_mobile_free(text);
	return ok;
}

bool check_text_prefix(char *text, const char *prefix, const char *what)
{
	const bool ok = text && strncmp(text, prefix, strlen(prefix)) == 0;
	if (!ok) {
		g_failures++;
		fprintf(stderr, "%s:\n  got      %s\n  expected %s...\n", what, text ? text : "(NULL)", prefix);
	}
	norvo_mobile_free(text);
	return ok;
}

int count_of(const char *text, const char *needle)
{
	int n = 0;
	const size_t len = strlen(needle);
	/* Stepping by the needle's length keeps matches apart: "aa" counts once in "aaa". The needle
	   must not be empty, or p would never advance; a NULL text counts 0. */
	for (const char *p = text; p && (p = strstr(p, needle)) != NULL; p += len)
		n++;
	return n;
}

char *string_after(const char *text, const char *key)
{
	const char *start = text ? strstr(text, key) : NULL;
	if (!start)
		return NULL;
	start += strlen(key);
	const char *end = strchr(start, '"');
	return end ? strndup(start, (size_t)(end - start)) : NULL;
}

double now_seconds(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

void sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
	/* nanosleep writes the time left back into ts, so a signal does not shorten the sleep. */
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
	}
}

char *wait_state(const char *needle, int count, double seconds, bool *matched)
{
	const double deadline = now_seconds() + seconds;
	for (;;) {
		char *state = norvo_mobile_state_json();
		/* The match is tested before the deadline, so the state is read at least once even with
		   zero seconds. */
		if (count_of(state, needle) >= count || now_seconds() >= deadline) {
			*matched = count_of(state, needle) >= count;
			return state;
		}
		norvo_mobile_free(state);
		sleep_ms(50);
	}
}

char *read_text_file(const char *path)
{
	FILE *f = fopen(path, "rb");
	if (!f)
		return strdup("");
	size_t size = 0, cap = 4096;
	char *buf = malloc(cap);
	size_t n;
	while (buf && (n = fread(buf + size, 1, cap - size - 1, f)) > 0) {
		size += n;
		/* One byte stays reserved for the terminator. At size 4095 of 4096 the next fread would
		   ask for 0 bytes and look like end of file, so the buffer doubles first. */
		if (cap - size < 2) {
			char *grown = realloc(buf, cap * 2);
			if (!grown) {
				free(buf);
				buf = NULL;
				break;
			}
			buf = grown;
			cap *= 2;
		}
	}
	fclose(f);
	if (!buf)
		return strdup("");
	buf[size] = '\0';
	return buf;
}

bool write_text_file(const char *path, const char *text)
{
	FILE *f = fopen(path, "wb");
	if (!f)
		return false;
	const bool ok = fputs(text, f) >= 0;
	return fclose(f) == 0 && ok;
}

pid_t spawn_process(char *const argv[], const char *out_path)
{
	const pid_t parent = getpid();
	const pid_t pid = fork();
	if (pid != 0)
		return pid;
	/* Only async-signal-safe calls from here to exec. */
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	/* If the parent died before prctl ran, the death signal would never come; a changed parent PID
	   reveals that. */
	if (getppid() != parent)
		_exit(127);
	const int in = open("/dev/null", O_RDONLY);
	const int out = open(out_path ? out_path : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if (in >= 0)
		dup2(in, STDIN_FILENO);
	if (out >= 0)
		dup2(out, STDOUT_FILENO);
	execv(argv[0], argv);
	_exit(127);
}

int wait_process(pid_t pid, double seconds)
{
	const double deadline = now_seconds() + seconds;
	int status = 0;
	for (;;) {
		const pid_t r = waitpid(pid, &status, WNOHANG);
		if (r == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		if (r < 0 || now_seconds() >= deadline)
			break;
		sleep_ms(20);
	}
	stop_process(pid);
	return -1;
}

void stop_process(pid_t pid)
{
	int status = 0;
	kill(pid, SIGTERM);
	const double deadline = now_seconds() + 3;
	while (waitpid(pid, &status, WNOHANG) == 0) {
		if (now_seconds() >= deadline) {
			kill(pid, SIGKILL);
			/* SIGKILL cannot be caught, so this wait may block. */
			waitpid(pid, &status, 0);
			return;
		}
		sleep_ms(20);
	}
}
