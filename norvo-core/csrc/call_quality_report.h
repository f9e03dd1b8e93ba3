// call_quality_report.h: the quality figures of established calls, sent upward.
// Engine thread only.
#pragma once

namespace vorovedu {

struct Call;

// From the moment the call is established: its figures as kind 17 every 5 s
// (the mean RTCP interval), "key=value;..." text, figures not yet known left out.
void quality_start(Call *c);
// At the call's end, before its media goes: stops the reports and logs (kind
// 20) one French summary line when the call was established.
void quality_stop(Call *c);

}  // namespace vorovedu
