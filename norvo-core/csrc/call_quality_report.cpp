/*
 * Samples a call's media every 5 seconds and sends the figures up as event text, then logs one
 * summary when the call ends. A flag on the call pairs start with stop, so a repeated start arms
 * nothing new.
 */
#include "call_quality_report.h"

#include "account.h"
#include "call_state.h"
#include "engine.h"
#include "vorovedu.h"

namespace vorovedu {

namespace {

constexpr uint32_t QUALITY_PERIOD_MS = 5000;

void on_quality_timer(void *arg)
{
	auto *c = static_cast<Call *>(arg);
	if (c->media) {
		const std::string text = format_quality_event(media_quality(*c->media));
		report(EV_CALL_QUALITY, c->acc->slot, c->id.c_str(), text.c_str(), "");
	}
	tmr_start(&c->quality_tmr, QUALITY_PERIOD_MS, on_quality_timer, c);
}

}  // namespace

void quality_start(Call *c)
{
	if (c->quality_started)
		return;
	c->quality_started = true;
	tmr_start(&c->quality_tmr, QUALITY_PERIOD_MS, on_quality_timer, c);
}

void quality_stop(Call *c)
{
	// Cancelled before the early return because the pending timer holds a raw Call pointer, with
	// or without media.
	tmr_cancel(&c->quality_tmr);
	if (!c->quality_started || !c->media)
		return;
	c->quality_started = false;
	const std::string line = format_quality_summary(media_quality(*c->media));
	report_log(c->acc->slot, "%s", line.c_str());
}

}  // namespace vorovedu
