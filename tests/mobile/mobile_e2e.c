/* The mobile facade end to end, through its C interface only, on the SIP bench
 * (tests/bench/with-bench.sh: Kamailio over TLS, baresip peers 101 and 102
 * answering by themselves) with a local HTTPS server for the provider's web
 * services (mobile_server.py, given as the only argument):
 *   provisioning two lines, starting them until both are "connected";
 *   a call to 101: active with its codec, a DTMF key the peer receives, hold,
 *   resume, hang-up, then its history and "all_ended" effects taken once;
 *   the SMS listing and sending of the first line;
 *   push registration over three lines stopping at the refused second one,
 *   and withdrawal from all three. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_support.h"
#include "norvo_mobile.h"

/* The polling loops in this file test their condition every 20 ms and leave as soon as it holds,
   so this limit in seconds costs time only when something fails. */
#define WAIT_S 20.0

/* An unset and an empty variable are treated alike: exit status 2. main reads each variable before
   it starts the server, so this exit cannot leave a child process behind. */
static const char *need_env(const char *name)
{
	const char *value = getenv(name);
	if (!value || !*value) {
		fprintf(stderr, "%s is not set: run under tests/bench/with-bench.sh\n", name);
		exit(2);
	}
	return value;
}

/* The pointers come straight from getenv and are never freed; they stay valid because the later
   setenv calls touch other names. work is first the mkdtemp template, then the directory created
   from it. */
struct bench {
	const char *ca, *proxy, *domain, *ha1_100, *ha1_103, *ha1_104, *dir;
	char work[512];
};

/* base is filled only once the server has published its port. log is the path where the server
   records push requests, read back by push_over_three_lines. */
struct server {
	pid_t pid;
	char base[64];
	char log[600];
};

/* The keys are deliberately not in sorted order here, while sms_of_first_line expects them sorted,
   so a facade that passed the reply through unparsed would fail. */
static const char SMS_REPLY[] =
	"{\"ok\":true,\"from_number\":\"+15145550100\",\"threads\":[{\"peer_number\":\"+15145550111\","
	"\"peer_name\":\"Alice\",\"unread\":1,\"messages\":[{\"time\":\"09 h 15\",\"text\":\"Bonjour\","
	"\"outgoing\":false}]}]}";

/* Writes the two files the server is told to serve, so it must run before start_server. n is the
   running length; the whole document has to fit in xml, because snprintf returns the length it
   wanted, not the length it stored. */
static void write_documents(const struct bench *b)
{
	char path[600], xml[4096];
	int n = 0;
	const char *users[2] = {"100", "103"};
	const char *ha1[2] = {b->ha1_100, b->ha1_103};
	/* The entities decode to a quoted name and a bracketed URI, such as "Poste 100"
	   <sip:100@domain>, from which the display name expected in provision_two_lines is taken. */
	n += snprintf(xml + n, sizeof(xml) - (size_t)n, "<?xml version=\"1.0\"?>\n<config>\n");
	for (int i = 0; i < 2; i++)
		n += snprintf(xml + n, sizeof(xml) - (size_t)n,
			      "<section name=\"auth_info_%d\">\n"
			      "  <entry name=\"username\">%s</entry>\n"
			      "  <entry name=\"domain\">%s</entry>\n"
			      "  <entry name=\"ha1\">%s</entry>\n"
			      "</section>\n"
			      "<section name=\"proxy_%d\">\n"
			      "  <entry name=\"reg_identity\">&quot;Poste %s&quot; &lt;sip:%s@%s&gt;</entry>\n"
			      "  <entry name=\"reg_proxy\">&lt;%s&gt;</entry>\n"
			      "</section>\n",
			      i, users[i], b->domain, ha1[i], i, users[i], users[i], b->domain, b->proxy);
	snprintf(xml + n, sizeof(xml) - (size_t)n, "</config>\n");
	snprintf(path, sizeof(path), "%s/prov.xml", b->work);
	CHECK(write_text_file(path, xml));
	snprintf(path, sizeof(path), "%s/sms.json", b->work);
	CHECK(write_text_file(path, SMS_REPLY));
}

/* Spawns the server and waits for its port file, since the base URL cannot be built before the
   server has written its port there. The work directory is fresh, so an old port file cannot be
   mistaken for a new one. Returns false if the spawn fails or the wait runs out. */
static bool start_server(const struct bench *b, const char *script, struct server *s)
{
	char cert[600], key[600], port_file[600], prov[600], sms[600];
	const char *run = need_env("NORVO_BENCH_RUN");
	snprintf(cert, sizeof(cert), "%s/pki/server.crt", run);
	snprintf(key, sizeof(key), "%s/pki/server.key", run);
	snprintf(port_file, sizeof(port_file), "%s/port", b->work);
	snprintf(prov, sizeof(prov), "%s/prov.xml", b->work);
	snprintf(sms, sizeof(sms), "%s/sms.json", b->work);
	snprintf(s->log, sizeof(s->log), "%s/push.log", b->work);
	/* The refusal of register:103 is what makes the second line fail in push_over_three_lines;
	   withdrawal is not refused. */
	char *argv[] = {"/usr/bin/python3", (char *)script, "--cert", cert, "--key", key,
			"--port-file", port_file, "--log", s->log, "--prov", prov, "--sms", sms,
			"--refuse", "register:103", NULL};
	s->pid = spawn_process(argv, NULL);
	if (s->pid < 0)
		return false;
	const double deadline = now_seconds() + WAIT_S;
	while (now_seconds() < deadline) {
		/* The loop relies on read_text_file giving an empty string, not NULL, while the file does
		   not exist yet. */
		char *port = read_text_file(port_file);
		const bool ready = *port != '\0';
		if (ready)
			snprintf(s->base, sizeof(s->base), "https://127.0.0.1:%s", port);
		free(port);
		if (ready)
			return true;
		sleep_ms(20);
	}
	return false;
}

/* The provisioned lines; returns the "accounts" array text (free it). */
static char *provision_two_lines(const struct bench *b, const struct server *s)
{
	/* Only the start of the error is compared, because what follows the colon is the detail of the
	   failure and not fixed here. */
	char link[128], expected[4096];
	snprintf(link, sizeof(link), "%s/prov/absent.xml", s->base);
	check_text_prefix(norvo_mobile_provision(link),
			  "{\"error\":\"Impossible de joindre le serveur de configuration : ", "provisioning a missing link");

	snprintf(link, sizeof(link), "%s/prov/lines.xml", s->base);
	snprintf(expected, sizeof(expected),
		 "{\"accounts\":["
		 "{\"display_name\":\"Poste 100\",\"domain\":\"%s\",\"ha1\":\"%s\",\"provisioning_url\":\"%s\",\"proxy\":\"%s\",\"user\":\"100\"},"
		 "{\"display_name\":\"Poste 103\",\"domain\":\"%s\",\"ha1\":\"%s\",\"provisioning_url\":\"%s\",\"proxy\":\"%s\",\"user\":\"103\"}"
		 "],\"ok\":true}",
		 b->domain, b->ha1_100, link, b->proxy, b->domain, b->ha1_103, link, b->proxy);
	char *result = norvo_mobile_provision(link);
	char *accounts = NULL;
	/* An exact match guarantees that both brackets exist. The copy runs from the first '[' to the
	   last ']' inclusive, so {"accounts":[...],"ok":true} yields [...], ready for
	   norvo_mobile_start. */
	if (result && strcmp(result, expected) == 0) {
		const char *open = strchr(result, '[');
		const char *close = strrchr(result, ']');
		accounts = strndup(open, (size_t)(close - open + 1));
	} else {
		/* A copy is passed because result is freed just below, whereas elsewhere check_text_eq is
		   handed facade results outright. */
		check_text_eq(strdup(result ? result : "(NULL)"), expected, "provisioning two lines");
	}
	norvo_mobile_free(result);
	return accounts;
}

/* Connected lines are counted first, then all "state" keys: exactly two means that no third line,
   call or watched number is in the snapshot. */
static bool start_lines(const struct bench *b, const char *accounts)
{
	if (!norvo_mobile_start(b->ca, accounts)) {
		/* A string literal is never null, so its negation always fails the check, and the text
		   serves as the reason. */
		CHECK(!"norvo_mobile_start refused the provisioned lines");
		return false;
	}
	bool connected = false;
	char *state = wait_state("\"state\":\"connected\"", 2, WAIT_S, &connected);
	if (!connected || count_of(state, "\"state\":") != 2)
		fprintf(stderr, "lines did not both connect: %s\n", state);
	CHECK(connected && count_of(state, "\"state\":") == 2);
	norvo_mobile_free(state);
	return connected;
}

/* A refused action is counted as a failure but does not end the test. Only the dial in
   call_to_peer looks at the result, since the later steps need a call. */
static bool act(const char *json)
{
	const bool ok = norvo_mobile_action(json);
	if (!ok)
		fprintf(stderr, "action refused: %s\n", json);
	CHECK(ok);
	return ok;
}

/* The needles passed here span neighbouring keys, which works because the facade writes keys in a
   fixed order. A miss is recorded and the caller goes on. */
static bool expect_state(const char *needle)
{
	bool matched = false;
	char *state = wait_state(needle, 1, WAIT_S, &matched);
	if (!matched)
		fprintf(stderr, "state never held %s: %s\n", needle, state);
	CHECK(matched);
	norvo_mobile_free(state);
	return matched;
}

/* Listens to peer 101's events; ready once it has answered a first command. */
static pid_t watch_peer_dtmf(const struct bench *b, const char *out_path)
{
	char script[600];
	snprintf(script, sizeof(script), "%s/baresipctl.py", b->dir);
	/* Python block-buffers output that goes to a file, so without this the first answer could stay
	   hidden until the script ends and the readiness loop would time out. */
	setenv("PYTHONUNBUFFERED", "1", 1);
	char *argv[] = {"/usr/bin/python3", script, "101", "-t", "60", "-u", "CALL_DTMF_START", "listcalls", NULL};
	const pid_t pid = spawn_process(argv, out_path);
	const double deadline = now_seconds() + WAIT_S;
	for (;;) {
		char *out = read_text_file(out_path);
		const bool ready = *out != '\0';
		free(out);
		if (ready)
			return pid;
		/* Tested after the read, so a failed spawn reports at once instead of waiting for the
		   deadline. The pid is returned either way. */
		if (pid < 0 || now_seconds() >= deadline) {
			CHECK(!"the peer's control connection did not answer");
			return pid;
		}
		sleep_ms(20);
	}
}

static void call_to_peer(const struct bench *b)
{
	char peer_out[600], json[512];
	snprintf(peer_out, sizeof(peer_out), "%s/peer101.out", b->work);
	/* The listener must be ready before the call is placed, or the key could be sent before anyone
	   is listening for it. */
	const pid_t watcher = watch_peer_dtmf(b, peer_out);

	if (!act("{\"type\":\"dial\",\"target\":\"101\"}"))
		return;
	bool active = false;
	char *state = wait_state("\"state\":\"Active\"", 1, WAIT_S, &active);
	CHECK(active);
	if (!active)
		fprintf(stderr, "the call never became active: %s\n", state);
	CHECK(strstr(state, "\"codec_info\":\"Ligne 1 · G722 · SRTP\"") != NULL);
	CHECK(strstr(state, "\"peer\":\"101\"") != NULL);
	/* The identifier is copied out of the snapshot before the snapshot is released; it is freed
	   with free, the snapshot with norvo_mobile_free. */
	char *id = string_after(state, "\"id\":\"");
	norvo_mobile_free(state);
	if (!active || !id) {
		free(id);
		return;
	}

	snprintf(json, sizeof(json), "{\"type\":\"dtmf\",\"call\":\"%s\",\"digit\":\"5\"}", id);
	act(json);
	/* Waiting for the listener to exit ensures that its output file is complete before it is read. */
	CHECK(wait_process(watcher, WAIT_S) == 0);
	char *heard = read_text_file(peer_out);
	if (!strstr(heard, "\"param\": \"5\""))
		fprintf(stderr, "peer 101 did not report key 5: %s\n", heard);
	CHECK(strstr(heard, "\"param\": \"5\"") != NULL);
	free(heard);

	/* The call's quality figures arrive with the first reports of both ends. */
	expect_state("\"quality\":{\"jitter_ms\":");
	snprintf(json, sizeof(json), "{\"type\":\"hold\",\"call\":\"%s\"}", id);
	act(json);
	/* The leg's quality figures sit between its peer and its state. */
	expect_state("\"on_hold\":true,\"peer\":\"101\",\"quality\":");
	/* A held call keeps the state "Active"; only on_hold and the status text tell it from a
	   running one, so both are checked after hold and again after resume. */
	expect_state("\"state\":\"Active\",\"status\":\"En attente\"");
	snprintf(json, sizeof(json), "{\"type\":\"resume\",\"call\":\"%s\"}", id);
	act(json);
	expect_state("\"on_hold\":false,\"peer\":\"101\",\"quality\":");
	expect_state("\"state\":\"Active\",\"status\":\"En cours\"");
	snprintf(json, sizeof(json), "{\"type\":\"hangup\",\"call\":\"%s\"}", id);
	act(json);
	expect_state("{\"calls\":{\"calls\":[],");
	free(id);

	/* The end of the call, in the order the front end must handle it. */
	char *effects = norvo_mobile_take_effects_json();
	/* The duration varies from run to run, so the first match stops just before it and the second
	   resumes just after. The tail also ends before the closing reason. */
	const char *history = effects ? strstr(effects, "{\"direction\":\"Sortant (Ligne 1)\",\"duration_secs\":") : NULL;
	const char *tail = history ? strstr(history, ",\"peer\":\"101\",\"type\":\"history\"},{\"type\":\"stop_ring\"},"
							"{\"type\":\"all_ended\"},{\"message\":\"Appel terminé : ")
				   : NULL;
	if (!tail)
		fprintf(stderr, "effects of the call: %s\n", effects ? effects : "(NULL)");
	CHECK(tail != NULL);
	norvo_mobile_free(effects);
	check_text_eq(norvo_mobile_take_effects_json(), "[]", "effects taken a second time");
}

static void sms_of_first_line(void)
{
	check_text_eq(norvo_mobile_sms_list(),
		      "{\"from_number\":\"+15145550100\",\"ok\":true,\"threads\":[{\"messages\":[{\"outgoing\":false,"
		      "\"text\":\"Bonjour\",\"time\":\"09 h 15\"}],\"peer_name\":\"Alice\",\"peer_number\":\"+15145550111\","
		      "\"unread\":1}]}",
		      "sms_list");
	check_text_eq(norvo_mobile_sms_send("+15145550111", "Merci !"), "{\"ok\":true}", "sms_send");
}

static void push_over_three_lines(const struct bench *b, const char *accounts, const struct server *s)
{
	/* Stopping must drop the accounts as well as the calls, which the refused push registration
	   below confirms. */
	norvo_mobile_stop();
	check_text_eq(norvo_mobile_state_json(),
		      "{\"calls\":{\"calls\":[],\"dnd\":false,\"focused\":null,\"muted\":false,\"notice\":null},\"lines\":[],\"presence\":[]}",
		      "state after stop");
	check_text_eq(norvo_mobile_push_register("appareil-e2e", "jeton-e2e"),
		      "{\"error\":\"Aucun compte configuré\",\"ok\":false}", "push_register after stop");

	char three[4096];
	/* The precision strlen - 1 drops the closing bracket, so [A,B] becomes [A,B,C]. The third
	   account has its keys in another order and two empty fields, and the start must still accept
	   it. */
	snprintf(three, sizeof(three),
		 "%.*s,{\"provisioning_url\":\"\",\"user\":\"104\",\"domain\":\"%s\",\"ha1\":\"%s\",\"proxy\":\"%s\","
		 "\"display_name\":\"\"}]",
		 (int)strlen(accounts) - 1, accounts, b->domain, b->ha1_104, b->proxy);
	CHECK(norvo_mobile_start(b->ca, three));
	bool three_lines = false;
	/* Any state will do: the lines need only be loaded, not connected, before push registration. */
	norvo_mobile_free(wait_state("\"state\":", 3, WAIT_S, &three_lines));
	CHECK(three_lines);

	check_text_eq(norvo_mobile_push_register("appareil-e2e", "jeton-e2e"),
		      "{\"error\":\"Ligne refusée par le service push\",\"ok\":false}", "push_register, second refused");
	char *log = read_text_file(s->log);
	/* The prefix stops right before the user number, so it serves both to count requests and to
	   build the expected log. */
	const char *reg = "{\"action\": \"register\", \"device\": \"appareil-e2e\", \"token\": \"jeton-e2e\", \"user\": \"";
	char line[256];
	CHECK(count_of(log, reg) == 2);
	snprintf(line, sizeof(line), "%s100\"}\n%s103\"}\n", reg, reg);
	/* Exact equality proves the order, 100 then 103, and that 104 was not asked after the refusal. */
	CHECK(strcmp(log, line) == 0);
	if (strcmp(log, line) != 0)
		fprintf(stderr, "push requests:\n%s", log);
	free(log);

	check_text_eq(norvo_mobile_push_unregister("appareil-e2e"), "{\"ok\":true}", "push_unregister");
	log = read_text_file(s->log);
	const char *unreg = "{\"action\": \"unregister\", \"device\": \"appareil-e2e\", \"token\": \"\", \"user\": \"";
	CHECK(count_of(log, unreg) == 3);
	snprintf(line, sizeof(line), "%s104\"}\n", unreg);
	CHECK(strstr(log, line) != NULL);
	free(log);
	norvo_mobile_stop();
}

/* Exit status 2 means that the setup is unusable, 1 that the server did not start or a check
   failed. */
int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s MOBILE_SERVER_PY\n", argv[0]);
		return 2;
	}
	struct bench b = {
		.ca = need_env("NORVO_BENCH_CA"),
		.proxy = need_env("NORVO_BENCH_PROXY"),
		.domain = need_env("NORVO_BENCH_DOMAIN"),
		.ha1_100 = need_env("NORVO_BENCH_USER_100_HA1"),
		.ha1_103 = need_env("NORVO_BENCH_USER_103_HA1"),
		.ha1_104 = need_env("NORVO_BENCH_USER_104_HA1"),
		.dir = need_env("NORVO_BENCH_DIR"),
	};
	snprintf(b.work, sizeof(b.work), "%s/mobile-XXXXXX", need_env("NORVO_BENCH_RUN"));
	if (!mkdtemp(b.work)) {
		perror("mkdtemp");
		return 2;
	}
	setenv("NORVO_EXTRA_CA_FILE", b.ca, 1);
	write_documents(&b);

	struct server s;
	if (!start_server(&b, argv[1], &s)) {
		fprintf(stderr, "the local HTTPS server did not start\n");
		return 1;
	}
	/* Both addresses point to the one local server, and can be set only now that its port is
	   known. */
	setenv("NORVO_PBX_BASE_URL", s.base, 1);
	setenv("NORVO_PORTAL_BASE_URL", s.base, 1);

	char *accounts = provision_two_lines(&b, &s);
	if (accounts && start_lines(&b, accounts)) {
		call_to_peer(&b);
		sms_of_first_line();
		push_over_three_lines(&b, accounts, &s);
	}
	free(accounts);
	stop_process(s.pid);

	if (g_failures)
		fprintf(stderr, "%d check(s) failed\n", g_failures);
	else
		printf("mobile end to end: all checks passed\n");
	/* _exit does not flush stdio, so without this the result line could be lost when stdout is a
	   pipe. */
	fflush(NULL);
	/* The engine runs on a detached thread of the library and the interface
	 * gives no notice of its end: leave without running static destructors
	 * under its feet. */
	_exit(g_failures ? 1 : 0);
}
