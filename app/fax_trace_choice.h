// The fax trace the Preferences ask for: every call of the windows' fax components traced in
// FAXTRACE.LOG in the data folder, as quillon-fax --trace does.
#pragma once

#include "fax/fax_components.h"

namespace quillon {

// Hands the fax's trace to FAXTRACE.LOG when the settings ask for it, and takes it away when
// they do not; a trace file that cannot be written leaves the fax untraced.
void ApplyFaxTrace(TCustomAbstractFax& fax);

}  // namespace quillon
