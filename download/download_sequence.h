// One download pass after the receiver has connected: start frame, header and ident
// verdict, sections, then the receiver's erase and program progress.
#pragma once

#include <string>

#include "link/status_codes.h"
#include "session/run_context.h"

namespace korbalind::download {

enum class FlashPhase { Erase, Program };

// True when one expected frame per section has arrived; false when as many frames as
// there are sections in a row were something else, or the port closed.
bool WaitFlashProgress(RunContext& ctx, link::StatusCode expected, FlashPhase phase);

// True when the receiver reported every section programmed. Sends the header in memory
// and the sections of the image read at Start (ctx.image).
bool RunDownload(RunContext& ctx);

}  // namespace korbalind::download
