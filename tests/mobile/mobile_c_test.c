/* Drives libnorvo_mobile.so through its C interface alone, without network or
 * engine: refused starts and actions, the state and effects texts, the
 * service operations without a line, and provisioning from a pasted document. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_support.h"
#include "norvo_mobile.h"

/* Checks the library's replies as exact JSON texts, so key order and spacing count as well as
   values. The cases share the library's state within one process and run in a fixed order: refused
   starts must leave it at rest, and the actions case undoes its changes before the service and
   provisioning cases. Failures add up in g_failures, which decides the exit status. */
static const char EMPTY_STATE[] =
	"{\"calls\":{\"calls\":[],\"dnd\":false,\"focused\":null,\"muted\":false,\"notice\":null},\"lines\":[],\"presence\":[]}";
static const char NO_LINE[] = "{\"error\":\"Aucun compte configuré\",\"ok\":false}";

static void refused_starts_change_nothing(void)
{
	/* Covers an empty list, broken JSON, an object instead of a list, an account with only a user,
	   an empty text and a null pointer. */
	const char *bad[] = {"[]", "[", "{}", "[{\"user\":\"100\"}]", "", NULL};
	for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++)
		CHECK(!norvo_mobile_start("/nonexistent/ca.pem", bad[i]));
	check_text_eq(norvo_mobile_state_json(), EMPTY_STATE, "state after refused starts");
}

static void actions(void)
{
	/* Covers a missing or empty digit, an unknown type, no type, a repeated key, text that isn't
	   JSON and a null pointer. */
	const char *refused[] = {
		"{\"type\":\"dtmf\",\"call\":\"c1\"}",
		"{\"type\":\"dtmf\",\"call\":\"c1\",\"digit\":\"\"}",
		"{\"type\":\"decrocher\"}",
		"{\"call\":\"c1\"}",
		"{\"type\":\"mute\",\"type\":\"mute\"}",
		"not json",
		NULL,
	};
	for (size_t i = 0; i < sizeof(refused) / sizeof(refused[0]); i++)
		CHECK(!norvo_mobile_action(refused[i]));

	/* Known actions apply even with no call and no engine: their commands are dropped. */
	CHECK(norvo_mobile_action("{\"type\":\"mute\"}"));
	CHECK(norvo_mobile_action("{\"type\":\"dtmf\",\"call\":\"c1\",\"digit\":\"12\"}"));
	CHECK(norvo_mobile_action("{\"type\":\"connect\",\"held\":\"c1\",\"consult\":\"c2\"}"));
	norvo_mobile_set_dnd(true);
	check_text_eq(norvo_mobile_state_json(),
		      "{\"calls\":{\"calls\":[],\"dnd\":true,\"focused\":null,\"muted\":true,\"notice\":null},\"lines\":[],\"presence\":[]}",
		      "state after mute and do-not-disturb");
	/* Only connect leaves an effect here; the accepted mute and dtmf add none. Taking the effects
	   also empties the list, which the second take shows. */
	check_text_eq(norvo_mobile_take_effects_json(),
		      "[{\"message\":\"Transfert supervisé : mise en relation des deux appels\",\"type\":\"log\"}]",
		      "effects of connect");
	check_text_eq(norvo_mobile_take_effects_json(), "[]", "effects taken twice");
	norvo_mobile_set_dnd(false);
	/* Mute is a toggle, so this second one clears the first; do-not-disturb is set by value. */
	CHECK(norvo_mobile_action("{\"type\":\"mute\"}"));
	check_text_eq(norvo_mobile_state_json(), EMPTY_STATE, "state back to rest");
}

static void services_need_a_line(void)
{
	check_text_eq(norvo_mobile_sms_list(), NO_LINE, "sms_list without a line");
	check_text_eq(norvo_mobile_sms_send("5145550111", "Bonjour"), NO_LINE, "sms_send without a line");
	check_text_eq(norvo_mobile_push_register("appareil", "jeton"), NO_LINE, "push_register without a line");
	check_text_eq(norvo_mobile_push_unregister(NULL), NO_LINE, "push_unregister without a line");
}

static void provisioning_from_a_document(void)
{
	check_text_eq(norvo_mobile_provision(NULL),
		      "{\"error\":\"Veuillez coller votre lien de configuration.\",\"ok\":false}", "empty link");
	/* The expected reply shows what is normalised: the ha1 digits become lower case, and the
	   quotes written as entities around the display name are dropped. The provisioning URL is
	   empty for a pasted document. */
	check_text_eq(norvo_mobile_provision("<config>\n"
					     "<section name=\"auth_info_0\">\n"
					     "<entry name=\"username\">100</entry>\n"
					     "<entry name=\"domain\">pbx.example</entry>\n"
					     "<entry name=\"ha1\">00112233445566778899AABBCCDDEEFF</entry>\n"
					     "</section>\n"
					     "<section name=\"proxy_0\">\n"
					     "<entry name=\"reg_identity\">&quot;Réception&quot;</entry>\n"
					     "<entry name=\"reg_proxy\">sip:pbx.example</entry>\n"
					     "</section>\n"),
		      "{\"accounts\":[{\"display_name\":\"Réception\",\"domain\":\"pbx.example\","
		      "\"ha1\":\"00112233445566778899aabbccddeeff\",\"provisioning_url\":\"\","
		      "\"proxy\":\"sip:pbx.example\",\"user\":\"100\"}],\"ok\":true}",
		      "provisioning a pasted document");
	/* A successful parse only returns the accounts, so the services still answer that no account
	   is configured. */
	check_text_eq(norvo_mobile_sms_list(), NO_LINE, "provisioning starts no line");
}

int main(void)
{
	refused_starts_change_nothing();
	actions();
	services_need_a_line();
	provisioning_from_a_document();
	/* Neither call returns anything to check: the program just has to get past freeing NULL and
	   stopping when no start succeeded. */
	norvo_mobile_free(NULL);
	norvo_mobile_stop();
	if (g_failures)
		fprintf(stderr, "%d check(s) failed\n", g_failures);
	else
		printf("mobile C interface: all checks passed\n");
	/* Returns 1 and not the count, because an exit status keeps only 8 bits and 256 failures would
	   read as success. */
	return g_failures ? 1 : 0;
}
