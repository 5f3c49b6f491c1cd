// Fuzz target: the upload's reception, with the receiver's side of the conversation as
// the fuzz input. Whatever the receiver sends, the tool writes only inside the file it
// builds and never reads outside a buffer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file.h"
#include "core/user_interface.h"
#include "fuzz/script_port.h"
#include "session/run_context.h"
#include "upload/flash_blocks.h"
#include "upload/header_reception.h"
#include "upload/upload_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korbalind;
    static const int fd = ::memfd_create("fuzz-upload", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || size < 1) {
        return 0;
    }
    auto file = File::OpenReadWrite("/proc/self/fd/" + std::to_string(fd));
    if (!file) {
        return 0;
    }
    // The first byte picks the upload type; the rest is what the receiver sends.
    fuzz::ScriptPort port({data + 1, size - 1});
    SilentUserInterface ui;
    dld::HeaderState header;
    RunContext ctx(port, ui, header);
    ctx.type = static_cast<UpgradeType>(1 + data[0] % 6);
    ctx.sectionCount = upload::UploadBlockCount(static_cast<std::uint8_t>(ctx.type));
    upload::FileSink sink(file.value());
    if (upload::ReceiveUploadHeader(ctx, sink) == 8) {
        (void)upload::ReceiveSections(ctx, sink);
    }
    return 0;
}
