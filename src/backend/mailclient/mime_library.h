// GMime needs one process-wide initialisation before any parser, encoder or charset call.
// Thread safety: InitMimeLibrary may be called from any thread at once; only the first call works.
#pragma once

namespace nimbra {

// Initialises GMime once for the whole process; every later call returns at once.
void InitMimeLibrary();

}  // namespace nimbra
