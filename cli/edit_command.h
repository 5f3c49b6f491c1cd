#pragma once

#include <string>
#include <vector>

#include "dld/image_edit.h"

namespace korbalind::cli {

struct EditOptions {
    std::string file;
    std::string out;     // empty: FILE itself is replaced
    bool force = false;  // OUT may replace an existing file
    std::vector<dld::FieldChange> changes;
};

// Changes header fields of a download file, with its total size and checksum renewed.
// The new content is written beside the target and moved over it only when complete,
// so a failure leaves FILE (and an existing OUT) as it was.
// Exit codes: 0 written; 2 refused (a value that does not fit its field, no change
// asked for, a file that is not a download file or cannot be read or written).
int RunEdit(const EditOptions& options);

}  // namespace korbalind::cli
